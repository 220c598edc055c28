#include "ftdi_model.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "ftdi_divisor.h"
#include "ports/lines.h"

namespace {

const FtdiType FTDI_TYPES[] = {
    {0x6001, 0x0600, "FT232R", "FT232R USB UART", false, 1, 128, 256},
    {0x6010, 0x0700, "FT2232H", "Dual RS232-HS", true, 2, 4096, 4096},
    {0x6011, 0x0800, "FT4232H", "Quad RS232-HS", true, 4, 2048, 2048},
    {0x6014, 0x0900, "FT232H", "Single RS232-HS", true, 1, 1024, 1024},
    {0x6015, 0x1000, "FT231X", "FT231X USB UART", false, 1, 512, 512},
};

std::string formatted(const char* format, va_list args) {
  char text[256];
  vsnprintf(text, sizeof text, format, args);
  return text;
}

}  // namespace

const FtdiType* ftdi_type(uint16_t product) {
  for (const FtdiType& t : FTDI_TYPES)
    if (t.product == product) return &t;
  return nullptr;
}

const char* ftdi_mode_name(uint8_t mode) {
  switch (mode) {
    case FTDI_SERIAL:
      return "serial";
    case FTDI_BITBANG:
      return "bitbang";
    case FTDI_SYNCBB:
      return "syncbb";
    default:
      return "other";
  }
}

// The programmer switches VPP apart from VDD where the wiring has its line.
fernwick::ChipConfig with_vpp_line(fernwick::ChipConfig chip, const FtdiWiring& wiring) {
  chip.vpp_line = wiring.pin[W_VPP] >= 0;
  return chip;
}

FtdiWiring ftdi_wiring(const char* spec) {
  FtdiWiring w;
  if (!spec || !*spec) return w;
  int pin[W_LINES], inverted[W_LINES] = {};
  standin_parse_wiring(spec, pin, inverted);
  for (int i = 0; i < W_LINES; ++i) {
    if (pin[i] < 0) continue;
    w.pin[i] = pin[i] & 7;
    w.inverted[i] = inverted[i];
  }
  return w;
}

void FtdiHost::on_bitmode(uint8_t mask, uint8_t mode) {
  char text[48];
  snprintf(text, sizeof text, "bitmode 0x%02X mode 0x%02X", mask, mode);
  on_log(text);
}

FtdiModel::FtdiModel(const FtdiType& type, int interface, FtdiHost& host, const FtdiWiring& wiring,
                     const fernwick::ChipConfig& chip, bool idle)
    : type_(type),
      interface_(interface),
      host_(host),
      wiring_(wiring),
      idle_(idle),
      chip_(with_vpp_line(chip, wiring)) {
  set_divisor(0x4138, 0, true);  // 9600 baud
  use_clock();
}

void FtdiModel::log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  host_.on_log(formatted(format, args));
  va_end(args);
}

void FtdiModel::note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  host_.on_note(formatted(format, args));
  va_end(args);
}

void FtdiModel::start(uint64_t ns) {
  run_chip_to(ns);
  shown_ = 0xFF;
  settle();
}

// ---- Control requests ----
//   setup: bmRequestType, bRequest, wValue, wIndex (port in bits 0-7), wLength

FtdiAnswer FtdiModel::control(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                              uint64_t ns) {
  run_chip_to(ns);
  const bool multi = type_.interfaces > 1;
  const unsigned port = index & 0xFF;
  const bool port_ok = port == static_cast<unsigned>(interface_) + 1 || (!multi && port == 0);
  FtdiAnswer stall;
  stall.stall = true;
  if (type == FTDI_VENDOR_OUT) {
    if (request == 3) {  // the baud divisor: on one-port chips the index is divisor bits
      if (multi && !port_ok) return stall;
      set_divisor(value, index, false);
      use_clock();
      return {};
    }
    if (!port_ok) {
      log("request 0x%02X to port %u refused", request, port);
      return stall;
    }
    return vendor_out(request, value, index);
  }
  if (type == FTDI_VENDOR_IN && port_ok) {
    const FtdiAnswer answer = vendor_in(request);
    if (!answer.stall) return answer;
  }
  log("control 0x%02X 0x%02X refused", type, request);
  return stall;
}

FtdiAnswer FtdiModel::vendor_out(uint8_t request, uint16_t value, uint16_t) {
  switch (request) {
    case 0:  // reset and purge
      if (value == 0 || value == 1) tx_.clear();
      if (value == 0 || value == 2) rx_.clear();
      log("%s", value == 0 ? "reset" : value == 1 ? "purge tx" : "purge rx");
      if (value == 0 || value == 1) host_.on_purge_tx();
      return {};
    case 1:  // modem control: DTR (bit 0) and RTS (bit 1), active low, in serial mode
      if (mode_ == FTDI_SERIAL) {
        if (value & 0x100) pins_ = (value & 1) ? pins_ & ~0x10 : pins_ | 0x10;
        if (value & 0x200) pins_ = (value & 2) ? pins_ & ~0x04 : pins_ | 0x04;
        settle();
      }
      log("modem control 0x%04X", value);
      return {};
    case 2:
    case 4:
    case 6:
    case 7:
      log("request 0x%02X value 0x%04X", request, value);
      return {};
    case 9:
      latency_ms_ = std::max<unsigned>(value & 0xFF, 1);
      log("latency %u", value & 0xFF);
      return {};
    case 0x0B: {
      const uint8_t mask = value & 0xFF, mode = value >> 8;
      host_.on_bitmode(mask, mode);
      mode_ = mode;
      // Outputs start low in bit-bang mode; back in serial mode TXD, RTS#
      // and DTR# are driven high again.
      const bool bitbang = mode_ == FTDI_BITBANG || mode_ == FTDI_SYNCBB;
      direction_ = bitbang ? mask : 0x15;
      pins_ = bitbang ? 0x00 : 0x15;
      use_clock();
      note("mode %s direction %02X", ftdi_mode_name(mode_), direction_);
      settle();
      return {};
    }
    default: {
      log("request 0x%02X value 0x%04X refused", request, value);
      FtdiAnswer stall;
      stall.stall = true;
      return stall;
    }
  }
}

FtdiAnswer FtdiModel::vendor_in(uint8_t request) {
  FtdiAnswer answer;
  switch (request) {
    case 0x05:  // modem status: CTS, DSR; line status
      answer.data[0] = 0x31;
      answer.data[1] = line_status();
      answer.size = 2;
      break;
    case 0x0A:
      answer.data[0] = static_cast<uint8_t>(latency_ms_);
      answer.size = 1;
      break;
    case 0x0C:
      answer.data[0] = read_pins();
      answer.size = 1;
      break;
    case 0x90:  // EEPROM word: blank
      answer.data[0] = answer.data[1] = 0xFF;
      answer.size = 2;
      break;
    default:
      answer.stall = true;
      break;
  }
  return answer;
}

// ---- The tick ----

void FtdiModel::set_divisor(uint16_t value, uint16_t index, bool quiet) {
  const auto [d8, reference, per_baud] = ftdi_divisor(value, index, type_.high_speed);
  const double baud = static_cast<double>(reference) * 8.0 / static_cast<double>(d8);
  // A serial byte is 10 bauds.
  serial_num_ = d8 * 1000000000ull * 10;
  serial_den_ = 8 * reference;
  bitbang_num_ = d8 * 1000000000ull;
  bitbang_den_ = 8 * reference * per_baud;
  if (quiet) return;
  log("baudrate value 0x%04X index 0x%04X: %.0f baud, bit-bang tick %.0f Hz", value, index, baud,
      baud * static_cast<double>(per_baud));
  note("tick %.3f ns (%.0f Hz)", static_cast<double>(bitbang_num_) / bitbang_den_,
       baud * static_cast<double>(per_baud));
}

void FtdiModel::use_clock() {
  tick_num_ = mode_ == FTDI_SERIAL ? serial_num_ : bitbang_num_;
  tick_den_ = mode_ == FTDI_SERIAL ? serial_den_ : bitbang_den_;
  tick_rest_ = 0;
}

uint64_t FtdiModel::tick_ns() {
  tick_rest_ += tick_num_;
  const uint64_t whole = tick_rest_ / tick_den_;
  tick_rest_ -= whole * tick_den_;
  return std::max<uint64_t>(whole, 1);
}

// ---- The pins ----

void FtdiModel::run_chip_to(uint64_t ns) {
  if (ns > chip_.now_ns()) chip_.advance_ns(ns - chip_.now_ns());
}

uint8_t FtdiModel::lines_for(uint8_t pins) const {
  uint8_t pattern = 0;
  for (int line = 0; line < W_INPUT; ++line) {
    const int b = wiring_.pin[line];
    if (b < 0) continue;  // VPP's own line, not wired
    const bool level = (direction_ & present_) >> b & 1 ? (pins >> b) & 1 : false;
    if (level != static_cast<bool>(wiring_.inverted[line])) pattern |= 1 << line;
  }
  return pattern;
}

uint8_t FtdiModel::read_pins() const {
  uint8_t value = static_cast<uint8_t>(((pins_ & direction_) | ~direction_) & present_);
  const int in = wiring_.pin[W_INPUT];
  if (!((direction_ >> in) & 1)) {
    const uint8_t l = lines();
    bool rb7 = idle_ ? (l & (fernwick::LINE_READ | fernwick::LINE_DATA)) != 0
                     : (chip_.read_status() & fernwick::STATUS_ACK) == 0;
    if (wiring_.inverted[W_INPUT]) rb7 = !rb7;
    value = static_cast<uint8_t>(rb7 ? value | (1 << in) : value & ~(1 << in));
  }
  return value;
}

// The PIC sees the pins as they are now.
void FtdiModel::settle() {
  const uint8_t l = lines();
  if (l == shown_) return;
  chip_.set_lines(l);
  shown_ = l;
  host_.on_lines(l);
}

bool FtdiModel::can_clock() const {
  return !tx_.empty() && (mode_ != FTDI_SYNCBB || rx_.size() < type_.rx_size);
}

void FtdiModel::clock_byte(uint64_t ns) {
  run_chip_to(ns);
  if (mode_ == FTDI_SYNCBB) rx_.push_back(read_pins());
  const uint8_t byte = tx_.front();
  tx_.pop_front();
  if (mode_ == FTDI_SYNCBB || mode_ == FTDI_BITBANG) {
    pins_ = byte;
    settle();
  }
  ++clocked_;
}

void FtdiModel::float_pins(uint64_t ns) {
  run_chip_to(ns);
  direction_ = 0;
  settle();
}

// ---- IN packets ----

uint64_t FtdiModel::in_due(uint64_t now) const {
  if (rx_.size() >= packet() - FTDI_STATUS_BYTES) return now;
  return std::max<uint64_t>(now, last_in_ + latency_ms_ * 1000000ull);
}

size_t FtdiModel::take_in_packet(uint8_t* out, uint64_t now) {
  const size_t n = std::min(rx_.size(), packet() - FTDI_STATUS_BYTES);
  out[0] = 0x31;  // modem status: CTS, DSR
  out[1] = line_status();
  std::copy(rx_.begin(), rx_.begin() + static_cast<long>(n), out + FTDI_STATUS_BYTES);
  rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(n));
  last_in_ = now;
  return n + FTDI_STATUS_BYTES;
}

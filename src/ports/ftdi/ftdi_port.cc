#include "ports/ftdi/ftdi_port.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/signals.h"
#include "ports/options.h"
#include "ports/pin_map.h"

#ifdef FERNWICK_HAVE_LIBFTDI
#include <ftdi.h>
#endif

namespace fernwick {

namespace {

// What the options say, checked before the bus is touched.
struct FtdiOptions {
  std::string device;  // libftdi's description string, or empty
  int interface = 0;   // 0 = A .. 3 = D
  unsigned rate = FTDI_DEFAULT_RATE;
  PinMap map;  // pins are bits 0-7
};

// The bit-bang port's bits, by number, by the names on FT232H boards (D0-D7,
// ADBUS0-ADBUS7) and by the FT232R's UART names.
PinTable ftdi_pins() {
  static const char* const uart[] = {"TXD", "RXD", "RTS", "CTS", "DTR", "DSR", "DCD", "RI"};
  std::vector<PinTableEntry> entries;
  for (unsigned bit = 0; bit < 8; ++bit) {
    const std::string n = std::to_string(bit);
    entries.push_back({bit, {"D" + n, "ADBUS" + n, uart[bit]}, true, true, false});
  }
  return PinTable(std::move(entries), "an FTDI chip");
}

bool parse_rate(std::string_view value, unsigned& rate, std::string& error) {
  uint64_t hz = 0;
  if (!read_decimal(value, FTDI_MIN_RATE, FTDI_MAX_RATE, hz)) {
    error = invalid_value("rate", value,
                          "patterns a second, " + std::to_string(FTDI_MIN_RATE) + " to " +
                              std::to_string(FTDI_MAX_RATE));
    return false;
  }
  rate = static_cast<unsigned>(hz);
  return true;
}

bool parse_options(const std::string& spec, FtdiOptions& options, std::string& error) {
  std::vector<std::string_view> fields;
  if (!split_options(spec, fields, error)) return false;
  options.device = std::string(fields.front());
  PinOptions pins;
  pins.fields.assign(fields.begin(), fields.end());
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string_view option = fields[i];
    std::string_view value;
    if (option_value(option, "interface", value)) {
      if (value.size() != 1 || value[0] < 'A' || value[0] > 'D') {
        error = invalid_value("interface", value, "A, B, C or D");
        return false;
      }
      options.interface = value[0] - 'A';
    } else if (option_value(option, "rate", value)) {
      if (!parse_rate(value, options.rate, error)) return false;
    } else if (is_pin_option(option)) {
      if (!add_pin_option(option, pins, error)) return false;
    } else {
      error = unknown_option(option);
      return false;
    }
  }
  if (!pins.any()) parse_pin_options(FTDI_DEFAULT_MAP, pins, error);
  const std::optional<PinMap> map = resolve_pin_map(pins, ftdi_pins(), error);
  if (!map) return false;
  options.map = *map;
  return true;
}

#ifdef FERNWICK_HAVE_LIBFTDI

constexpr uint64_t NS_PER_S = 1000000000;
constexpr unsigned AHEAD_MS = 20;  // pin time queued ahead of the pins, at most
constexpr size_t MAX_CHUNK = 16384;
constexpr uint64_t USB_FRAME_NS = 1000000;

class FtdiPort : public Port {
 public:
  FtdiPort(ftdi_context* ftdi, const FtdiOptions& options)
      : ftdi_(ftdi),
        rate_(options.rate),
        ahead_(static_cast<size_t>(options.rate) * AHEAD_MS / 1000),
        chunk_(std::min(MAX_CHUNK, std::max<size_t>(ahead_ / 4, 1))),
        map_(options.map) {
    for (unsigned p = 0; p < 32; ++p) {
      uint8_t byte = 0;
      for (unsigned line = 0; line < MAP_OUTPUTS; ++line) {
        if (map_.level(line, static_cast<uint8_t>(p))) byte |= 1 << map_.output(line)->pin.index;
      }
      bytes_[p] = byte;
    }
    current_ = bytes_[0];
    clock_ns_ = monotonic_ns();
  }
  ~FtdiPort() override { close(); }
  FtdiPort(const FtdiPort&) = delete;
  FtdiPort& operator=(const FtdiPort&) = delete;

  void set_lines(uint8_t pattern) override {
    put(pattern);
    flush();
  }
  uint8_t read_status() override {
    uint8_t status = 0;
    take(&status);
    collect();
    return status;
  }
  void run(const PortStep* steps, size_t count, uint8_t* samples, uint64_t* stamps) override {
    size_t taken = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint64_t at =
          steps[i].sample ? take(samples ? &samples[taken++] : nullptr) : put(steps[i].pattern);
      if (stamps) stamps[i] = at;
    }
  }
  void collect() override {
    flush();
    while (!wants_.empty() && !failed_ && !inflight_.empty()) complete_oldest();
  }
  void flush() override { submit(); }

  // The last pattern stands on for `ms` more, timed by the chip's clock. It
  // returns once that pattern stands (by the count of bytes at the rate), so
  // what depends on it may follow, with the wait itself still queued.
  void wait_ms(unsigned ms) override {
    const uint64_t stands = clock_ns_;
    size_t repeats = static_cast<size_t>(ms) * rate_ / 1000;
    while (repeats > 0 && !failed_) {
      const size_t n = std::min(repeats, chunk_ - pending_.size());
      pending_.insert(pending_.end(), n, current_);
      clock_ns_ = next_stamp() + (n - 1) * NS_PER_S / rate_;
      queued_ += n;
      repeats -= n;
      if (pending_.size() >= chunk_) submit();
      service_point();
    }
    // What is still held goes now if the bytes already sent run out soon
    // after the pattern stands: the pins would otherwise stop early.
    const uint64_t sent_until = clock_ns_ - pending_.size() * NS_PER_S / rate_;
    if (sent_until < stands + 2 * USB_FRAME_NS) submit();
    if (!failed_) wait_until_ns(stands);
  }

  // The pin clock: when the next byte would be applied.
  uint64_t now_ns() override { return next_stamp(); }

  void drop_lines() override {
    if (!ftdi_) return;
    put(0x00);
    drain();
  }

  // The release pattern reaches the pins before the chip is let go. The
  // chip stays in bit-bang mode: no re-attach of the serial driver.
  bool close() override {
    if (!ftdi_) return true;
    drain();
    ftdi_usb_close(ftdi_);
    ftdi_free(ftdi_);
    ftdi_ = nullptr;
    return true;
  }

 private:
  struct Chunk {
    std::vector<uint8_t> out, in;
    ftdi_transfer_control* write = nullptr;
    ftdi_transfer_control* read = nullptr;
  };
  struct Want {
    uint64_t index;  // which received byte
    uint8_t* status;
  };

  // When the next byte will be applied: right after the queue, or, once the
  // queue has run dry, a USB frame from now (a byte sent now stands by then).
  uint64_t next_stamp() {
    const uint64_t now = monotonic_ns();
    const uint64_t after_queue = clock_ns_ + NS_PER_S / rate_;
    return queued_ == 0 || after_queue < now ? now + USB_FRAME_NS : after_queue;
  }

  uint64_t push(uint8_t byte) {
    clock_ns_ = next_stamp();
    pending_.push_back(byte);
    ++queued_;
    if (pending_.size() >= chunk_) submit();
    return clock_ns_;
  }
  uint64_t put(uint8_t pattern) {
    current_ = bytes_[pattern & 0x1F];
    return push(current_);
  }
  // One more tick of the same pattern: its sample, taken just before it is
  // applied, is the level after the pattern before.
  uint64_t take(uint8_t* status) {
    const uint64_t index = queued_;
    const uint64_t at = push(current_);
    if (status) {
      if (failed_) {
        *status = nack_status(false);
      } else {
        wants_.push_back({index, status});
      }
    }
    return at;
  }

  void submit() {
    if (pending_.empty() || failed_ || !ftdi_) {
      pending_.clear();
      return;
    }
    while (!inflight_.empty() && in_flight() + pending_.size() > ahead_) complete_oldest();
    if (failed_) return;
    Chunk& chunk = inflight_.emplace_back();
    chunk.out.swap(pending_);
    chunk.in.resize(chunk.out.size());
    pending_.reserve(chunk_);
    chunk.write =
        ftdi_write_data_submit(ftdi_, chunk.out.data(), static_cast<int>(chunk.out.size()));
    chunk.read = chunk.write ? ftdi_read_data_submit(ftdi_, chunk.in.data(),
                                                     static_cast<int>(chunk.in.size()))
                             : nullptr;
    submitted_ += chunk.out.size();
    if (!chunk.write || !chunk.read) fail();
  }

  // Everything queued goes out, and the port waits until the chip has taken it.
  void drain() {
    submit();
    while (!inflight_.empty()) complete_oldest();
  }

  size_t in_flight() const { return static_cast<size_t>(submitted_ - received_); }

  void complete_oldest() {
    Chunk& chunk = inflight_.front();
    const int wrote = chunk.write ? ftdi_transfer_data_done(chunk.write) : -1;
    const int read = chunk.read ? ftdi_transfer_data_done(chunk.read) : -1;
    const bool good =
        wrote == static_cast<int>(chunk.out.size()) && read == static_cast<int>(chunk.in.size());
    if (good) {
      const uint64_t first = received_;
      received_ += chunk.in.size();
      while (!wants_.empty() && wants_.front().index < received_) {
        const uint8_t raw = chunk.in[wants_.front().index - first];
        *wants_.front().status = map_.status(((raw >> map_.input().pin.index) & 1) != 0);
        wants_.pop_front();
      }
    }
    inflight_.pop_front();
    if (!good) fail();
  }

  // Reported once; what is still in flight is let go, and from here on the
  // port answers without the chip.
  void fail() {
    if (failed_) return;
    failed_ = true;
    for (Want& w : wants_) *w.status = nack_status(false);
    wants_.clear();
    while (!inflight_.empty()) {
      Chunk& chunk = inflight_.front();
      if (chunk.write) ftdi_transfer_data_done(chunk.write);
      if (chunk.read) ftdi_transfer_data_done(chunk.read);
      inflight_.pop_front();
    }
    pending_.clear();
    port_failed("No such device");
  }

  ftdi_context* ftdi_;
  unsigned rate_;
  size_t ahead_;  // bytes
  size_t chunk_;  // bytes a transfer
  PinMap map_;
  uint8_t bytes_[32];  // the pins' byte of each pattern
  uint8_t current_;
  std::vector<uint8_t> pending_;
  std::deque<Chunk> inflight_;
  std::deque<Want> wants_;
  uint64_t queued_ = 0, submitted_ = 0, received_ = 0;
  uint64_t clock_ns_;  // when the last queued byte is applied
  bool failed_ = false;
};

std::string udev_hint() {
  return "Hint: give the user access to the USB chip with a udev rule (README, \"USB chip\"), "
         "e.g. SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", TAG+=\"uaccess\".";
}

// "FT232R USB UART FTSIM1, Single RS232-HS FT7X2Q" from the chips found.
std::string chips_found(ftdi_context* ftdi) {
  ftdi_device_list* list = nullptr;
  const int count = ftdi_usb_find_all(ftdi, &list, 0, 0);
  if (count <= 0) {
    if (list) ftdi_list_free(&list);
    return "";
  }
  std::string out;
  for (ftdi_device_list* node = list; node; node = node->next) {
    char description[128] = "", serial[64] = "";
    if (!out.empty()) out += ", ";
    if (ftdi_usb_get_strings(ftdi, node->dev, nullptr, 0, description, sizeof description, serial,
                             sizeof serial) == 0) {
      out += std::string(description) + (serial[0] ? " (serial " + std::string(serial) + ")" : "");
    } else {
      out += "one without access";
    }
  }
  ftdi_list_free(&list);
  return out;
}

void open_failed(ftdi_context* ftdi, int code, const FtdiOptions& options,
                 const std::string& variable, PortOpenError& error) {
  error.reason = ftdi_get_error_string(ftdi);
  switch (code) {
    case -3: {
      // Without a device string the chip was found, and then could not be
      // set up: libftdi's own text says why.
      if (options.device.empty()) break;
      error.reason = "no FTDI chip '" + options.device + "' found";
      const std::string found = chips_found(ftdi);
      error.hint = found.empty()
                       ? "Hint: no FTDI chip was found at all: plug it in (lsusb lists it as "
                         "0403:...) and check its udev rule (README, \"USB chip\"), or " +
                             sim_hint(variable) + "."
                       : "Hint: FTDI chips found: " + found + "; name one of them in " + variable +
                             " (ftdi:s:VID:PID:SERIAL), or leave the device out for the first.";
      break;
    }
    case -4:
      error.hint = udev_hint();
      break;
    case -5:
      error.reason = PORT_IN_USE;
      error.hint = options.interface > 0
                       ? "Hint: another program holds it, or the chip has no interface " +
                             std::string(1, static_cast<char>('A' + options.interface)) +
                             ": check interface= in " + variable + "."
                       : "Hint: if no other run is going, another program holds the USB chip: "
                         "end it, or unplug the chip and plug it in again.";
      break;
    case -11:
      if (options.device.empty()) break;  // opening the chip found: libftdi's text
      error.reason = "invalid device '" + options.device +
                     "' (i:VID:PID[:INDEX], s:VID:PID:SERIAL or d:BUS/DEV)";
      break;
    default:
      break;
  }
}

// "0403:6001, 6010, 6011, 6014 or 6015"
std::string known_chips() {
  constexpr size_t COUNT = sizeof FTDI_CHIPS / sizeof FTDI_CHIPS[0];
  char text[16];
  std::snprintf(text, sizeof text, "%04x:", FTDI_VENDOR);
  std::string list = text;
  for (size_t i = 0; i < COUNT; ++i) {
    std::snprintf(text, sizeof text, "%04x", FTDI_CHIPS[i].product);
    list += (i == 0 ? "" : i + 1 == COUNT ? " or " : ", ") + std::string(text);
  }
  return list;
}

std::unique_ptr<Port> open_chip(const FtdiOptions& options, const std::string& variable,
                                PortOpenError& error) {
  ftdi_context* ftdi = ftdi_new();
  if (!ftdi) {
    error.reason = "libftdi could not start";
    return nullptr;
  }
  auto give_up = [&](bool opened) -> std::unique_ptr<Port> {
    if (error.reason.empty()) error.reason = ftdi_get_error_string(ftdi);
    if (opened) ftdi_usb_close(ftdi);
    ftdi_free(ftdi);
    return nullptr;
  };
  ftdi_set_interface(ftdi, static_cast<ftdi_interface>(INTERFACE_A + options.interface));
  // The serial driver lets go of the chip, and does not get it back.
  ftdi->module_detach_mode = AUTO_DETACH_SIO_MODULE;
  int code;
  if (options.device.empty()) {
    ftdi_device_list* list = nullptr;
    code = ftdi_usb_find_all(ftdi, &list, 0, 0);
    if (code == 0) {
      error.reason = "no FTDI chip found";
      error.hint =
          "Hint: plug in the USB chip (" + known_chips() + "), or " + sim_hint(variable) + ".";
    }
    if (code <= 0) {
      if (list) ftdi_list_free(&list);
      return give_up(false);
    }
    code = ftdi_usb_open_dev(ftdi, list->dev);
    ftdi_list_free(&list);
  } else {
    code = ftdi_usb_open_string(ftdi, options.device.c_str());
  }
  if (code < 0) {
    open_failed(ftdi, code, options, variable, error);
    return give_up(false);
  }
  uint8_t outputs = 0;
  for (unsigned line = 0; line < MAP_OUTPUTS; ++line)
    outputs |= 1 << options.map.output(line)->pin.index;
  if (ftdi_set_bitmode(ftdi, outputs, BITMODE_SYNCBB) < 0) return give_up(true);
  if (ftdi_set_baudrate(ftdi, static_cast<int>(options.rate)) < 0) return give_up(true);
  if (ftdi_set_latency_timer(ftdi, 1) < 0) return give_up(true);
  if (ftdi_tcioflush(ftdi) < 0) return give_up(true);
  auto port = std::make_unique<FtdiPort>(ftdi, options);
  // The idle pattern at once: with an inverted line, the pins that bit-bang
  // mode starts with are not idle.
  port->set_lines(0x00);
  return port;
}

#endif  // FERNWICK_HAVE_LIBFTDI

}  // namespace

std::unique_ptr<Port> open_ftdi_port(const PortSpec& spec, PortOpenError& error) {
  error = {};
  FtdiOptions options;
  if (!parse_options(spec.value, options, error.reason)) return nullptr;
#ifdef FERNWICK_HAVE_LIBFTDI
  return open_chip(options, spec.variable, error);
#else
  error.reason = "this fernwick is built without libftdi1";
  error.hint = "Hint: build it with libftdi1 (Debian package libftdi1-dev) for ftdi: ports.";
  return nullptr;
#endif
}

}  // namespace fernwick

#include "ports/ftdi/ftdi_setup.h"

#ifdef FERNWICK_HAVE_LIBFTDI

#include <ftdi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ports/access_hint.h"
#include "ports/options.h"

namespace fernwick {

namespace {

// Requests answer within this or not at all: libusb's and libftdi's 5 s
// would keep a hung chip powered that long on the way out.
constexpr int CONTROL_TIMEOUT_MS = 200;

// The divisor that the chip's baud rate generator is set to, and the
// bit-bang tick it gives. In bit-bang mode the chip clocks one byte per
// tick; the tick is 16 x the baud rate from the 3 MHz reference on R, X and
// BM chips (48 MHz / divisor), and 5 x the baud rate from the 12 MHz
// reference on H chips (60 MHz / divisor). The divisor counts in eighths
// from 2 to 16383.875; value and index are the request's fields, encoded as
// the chip decodes them (FTDI's AN232B-05):
//   value[13:0]  integer part of the divisor
//   value[15:14], index[0]  the eighths, coded 0 1/2 1/4 1/8 3/8 5/8 3/4 7/8
//                (H chips: index[8] in place of index[0])
//   index[9]     H chips: the 12 MHz reference in place of 3 MHz
struct Divisor {
  uint16_t value, index;
  double tick_hz;
};

bool is_h_chip(ftdi_chip_type type) {
  return type == TYPE_2232H || type == TYPE_4232H || type == TYPE_232H;
}

// The slowest divisor whose tick is at most `rate`: no pattern stands less
// than 1/rate.
Divisor divisor_for(unsigned rate, ftdi_chip_type type, int interface_index) {
  static const uint8_t FRACTION_CODE[8] = {0, 3, 2, 4, 1, 5, 6, 7};
  const bool h = is_h_chip(type);
  const uint64_t eighths_clock = h ? 480000000ull : 384000000ull;  // 8 x tick clock
  uint64_t eighths = (eighths_clock + rate - 1) / rate;
  eighths = std::clamp<uint64_t>(eighths, 16, 0x1FFFF);
  const uint32_t encoded = static_cast<uint32_t>(eighths >> 3) |
                           (static_cast<uint32_t>(FRACTION_CODE[eighths & 7]) << 14) |
                           (h ? 0x20000u : 0u);
  Divisor d;
  d.value = static_cast<uint16_t>(encoded & 0xFFFF);
  d.index = h ? static_cast<uint16_t>(((encoded >> 8) & 0xFF00) | interface_index)
              : static_cast<uint16_t>(encoded >> 16);
  d.tick_hz = static_cast<double>(eighths_clock) / static_cast<double>(eighths);
  return d;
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

// Whether `dev` is the chip that libftdi's description string names, as
// ftdi_usb_open_string reads it: d:BUS/DEV, i:VID:PID[:INDEX] (`seen`
// counts the chips of that VID:PID before this one), s:VID:PID:SERIAL.
bool is_named_chip(ftdi_context* ftdi, libusb_device* dev, const std::string& name,
                   unsigned& seen) {
  libusb_device_descriptor desc;
  if (libusb_get_device_descriptor(dev, &desc) != 0) return false;
  unsigned bus = 0, address = 0, vendor = 0, product = 0, index = 0;
  char serial_wanted[64] = "";
  if (std::sscanf(name.c_str(), "d:%u/%u", &bus, &address) == 2)
    return libusb_get_bus_number(dev) == bus && libusb_get_device_address(dev) == address;
  const int fields = std::sscanf(name.c_str(), "i:%x:%x:%u", &vendor, &product, &index);
  if (fields >= 2) {
    if (desc.idVendor != vendor || desc.idProduct != product) return false;
    return seen++ == index;
  }
  if (std::sscanf(name.c_str(), "s:%x:%x:%63s", &vendor, &product, serial_wanted) == 3) {
    if (desc.idVendor != vendor || desc.idProduct != product) return false;
    char serial[64] = "";
    return ftdi_usb_get_strings(ftdi, dev, nullptr, 0, nullptr, 0, serial, sizeof serial) == 0 &&
           std::string(serial) == serial_wanted;
  }
  return false;
}

// How many interfaces (ports A, B, ...) the chip that `options` names has,
// from its configuration descriptor; 0 when that cannot be told.
int interfaces_of_chip(ftdi_context* ftdi, const FtdiOptions& options) {
  unsigned vendor = 0, product = 0;
  const char kind = options.device.empty() ? 0 : options.device[0];
  if ((kind == 'i' || kind == 's') &&
      std::sscanf(options.device.c_str() + 1, ":%x:%x", &vendor, &product) != 2) {
    return 0;
  }
  ftdi_device_list* list = nullptr;
  if (ftdi_usb_find_all(ftdi, &list, static_cast<int>(vendor), static_cast<int>(product)) <= 0) {
    if (list) ftdi_list_free(&list);
    return 0;
  }
  int interfaces = 0;
  unsigned seen = 0;
  for (ftdi_device_list* node = list; node; node = node->next) {
    if (!options.device.empty() && !is_named_chip(ftdi, node->dev, options.device, seen)) continue;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_config_descriptor(node->dev, 0, &config) == 0) {
      interfaces = config->bNumInterfaces;
      libusb_free_config_descriptor(config);
    }
    break;
  }
  ftdi_list_free(&list);
  return interfaces;
}

// "A only", "A and B", "A, B, C and D"
std::string interface_list(int count) {
  if (count == 1) return "A only";
  std::string list;
  for (int i = 0; i < count; ++i) {
    list += i == 0 ? "" : i + 1 == count ? " and " : ", ";
    list += static_cast<char>('A' + i);
  }
  return list;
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
      error.hint = ftdi_access_hint(find_installed_ftdi_rules());
      break;
    case -5: {
      // libftdi words every failed claim alike; a port the chip does not
      // have is told apart by its descriptor.
      const int interfaces = options.interface > 0 ? interfaces_of_chip(ftdi, options) : 0;
      const char wanted = static_cast<char>('A' + options.interface);
      if (interfaces > 0 && options.interface >= interfaces) {
        error.reason = std::string("the FTDI chip has no interface ") + wanted + " (it has " +
                       interface_list(interfaces) + ")";
        error.hint = "Hint: leave interface= out of " + variable + " for interface A.";
        break;
      }
      error.reason = PORT_IN_USE;
      error.hint = options.interface > 0 && interfaces == 0
                       ? "Hint: another program holds it, or the chip has no interface " +
                             std::string(1, wanted) + ": check interface= in " + variable + "."
                       : "Hint: if no other run is going, another program holds the USB chip: "
                         "end it, or unplug the chip and plug it in again.";
      break;
    }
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

// The chip can carry the map: one with synchronous bit-bang, and every
// mapped pin brought out. The FT230X shares its product ID and release
// number with the FT231X but brings out only bits 0 to 3 (TXD, RXD, RTS,
// CTS); its product string tells it apart (FTDI programs the strings at
// indices 1 to 3).
bool chip_takes_map(ftdi_context* ftdi, const FtdiOptions& options, PortOpenError& error) {
  if (ftdi->type == TYPE_AM) {
    error.reason = "the FTDI chip is an FT8U232AM, which has no synchronous bit-bang mode";
    return false;
  }
  if (ftdi->type != TYPE_230X) return true;
  char product[128] = "";
  if (libusb_get_string_descriptor_ascii(
          ftdi->usb_dev, 2, reinterpret_cast<unsigned char*>(product), sizeof product) <= 0 ||
      std::string(product).rfind("FT230X", 0) != 0) {
    return true;
  }
  static const char* const NAMES[] = {"TXD", "RXD", "RTS", "CTS", "DTR", "DSR", "DCD", "RI"};
  for (unsigned line = 0; line <= MAP_OUTPUTS; ++line) {
    const unsigned pin =
        line < MAP_OUTPUTS ? options.map.output(line)->pin.index : options.map.input().pin.index;
    if (pin > 3) {
      error.reason =
          "pin " + std::to_string(pin) + " (" + NAMES[pin] + ") is not brought out on an FT230X";
      error.hint =
          "Hint: the FT230X has only TXD, RXD, RTS and CTS, too few for the "
          "programmer's six lines; use an FT231X, FT232R or FT232H.";
      return false;
    }
  }
  return true;
}

}  // namespace

libusb_context* FtdiDevice::usb() const {
  return ftdi_->usb_ctx;
}
libusb_device_handle* FtdiDevice::handle() const {
  return ftdi_->usb_dev;
}
// libftdi names the endpoints as the chip sees them: its in_ep takes the
// host's bytes.
unsigned char FtdiDevice::to_chip() const {
  return static_cast<unsigned char>(ftdi_->in_ep);
}
unsigned char FtdiDevice::from_chip() const {
  return static_cast<unsigned char>(ftdi_->out_ep);
}
size_t FtdiDevice::packet() const {
  return ftdi_->max_packet_size ? ftdi_->max_packet_size : 64;
}

bool FtdiDevice::purge() {
  return ftdi_ && ftdi_tcioflush(ftdi_) == 0;
}

void FtdiDevice::close() {
  if (!ftdi_) return;
  ftdi_usb_close(ftdi_);
  ftdi_free(ftdi_);
  ftdi_ = nullptr;
}

std::unique_ptr<FtdiDevice> open_ftdi_device(const FtdiOptions& options,
                                             const std::string& variable, PortOpenError& error) {
  ftdi_context* ftdi = ftdi_new();
  if (!ftdi) {
    error.reason = "libftdi could not start";
    return nullptr;
  }
  auto give_up = [&](bool opened) -> std::unique_ptr<FtdiDevice> {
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
  ftdi->usb_read_timeout = ftdi->usb_write_timeout = CONTROL_TIMEOUT_MS;
  if (!chip_takes_map(ftdi, options, error)) return give_up(true);
  uint8_t outputs = 0;
  for (unsigned line = 0; line < MAP_OUTPUTS; ++line)
    outputs |= 1 << options.map.output(line)->pin.index;
  if (ftdi_set_bitmode(ftdi, outputs, BITMODE_SYNCBB) < 0) return give_up(true);
  // The tick set as the chip type needs it, not through ftdi_set_baudrate:
  // that one scales for the baud rates of the serial mode, and refuses
  // rates whose divisor it rounds by more than 5 %.
  const Divisor divisor = divisor_for(options.rate, ftdi->type, ftdi->index);
  // libftdi's FTDI_DEVICE_OUT_REQTYPE ors two enumerations, which C++20
  // deprecates; the same request type, spelled out.
  constexpr uint8_t VENDOR_OUT = static_cast<uint8_t>(LIBUSB_REQUEST_TYPE_VENDOR) |
                                 static_cast<uint8_t>(LIBUSB_RECIPIENT_DEVICE) |
                                 static_cast<uint8_t>(LIBUSB_ENDPOINT_OUT);
  if (libusb_control_transfer(ftdi->usb_dev, VENDOR_OUT, SIO_SET_BAUDRATE_REQUEST, divisor.value,
                              divisor.index, nullptr, 0, ftdi->usb_write_timeout) < 0) {
    error.reason = "setting the rate failed";
    return give_up(true);
  }
  if (ftdi_set_latency_timer(ftdi, 1) < 0) return give_up(true);
  if (ftdi_tcioflush(ftdi) < 0) return give_up(true);
  return std::make_unique<FtdiDevice>(ftdi, divisor.tick_hz);
}

}  // namespace fernwick

#endif  // FERNWICK_HAVE_LIBFTDI

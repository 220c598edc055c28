#include "ports/ftdi/ftdi_port.h"

#include <optional>
#include <vector>

#include "ports/ftdi/ftdi_setup.h"
#include "ports/ftdi/ftdi_stream.h"
#include "ports/options.h"
#include "ports/pin_map.h"

namespace fernwick {

namespace {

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

// The device, then "interface=X", "rate=HZ" and the pin map.
bool take_options(PortSetting& setting, FtdiOptions& options, PortOpenError& error) {
  options.device = setting.path();
  std::optional<std::string> interface;
  std::optional<uint64_t> rate;
  PinOptions pins;
  if (!setting.take_value("interface", "interface=A-D", interface, error.reason) ||
      !setting.take_decimal("rate", "rate=HZ", "patterns a second", FTDI_MIN_RATE, FTDI_MAX_RATE,
                            rate, error.reason) ||
      !take_pin_options(setting, pins, error.reason) ||
      !setting.nothing_left(error.reason, error.hint)) {
    return false;
  }
  if (interface) {
    if (interface->size() != 1 || (*interface)[0] < 'A' || (*interface)[0] > 'D') {
      error.reason = invalid_value("interface", *interface, "A, B, C or D");
      return false;
    }
    options.interface = (*interface)[0] - 'A';
  }
  if (rate) options.rate = static_cast<unsigned>(*rate);
  if (!default_unless_mapped(FTDI_DEFAULT_MAP, pins, error.reason)) return false;
  const std::optional<PinMap> map = resolve_pin_map(pins, ftdi_pins(), error.reason);
  if (!map) return false;
  options.map = *map;
  return true;
}

}  // namespace

std::unique_ptr<Port> open_ftdi_port(PortSetting& setting, PortOpenError& error) {
  error = {};
  FtdiOptions options;
  if (!take_options(setting, options, error)) return nullptr;
#ifdef FERNWICK_HAVE_LIBFTDI
  std::unique_ptr<FtdiDevice> device = open_ftdi_device(options, setting.variable(), error);
  if (!device) return nullptr;
  return open_ftdi_stream(std::move(device), options.map);
#else
  error.reason = "this fernwick is built without libftdi1";
  error.hint = "Hint: build it with libftdi1 (Debian package libftdi1-dev) for ftdi: ports.";
  return nullptr;
#endif
}

}  // namespace fernwick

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

}  // namespace

std::unique_ptr<Port> open_ftdi_port(const PortSpec& spec, PortOpenError& error) {
  error = {};
  FtdiOptions options;
  if (!parse_options(spec.value, options, error.reason)) return nullptr;
#ifdef FERNWICK_HAVE_LIBFTDI
  std::unique_ptr<FtdiDevice> device = open_ftdi_device(options, spec.variable, error);
  if (!device) return nullptr;
  return open_ftdi_stream(std::move(device), options.map);
#else
  error.reason = "this fernwick is built without libftdi1";
  error.hint = "Hint: build it with libftdi1 (Debian package libftdi1-dev) for ftdi: ports.";
  return nullptr;
#endif
}

}  // namespace fernwick

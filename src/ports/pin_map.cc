#include "ports/pin_map.h"

#include <cctype>

namespace fernwick {

namespace {

constexpr const char* LINE_NAMES[MAP_LINES] = {"data", "clock", "read", "reset", "power", "input"};

// The line an option sets, or MAP_LINES; `value` is what follows the "=".
unsigned option_line(std::string_view option, std::string_view& value) {
  const size_t equals = option.find('=');
  if (equals == std::string_view::npos) return MAP_LINES;
  const std::string_view key = option.substr(0, equals);
  for (unsigned line = 0; line < MAP_LINES; ++line) {
    if (key == LINE_NAMES[line]) {
      value = option.substr(equals + 1);
      return line;
    }
  }
  return MAP_LINES;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<unsigned> pin_number(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

const char* map_line_name(unsigned line) {
  return line < MAP_LINES ? LINE_NAMES[line] : "?";
}

std::optional<Pin> PinTable::find(std::string_view text) const {
  const std::optional<unsigned> number = pin_number(text);
  for (const PinTableEntry& e : entries_) {
    if ((number && *number == e.index) || (e.name && same_name(text, e.name))) {
      return Pin{e.index, e.output, e.input, e.bidirectional};
    }
  }
  return std::nullopt;
}

bool PinOptions::any() const {
  for (const Choice& c : lines) {
    if (c.given) return true;
  }
  return false;
}

bool is_pin_option(std::string_view option) {
  std::string_view value;
  return option_line(option, value) != MAP_LINES;
}

bool add_pin_option(std::string_view option, PinOptions& options, std::string& error) {
  std::string_view value;
  const unsigned line = option_line(option, value);
  PinOptions::Choice& choice = options.lines[line];
  if (choice.given) {
    error = std::string("two pins for line ") + LINE_NAMES[line];
    return false;
  }
  const bool inverted = !value.empty() && value.front() == '~';
  if (inverted) value.remove_prefix(1);
  if (value.empty()) {
    error = std::string("no pin for line ") + LINE_NAMES[line];
    return false;
  }
  choice.given = true;
  choice.inverted = inverted;
  choice.pin = std::string(value);
  return true;
}

bool parse_pin_options(std::string_view text, PinOptions& options, std::string& error) {
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string_view option = text.substr(start, comma - start);
    if (!is_pin_option(option)) {
      error = "unknown option '" + std::string(option) + "'";
      return false;
    }
    if (!add_pin_option(option, options, error)) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

std::optional<PinMap> resolve_pin_map(const PinOptions& options, const PinResolver& pins,
                                      std::string& error) {
  PinMap map;
  std::array<std::optional<MappedPin>, MAP_LINES> mapped;
  for (unsigned line = 0; line < MAP_LINES; ++line) {
    const PinOptions::Choice& choice = options.lines[line];
    if (!choice.given) continue;
    const std::optional<Pin> pin = pins.find(choice.pin);
    const bool is_input = line == MAP_INPUT;
    if (!pin || !(is_input ? pin->input : pin->output)) {
      error = "pin " + choice.pin + " is not an " + (is_input ? "input" : "output") + " pin of " +
              pins.owner();
      return std::nullopt;
    }
    mapped[line] = MappedPin{*pin, choice.inverted, choice.pin};
  }

  const bool input_on_data = mapped[MAP_DATA] && mapped[MAP_INPUT] &&
                             mapped[MAP_DATA]->pin.index == mapped[MAP_INPUT]->pin.index &&
                             mapped[MAP_DATA]->pin.bidirectional;
  for (unsigned line = 0; line < MAP_LINES; ++line) {
    if (mapped[line] || (line == MAP_READ && input_on_data)) continue;
    error = std::string("no pin for line ") + LINE_NAMES[line];
    return std::nullopt;
  }

  for (unsigned second = 1; second < MAP_LINES; ++second) {
    if (!mapped[second]) continue;
    for (unsigned first = 0; first < second; ++first) {
      if (!mapped[first] || mapped[first]->pin.index != mapped[second]->pin.index) continue;
      if (first == MAP_DATA && second == MAP_INPUT && input_on_data) continue;
      error = std::string("lines ") + LINE_NAMES[first] + " and " + LINE_NAMES[second] +
              " share pin " + mapped[second]->text;
      return std::nullopt;
    }
  }

  for (unsigned line = 0; line < MAP_OUTPUTS; ++line) map.outputs_[line] = mapped[line];
  map.input_ = *mapped[MAP_INPUT];
  map.input_on_data_ = input_on_data;
  return map;
}

}  // namespace fernwick

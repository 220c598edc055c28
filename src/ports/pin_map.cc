#include "ports/pin_map.h"

#include <algorithm>
#include <cctype>

#include "ports/options.h"

namespace fernwick {

namespace {

constexpr const char* LINE_NAMES[MAP_LINES] = {"data",  "clock", "read", "reset",
                                               "power", "vpp",   "input"};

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

// "D7" as "D" and 7; false for a name that does not end in digits.
bool split_number(const std::string& name, std::string& prefix, unsigned& number) {
  const size_t digits = name.find_last_not_of("0123456789") + 1;
  if (digits == name.size() || name.size() - digits > 3) return false;
  prefix = name.substr(0, digits);
  number = static_cast<unsigned>(std::stoul(name.substr(digits)));
  return true;
}

// The items, with each run of numbered names written as its first and last:
// "D0, D1, ..., D7" as "D0-D7", "2, 3, ..., 9" as "2-9".
std::string with_runs(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size();) {
    std::string prefix, next_prefix;
    unsigned number = 0, next = 0;
    size_t end = i + 1;
    if (split_number(items[i], prefix, number)) {
      while (end < items.size() && split_number(items[end], next_prefix, next) &&
             next_prefix == prefix && next == number + (end - i)) {
        ++end;
      }
    }
    if (!out.empty()) out += ", ";
    out += items[i];
    if (end - i > 2) {
      out += "-" + items[end - 1];
    } else if (end - i == 2) {
      out += ", " + items[i + 1];
    }
    i = end;
  }
  return out;
}

// Where the text of `line`'s option stands in a field that is not read as
// that option, or npos.
size_t stray_option(std::string_view field, unsigned line) {
  const std::string key = std::string(LINE_NAMES[line]) + "=";
  for (size_t at = field.find(key); at != std::string_view::npos; at = field.find(key, at + 1)) {
    if (at == 0 || !std::isalnum(static_cast<unsigned char>(field[at - 1]))) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<unsigned> pin_number(std::string_view text) {
  uint64_t value = 0;
  if (text.size() > 9 || !read_decimal(text, 0, 999999999, value)) return std::nullopt;
  return static_cast<unsigned>(value);
}

const char* map_line_name(unsigned line) {
  return line < MAP_LINES ? LINE_NAMES[line] : "?";
}

std::optional<Pin> PinTable::find(std::string_view text) const {
  const std::optional<unsigned> number = pin_number(text);
  for (const PinTableEntry& e : entries_) {
    bool named = number && *number == e.index;
    for (const std::string& name : e.names) named = named || same_name(text, name);
    if (named) return Pin{e.index, e.output, e.input, e.bidirectional};
  }
  return std::nullopt;
}

std::string PinTable::accepted(bool input) const {
  std::vector<const PinTableEntry*> pins;
  size_t columns = 0;
  for (const PinTableEntry& e : entries_) {
    if (input ? e.input : e.output) pins.push_back(&e);
    columns = std::max(columns, e.names.size());
  }
  std::sort(pins.begin(), pins.end(),
            [](const PinTableEntry* a, const PinTableEntry* b) { return a->index < b->index; });
  std::vector<std::string> numbers;
  for (const PinTableEntry* e : pins) numbers.push_back(std::to_string(e->index));
  std::string list = with_runs(numbers);
  for (size_t column = 0; column < columns; ++column) {
    std::vector<std::string> names;
    for (const PinTableEntry* e : pins) {
      if (column < e->names.size()) names.push_back(e->names[column]);
    }
    if (!names.empty()) list += ", " + with_runs(names);
  }
  return std::string(input ? "inputs: " : "outputs: ") + list;
}

std::string no_pin_error(unsigned line, const PinOptions& options) {
  std::string error = std::string("no pin for line ") + LINE_NAMES[line];
  for (size_t i = 0; i < options.fields.size(); ++i) {
    const std::string& field = options.fields[i];
    const size_t at = stray_option(field, line);
    if (at == std::string::npos || (at == 0 && i > 0)) continue;
    if (at == 0) {
      return error + " ('" + field + "' stands where the " + options.device_word + " belongs)";
    }
    return error + " ('" + field + "' holds it: options are separated by commas)";
  }
  return error;
}

bool check_pin_texts(const PinOptions& options, bool input_may_share_data, std::string& error) {
  const auto same_pin = [](const std::string& a, const std::string& b) {
    const std::optional<unsigned> x = pin_number(a), y = pin_number(b);
    return x && y ? *x == *y : a == b;
  };
  for (unsigned second = 1; second < MAP_LINES; ++second) {
    const PinOptions::Choice& b = options.lines[second];
    if (!b.given) continue;
    for (unsigned first = 0; first < second; ++first) {
      const PinOptions::Choice& a = options.lines[first];
      if (!a.given || !same_pin(a.pin, b.pin)) continue;
      if (first == MAP_DATA && second == MAP_INPUT && input_may_share_data) continue;
      error = std::string("lines ") + LINE_NAMES[first] + " and " + LINE_NAMES[second] +
              " share pin " + b.pin;
      return false;
    }
  }
  return true;
}

bool PinOptions::any() const {
  for (const Choice& c : lines) {
    if (c.given) return true;
  }
  return false;
}

bool take_pin_options(PortSetting& setting, PinOptions& options, std::string& error) {
  options.fields = setting.fields();
  // In this order in the list of a kind's options: the one that may be left
  // out last.
  constexpr unsigned ORDER[] = {MAP_DATA,  MAP_CLOCK, MAP_READ, MAP_RESET,
                                MAP_POWER, MAP_INPUT, MAP_VPP};
  static_assert(std::size(ORDER) == MAP_LINES);
  for (unsigned line : ORDER) {
    std::optional<std::string> value;
    const std::string form = std::string(LINE_NAMES[line]) + "=P";
    if (!setting.take_value(LINE_NAMES[line], form, value, error)) return false;
    if (!value) continue;
    const bool inverted = !value->empty() && value->front() == '~';
    if (inverted) value->erase(0, 1);
    if (value->empty()) {
      error = std::string("no pin for line ") + LINE_NAMES[line];
      return false;
    }
    options.lines[line] = {true, inverted, *value};
  }
  return true;
}

bool parse_pin_options(std::string_view text, PinOptions& options, std::string& error) {
  PortSetting setting;
  std::string hint;
  // The map's fields follow an empty path. Built by appending: g++ 12 at -O3
  // warns falsely (-Wrestrict) about "," + a temporary string.
  std::string fields = ",";
  fields.append(text);
  return PortSetting::read("", "a pin map", fields, setting, error) &&
         take_pin_options(setting, options, error) && setting.nothing_left(error, hint);
}

bool default_unless_mapped(std::string_view default_map, PinOptions& options, std::string& error) {
  for (unsigned line = 0; line < MAP_LINES; ++line) {
    if (!map_line_optional(line) && options.lines[line].given) return true;
  }
  PinOptions defaults;
  if (!parse_pin_options(default_map, defaults, error)) return false;
  for (unsigned line = 0; line < MAP_LINES; ++line) {
    if (!map_line_optional(line)) options.lines[line] = defaults.lines[line];
  }
  return true;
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
              pins.owner() + " (" + pins.accepted(is_input) + ")";
      return std::nullopt;
    }
    mapped[line] = MappedPin{*pin, choice.inverted, choice.pin};
  }

  const bool input_on_data = mapped[MAP_DATA] && mapped[MAP_INPUT] &&
                             mapped[MAP_DATA]->pin.index == mapped[MAP_INPUT]->pin.index &&
                             mapped[MAP_DATA]->pin.bidirectional;
  for (unsigned line = 0; line < MAP_LINES; ++line) {
    if (mapped[line] || (line == MAP_READ && input_on_data) || map_line_optional(line)) continue;
    error = no_pin_error(line, options);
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

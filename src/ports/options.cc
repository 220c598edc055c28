#include "ports/options.h"

#include <errno.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace fernwick {

namespace {

// The name of a blank, for blank_error(); null for any other byte.
const char* blank_name(char c) {
  switch (c) {
    case ' ':
      return "a space";
    case '\t':
      return "a tab";
    case '\n':
    case '\r':
      return "a line break";
    default:
      return nullptr;
  }
}

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t comma = text.find(',');
    fields.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    text.remove_prefix(comma + 1);
  }
}

std::string blank_error(std::string_view text) {
  if (text.empty()) return "";
  const char* where = "' begins with ";
  const char* name = blank_name(text.front());
  if (name == nullptr) {
    where = "' ends with ";
    name = blank_name(text.back());
  }
  if (name == nullptr) return "";
  // Built by appending: g++ 12 at -O2 and above warns falsely (-Wrestrict)
  // about "'" + a temporary string.
  std::string error = "'";
  error.append(text).append(where).append(name);
  return error;
}

bool PortSetting::read(std::string variable, std::string kind, std::string_view value,
                       PortSetting& setting, std::string& error) {
  setting = {};
  setting.variable_ = std::move(variable);
  setting.kind_ = std::move(kind);
  for (std::string_view field : split_fields(value)) {
    const size_t equals = field.find('=');
    error = blank_error(field);
    if (error.empty() && equals != std::string_view::npos) {
      error = blank_error(field.substr(equals + 1));
    }
    if (!error.empty()) return false;
    setting.fields_.emplace_back(field);
    if (setting.fields_.size() == 1) continue;  // the path
    PortOption option;
    option.text = std::string(field);
    option.key = std::string(field.substr(0, equals));
    if (equals != std::string_view::npos) option.value = std::string(field.substr(equals + 1));
    setting.options_.push_back(std::move(option));
  }
  return true;
}

void PortSetting::know(std::string_view form) {
  for (const std::string& f : forms_) {
    if (f == form) return;
  }
  forms_.emplace_back(form);
}

PortOption* PortSetting::find(std::string_view key, bool with_value, std::string_view form,
                              std::string& error) {
  know(form);
  PortOption* found = nullptr;
  for (PortOption& option : options_) {
    if (option.key != key || option.value.has_value() != with_value) continue;
    if (found) {
      error = "option '" + std::string(key) + "' is given twice";
      return nullptr;
    }
    found = &option;
  }
  if (found) found->taken = true;
  return found;
}

bool PortSetting::take_flag(std::string_view key, bool& given, std::string& error) {
  error.clear();
  const PortOption* option = find(key, false, key, error);
  given = option != nullptr;
  return error.empty();
}

bool PortSetting::take_value(std::string_view key, std::string_view form,
                             std::optional<std::string>& value, std::string& error) {
  error.clear();
  const PortOption* option = find(key, true, form, error);
  value.reset();
  if (option) value = option->value;
  return error.empty();
}

std::vector<std::string> PortSetting::take_values(std::string_view key, std::string_view form) {
  know(form);
  std::vector<std::string> values;
  for (PortOption& option : options_) {
    if (option.key != key || !option.value) continue;
    option.taken = true;
    values.push_back(*option.value);
  }
  return values;
}

bool PortSetting::take_decimal(std::string_view key, std::string_view form, std::string_view unit,
                               uint64_t min, uint64_t max, std::optional<uint64_t>& number,
                               std::string& error) {
  // The option's own text, not a copy in an optional string: g++ 12 at -O2
  // and above warns falsely (-Wmaybe-uninitialized) about such a copy here.
  error.clear();
  number.reset();
  const PortOption* option = find(key, true, form, error);
  if (!error.empty()) return false;
  if (!option) return true;
  const std::string& value = *option->value;
  uint64_t n = 0;
  if (!read_decimal(value, min, max, n)) {
    error = invalid_value(
        key, value, std::string(unit) + ", " + std::to_string(min) + " to " + std::to_string(max));
    return false;
  }
  number = n;
  return true;
}

std::vector<std::string_view> PortSetting::keys() const {
  std::vector<std::string_view> keys;
  for (const std::string& form : forms_)
    keys.push_back(std::string_view(form).substr(0, form.find('=')));
  return keys;
}

bool PortSetting::nothing_left(std::string& reason, std::string& hint) const {
  for (const PortOption& option : options_) {
    if (option.taken) continue;
    reason = "unknown option '" + option.text + "'";
    // The nearest key, with the user's value.
    std::string guess;
    if (const std::optional<size_t> near = nearest_name(option.key, keys())) {
      const std::string& form = forms_[*near];
      const size_t equals = form.find('=');
      guess = form.substr(0, equals);
      if (equals != std::string::npos) {
        guess += "=" + (option.value ? *option.value : form.substr(equals + 1));
      }
    }
    std::string keys;
    for (size_t i = 0; i < forms_.size(); ++i) {
      if (i > 0) keys += i + 1 == forms_.size() ? " and " : ", ";
      keys += forms_[i];
    }
    std::string list = forms_.empty() ? "there are no options for " + kind_ + "."
                                      : "the options for " + kind_ + " are " + keys + ".";
    if (guess.empty()) {
      hint = "Hint: " + list;
    } else {
      list[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(list[0])));
      hint = "Hint: did you mean `" + guess + "`? " + list;
    }
    return false;
  }
  return path_is_plain(reason, hint);
}

// `text` as the option of the kind it probably is: "key=value" with a key
// near one of the kind's, written as that key; or one of its flags exactly.
std::optional<std::string> PortSetting::as_option(std::string_view text) const {
  const size_t equals = text.find('=');
  const std::vector<std::string_view> known = keys();
  if (equals != std::string_view::npos) {
    const std::optional<size_t> near = nearest_name(text.substr(0, equals), known);
    if (!near) return std::nullopt;
    return std::string(known[*near]) + std::string(text.substr(equals));
  }
  const std::string lower = lower_case(text);
  for (size_t i = 0; i < known.size(); ++i) {
    if (forms_[i].find('=') == std::string::npos && known[i] == lower) return lower;
  }
  return std::nullopt;
}

bool PortSetting::path_is_plain(std::string& reason, std::string& hint) const {
  const std::string& path = fields_.front();
  // Only a kind's own name ends with a colon: "sim:", not "a ppdev node".
  const std::string prefix = !kind_.empty() && kind_.back() == ':' ? kind_ : "";
  std::string others;
  for (size_t i = 1; i < fields_.size(); ++i) others += "," + fields_[i];
  if (const std::optional<std::string> option = as_option(path)) {
    reason = "the path '" + path + "' is an option";
    hint = "Hint: the path comes first, then the options: " + prefix + "PATH," + *option + others +
           ".";
    return false;
  }
  // Separators mistyped as ';', ':' or a blank: everything after one is
  // options of the kind.
  constexpr const char* SEPARATORS = ";: ";
  for (size_t at = path.find_first_of(SEPARATORS); at != std::string::npos;
       at = path.find_first_of(SEPARATORS, at + 1)) {
    const std::string_view rest = std::string_view(path).substr(at + 1);
    std::string meant = prefix + path.substr(0, at);
    bool options = true;
    for (size_t begin = 0; options && begin <= rest.size();) {
      const size_t end = std::min(rest.find_first_of(SEPARATORS, begin), rest.size());
      const std::optional<std::string> option = as_option(rest.substr(begin, end - begin));
      options = option.has_value();
      if (options) meant += "," + *option;
      begin = end + 1;
    }
    if (!options) continue;
    meant += others;
    reason = "the path '" + path + "' holds an option after '" + path[at] + "'";
    hint = "Hint: options are separated by commas: did you mean `" + meant + "`? (" + variable_ +
           "=" + meant + ")";
    return false;
  }
  return true;
}

bool read_decimal(std::string_view text, uint64_t min, uint64_t max, uint64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v < min || v > max) return false;
  value = v;
  return true;
}

bool read_hex(std::string_view text, uint64_t max, uint64_t& value) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  size_t digits = 1;  // no more than `max` has
  for (uint64_t m = max; m > 15; m >>= 4) ++digits;
  if (text.empty() || text.size() > digits) return false;
  uint64_t v = 0;
  for (char c : text) {
    const int digit = hex_digit(c);
    if (digit < 0) return false;
    v = v * 16 + static_cast<uint64_t>(digit);
  }
  if (v > max) return false;
  value = v;
  return true;
}

std::string invalid_value(std::string_view key, std::string_view value, std::string_view range) {
  return "invalid " + std::string(key) + " '" + std::string(value) + "' (" + std::string(range) +
         ")";
}

size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::optional<size_t> nearest_name(std::string_view word,
                                   const std::vector<std::string_view>& names, size_t long_edits) {
  if (word.empty()) return std::nullopt;
  const std::string lower_word = lower_case(word);
  // Of names as near, the one nearest in length: "16F628B" is a 16F628A
  // more likely than a 16F628.
  std::optional<size_t> nearest;
  std::pair<size_t, size_t> best{SIZE_MAX, SIZE_MAX};
  for (size_t i = 0; i < names.size(); ++i) {
    const size_t d = edit_distance(lower_word, lower_case(names[i]));
    const size_t lengths =
        std::max(word.size(), names[i].size()) - std::min(word.size(), names[i].size());
    if (d > (names[i].size() <= 4 ? 1u : long_edits) || std::pair{d, lengths} >= best) continue;
    best = {d, lengths};
    nearest = i;
  }
  return nearest;
}

std::string sim_hint(const std::string& variable) {
  return "set " + variable + "=sim:chip.hex for the simulated programmer";
}

}  // namespace fernwick

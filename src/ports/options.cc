#include "ports/options.h"

#include <errno.h>
#include <sys/ioctl.h>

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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the valid UTF-8 sequence of a printable character at the
// start of `text`, or 0.
size_t utf8_length(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length;
  uint32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code >= 0x80 && code <= 0x9F) return 0;  // C1 controls: a terminal acts on them
  return length;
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

bool split_options(std::string_view text, std::vector<std::string_view>& fields,
                   std::string& error) {
  fields = split_fields(text);
  for (std::string_view field : fields) {
    error = blank_error(field);
    const size_t equals = field.find('=');
    if (error.empty() && equals != std::string_view::npos) {
      error = blank_error(field.substr(equals + 1));
    }
    if (!error.empty()) return false;
  }
  return true;
}

bool option_value(std::string_view option, std::string_view key, std::string_view& value) {
  if (option.size() <= key.size() || option.substr(0, key.size()) != key ||
      option[key.size()] != '=') {
    return false;
  }
  value = option.substr(key.size() + 1);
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

std::string unknown_option(std::string_view option) {
  return "unknown option '" + std::string(option) + "'";
}

std::string invalid_value(std::string_view what, std::string_view value, std::string_view range) {
  return "invalid " + std::string(what) + " '" + std::string(value) + "' (" + std::string(range) +
         ")";
}

std::string sim_hint(const std::string& variable) {
  return "set " + variable + "=sim:chip.hex for the simulated programmer";
}

int ioctl_retry(int fd, unsigned long request, void* arg) {
  for (;;) {
    const int result = ioctl(fd, request, arg);
    if (result >= 0 || errno != EINTR) return result;
  }
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text.front());
    if (c >= 0x80) {
      if (const size_t length = utf8_length(text)) {
        out.append(text.substr(0, length));
        text.remove_prefix(length);
        continue;
      }
    }
    text.remove_prefix(1);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace fernwick

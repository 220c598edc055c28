#include "ports/pattern_delay.h"

#include "platform/clock.h"

namespace fernwick {

namespace {

constexpr std::string_view KEY = "delay=";

}  // namespace

bool is_delay_option(std::string_view option) {
  return option.substr(0, KEY.size()) == KEY;
}

bool parse_delay_option(std::string_view option, uint64_t& delay_ns, std::string& error) {
  const std::string_view value = option.substr(KEY.size());
  unsigned us = 0;
  bool ok = !value.empty() && value.size() <= 5;
  for (char c : value) {
    if (!ok) break;
    ok = c >= '0' && c <= '9';
    us = us * 10 + static_cast<unsigned>(c - '0');
  }
  if (!ok || us > MAX_DELAY_US) {
    error = "invalid delay '" + std::string(value) + "' (microseconds, 0 to " +
            std::to_string(MAX_DELAY_US) + ")";
    return false;
  }
  delay_ns = us * 1000ull;
  return true;
}

bool parse_delay_and_pins(std::string_view options, uint64_t& delay_ns, PinOptions& pins,
                          std::string& error) {
  size_t start = 0;
  for (;;) {
    const size_t comma = options.find(',', start);
    const std::string_view option = options.substr(start, comma - start);
    if (is_delay_option(option)) {
      if (!parse_delay_option(option, delay_ns, error)) return false;
    } else if (is_pin_option(option)) {
      if (!add_pin_option(option, pins, error)) return false;
    } else {
      error = "unknown option '" + std::string(option) + "'";
      return false;
    }
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

void PatternDelay::before_change() {
  if (delay_ns_ > 0 && changed_ns_ != 0) stand_until_ns(changed_ns_ + delay_ns_);
}

void PatternDelay::changed() {
  if (delay_ns_ > 0) changed_ns_ = monotonic_ns();
}

}  // namespace fernwick

#include "ports/pattern_delay.h"

#include "platform/clock.h"
#include "ports/options.h"

namespace fernwick {

namespace {

constexpr std::string_view KEY = "delay=";

// True when `option` is "delay=..." (well formed or not).
bool is_delay_option(std::string_view option) {
  return option.substr(0, KEY.size()) == KEY;
}

// Reads "delay=US": decimal digits, 0 to MAX_DELAY_US. False with `error`
// "invalid delay 'X' (microseconds, 0 to 10000)" otherwise.
bool parse_delay_option(std::string_view option, uint64_t& delay_ns, std::string& error) {
  const std::string_view value = option.substr(KEY.size());
  uint64_t us = 0;
  if (!read_decimal(value, 0, MAX_DELAY_US, us)) {
    error = invalid_value("delay", value, "microseconds, 0 to " + std::to_string(MAX_DELAY_US));
    return false;
  }
  delay_ns = us * 1000;
  return true;
}

}  // namespace

bool parse_device_options(std::string_view setting, const char* device_word, std::string& device,
                          uint64_t& delay_ns, PinOptions& pins, std::string& error) {
  std::vector<std::string_view> fields;
  if (!split_options(setting, fields, error)) return false;
  device = std::string(fields.front());
  pins.fields.assign(fields.begin(), fields.end());
  pins.device_word = device_word;
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string_view option = fields[i];
    if (is_delay_option(option)) {
      if (!parse_delay_option(option, delay_ns, error)) return false;
    } else if (is_pin_option(option)) {
      if (!add_pin_option(option, pins, error)) return false;
    } else {
      error = unknown_option(option);
      return false;
    }
  }
  return true;
}

void PatternDelay::before_change() {
  if (delay_ns_ > 0 && changed_ns_ != 0) stand_until_ns(changed_ns_ + delay_ns_);
}

void PatternDelay::changed() {
  if (delay_ns_ > 0) changed_ns_ = monotonic_ns();
}

}  // namespace fernwick

#include "ports/pattern_delay.h"

#include "platform/clock.h"

namespace fernwick {

bool take_delay_option(PortSetting& setting, uint64_t& delay_ns, std::string& error) {
  std::optional<uint64_t> us;
  if (!setting.take_decimal("delay", "delay=US", "microseconds", 0, MAX_DELAY_US, us, error)) {
    return false;
  }
  delay_ns = us.value_or(0) * 1000;
  return true;
}

void PatternDelay::before_change() {
  if (delay_ns_ > 0 && changed_ns_ != 0) stand_until_ns(changed_ns_ + delay_ns_);
}

void PatternDelay::changed() {
  if (delay_ns_ > 0) changed_ns_ = monotonic_ns();
}

}  // namespace fernwick

// The `delay=US` option of the backends that put each pattern on the pins at
// once (ppdev, gpio): every pattern stands at least US microseconds before the
// next line change, for long cables or slow programmer circuits. The hold is
// not a service point: it runs inside a frame, where a break must not be
// acted on, which is why US is at most 10000 (a frame of some fifty patterns
// then still ends within a second).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ports/options.h"

namespace fernwick {

constexpr unsigned MAX_DELAY_US = 10000;

// Takes "delay=US" from the setting: decimal, 0 to MAX_DELAY_US ("invalid
// delay 'X' (microseconds, 0 to 10000)"); 0 when it is not given.
bool take_delay_option(PortSetting& setting, uint64_t& delay_ns, std::string& error);

class PatternDelay {
 public:
  explicit PatternDelay(uint64_t delay_ns) : delay_ns_(delay_ns) {}
  // Before a pattern goes out: waits until the last one has stood its time.
  void before_change();
  // After a pattern went out.
  void changed();

 private:
  uint64_t delay_ns_;
  uint64_t changed_ns_ = 0;  // when the last pattern went out
};

}  // namespace fernwick

/*
 * Default frame run and held release, made step by step from a port's virtual calls.
 */
#include "ports/port.h"

namespace fernwick {

RunTicket Port::run(const PortStep* steps, size_t count, uint8_t* samples) {
  size_t taken = 0;
  for (size_t i = 0; i < count; ++i) {
    if (steps[i].sample) {
      const uint8_t status = read_status();
      if (samples) samples[taken] = status;
      ++taken;
    } else {
      set_lines(steps[i].pattern);
    }
  }
  // The default landed() is true for whatever ticket it gets, so 0 serves every run.
  return 0;
}

bool Port::release_through(uint8_t pattern, unsigned ms) {
  if (ms > 0 && failure().empty()) {
    set_lines(pattern);
    wait_ms(ms);
  }
  return release();
}

}  // namespace fernwick

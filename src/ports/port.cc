/*
 * Supplies the unbatched way to run a frame's steps, and the process-wide handler through which a
 * failed port ends the run.
 */
#include "ports/port.h"

#include <cstdlib>

namespace fernwick {

namespace {
PortFailureHandler g_failure_handler = nullptr;
}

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
  // One ticket serves every run, because the samples are already stored and the default landed()
  // returns true.
  return 0;
}

void set_port_failure_handler(PortFailureHandler handler) {
  g_failure_handler = handler;
}

void port_failed(const std::string& reason) {
  if (g_failure_handler) g_failure_handler(reason);
  std::abort();  // the handler never returns
}

}  // namespace fernwick

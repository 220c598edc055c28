#include "ports/port.h"

#include <cstdlib>

namespace fernwick {

namespace {
PortFailureHandler g_failure_handler = nullptr;
}

void set_port_failure_handler(PortFailureHandler handler) {
  g_failure_handler = handler;
}

void port_failed(const std::string& reason) {
  if (g_failure_handler) g_failure_handler(reason);
  std::abort();  // the handler never returns
}

}  // namespace fernwick

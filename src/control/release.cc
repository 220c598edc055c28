#include "control/release.h"

#include "platform/console.h"

namespace fernwick {

bool release_device(Port* port) {
  if (port && !port->release()) return false;
  console_write("Now it is safe time to pull PIC out.\n");
  return true;
}

}  // namespace fernwick

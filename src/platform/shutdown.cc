/*
 * Ends the process; _exit discards buffered stdio output, so flushing comes first.
 */
#include "platform/shutdown.h"

#include <unistd.h>

#include <cstdio>

namespace fernwick {

void end_process(int status) {
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace fernwick

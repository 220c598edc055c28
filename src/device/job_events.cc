#include "device/job_events.h"

namespace fernwick {

JobEvents& no_events() {
  static JobEvents quiet;
  return quiet;
}

}  // namespace fernwick

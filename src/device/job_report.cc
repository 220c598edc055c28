#include "device/job_report.h"

namespace fernwick {

JobReport& no_report() {
  static JobReport quiet;
  return quiet;
}

}  // namespace fernwick

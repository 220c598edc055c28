// The PIC12F609, 12F615, 16F610 and 16F616: VPP before VDD, the calibration
// word at 0x2008 kept (families/midrange/calibration_word.h), no EEPROM.
// Every word its own cycle, Begin Programming Only (24) ended by End
// Programming (10), as every source programs them (none uses 8); the
// 16F616's four latches take one word a cycle as well. Blank words after
// the erase get no cycle.
#include "families/midrange/calibration_word.h"

namespace fernwick {

const Family& f609_family() {
  static const CalibratedFamily family({.entry = Entry::kTogether,
                                        .erase = {},
                                        .program_command = CMD_BEGIN_PROGRAMMING_ONLY,
                                        .end_command = CMD_END_EXTERNALLY_TIMED,
                                        .skip_blank = true},
                                       0);
  return family;
}

}  // namespace fernwick

// The PIC16F631, 16F677, 16F685, 16F687, 16F689, 16F690, 12F683, 16F684 and
// 16F688: VPP before VDD, the calibration word at 0x2008 kept
// (families/midrange/calibration_word.h). Program memory in aligned groups
// of the chips' four latches, Begin Programming (8, internally timed) on
// the last of each; blank groups after the erase get no cycle. The erase
// comes 10 ms after the mode entry, as one programmer waits on these chips.
#include "families/midrange/calibration_word.h"

namespace fernwick {

const Family& f684_family() {
  static const CalibratedFamily family({.entry = Entry::kTogether,
                                        .erase = {},
                                        .program_command = CMD_BEGIN_PROGRAMMING,
                                        .latches = 4,
                                        .skip_blank = true},
                                       10);
  return family;
}

}  // namespace fernwick

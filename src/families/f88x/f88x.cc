// The PIC16F882, 16F883, 16F884, 16F886 and 16F887: VPP before VDD, the
// calibration word at 0x2009 kept (families/midrange/calibration_word.h),
// CONFIG2 at 0x2008 as a configuration word of its own. Program memory four
// words a cycle, Begin Programming (8, internally timed) on the last of each
// aligned group of four. The sources give the chips eight latches or four;
// one programmer writes one word a cycle. Four is the smaller group, and
// writes right whichever the chip has, since a cycle writes only what was
// loaded. Blank words (groups) after the erase get no cycle.
#include "families/midrange/calibration_word.h"

namespace fernwick {

const Family& f88x_family() {
  static const CalibratedFamily family({.entry = Entry::kTogether,
                                        .erase = {},
                                        .program_command = CMD_BEGIN_PROGRAMMING,
                                        .latches = 4,
                                        .skip_blank = true},
                                       0);
  return family;
}

}  // namespace fernwick

// The PIC16F627 and 16F628: the 16x84's commands and its chip erase, VDD
// and VPP rising together (VPP before VDD is what the maker asks for, and the
// nearest this programmer comes), and after the erase no cycle for a blank
// word. Their chips answer as the 16x84's do (families/f84/f84_chip.cc).
#include "families/midrange/midrange.h"

namespace fernwick {

const Family& f627_family() {
  static const MidrangeFamily family({.entry = Entry::kTogether,
                                      .erase = CHIP_ERASE_FROM_CONFIG_WORD,
                                      .program_command = CMD_BEGIN_PROGRAMMING,
                                      .skip_blank = true});
  return family;
}

}  // namespace fernwick

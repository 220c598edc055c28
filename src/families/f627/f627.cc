// The PIC16F627 and 16F628: the 16x84's commands and its chip erase, VDD
// and VPP rising together (VPP before VDD is what the maker asks for, and the
// nearest this programmer comes), and after the erase no cycle for a blank
// word. Their chips answer as the 16x84's do (families/f84/f84_chip.cc).
#include "families/midrange/midrange.h"

namespace fernwick {

namespace {

using S = EraseStep;

constexpr EraseStep ERASE[] = {
    {S::kLoadConfiguration, BLANK_WORD},  {S::kIncrement, 7},
    {S::kCommand, CMD_CHIP_ERASE_1},      {S::kCommand, CMD_CHIP_ERASE_7},
    {S::kCommand, CMD_BEGIN_PROGRAMMING}, {S::kWait},
    {S::kCommand, CMD_CHIP_ERASE_1},      {S::kCommand, CMD_CHIP_ERASE_7},
};

}  // namespace

const Family& f627_family() {
  static const MidrangeFamily family({.entry = Entry::kTogether,
                                      .erase = ERASE,
                                      .program_command = CMD_BEGIN_PROGRAMMING,
                                      .skip_blank = true});
  return family;
}

}  // namespace fernwick

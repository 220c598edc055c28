// The PIC16F818, 16F819, 16F87 and 16F88: VDD first; Chip Erase (31) from
// the configuration space, so that the user IDs go too, self-timed; program
// memory in aligned groups of four latches, each group started with Begin
// Programming Only (24) on its last word, waited, and ended with End
// Programming (23): program-only, so a cycle touches no cell beyond its own
// group whatever 8 would erase. A group all blank gets no cycle.
#include "families/midrange/midrange.h"

namespace fernwick {

const Family& f818_family() {
  static const MidrangeFamily family({.entry = Entry::kVddFirst,
                                      .erase = CHIP_ERASE_FROM_CONFIG_SPACE,
                                      .program_command = CMD_BEGIN_PROGRAMMING_ONLY,
                                      .end_command = CMD_END_PROGRAMMING,
                                      .latches = 4,
                                      .skip_blank = true});
  return family;
}

}  // namespace fernwick

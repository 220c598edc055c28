// The PIC16C84, 16F84, 16F84A and 16CR84, programmed as the tool always
// has: VDD first, the chip erase from the configuration word (1, 7, Begin
// Programming, the wait, 1, 7: the maker's erase for a code-protected chip,
// sent to every chip), then every location programmed with Begin
// Programming and waited, blank or not, and the configuration words
// compared in all 16 bits.
#include "families/midrange/midrange.h"

namespace fernwick {

const Family& f84_family() {
  static const MidrangeFamily family({.entry = Entry::kVddFirst,
                                      .erase = CHIP_ERASE_FROM_CONFIG_WORD,
                                      .program_command = CMD_BEGIN_PROGRAMMING,
                                      .whole_config_words = true});
  return family;
}

}  // namespace fernwick

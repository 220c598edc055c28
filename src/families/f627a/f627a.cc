// The PIC16F627A, 16F628A and 16F648A: VDD and VPP rising together, the bulk
// erases from the configuration space (so that the user IDs go too; each
// self-timed, no Begin Programming after it, the only way to lift
// protection), then Begin Programming, which programs without erasing, for
// every word that is not blank.
#include "families/midrange/midrange.h"

namespace fernwick {

const Family& f627a_family() {
  static const MidrangeFamily family({.entry = Entry::kTogether,
                                      .erase = BULK_ERASE_FROM_CONFIG_SPACE,
                                      .program_command = CMD_BEGIN_PROGRAMMING,
                                      .skip_blank = true});
  return family;
}

}  // namespace fernwick

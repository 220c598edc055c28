// The simulated PIC16F627A, 16F628A and 16F648A (and the 12F629 family,
// whose commands are the same):
//
//   0, 2, 3, 4, 5, 6  as on the 16x84 (families/f84/f84_chip.h)
//   8   Begin Programming: the cell ends as old AND latch (no erase)
//   9   Bulk Erase Program Memory: program memory and the configuration word
//       (so protection goes), the user IDs too with the address in
//       0x2000-0x200F, and the EEPROM too while it is protected
//  11   Bulk Erase Data Memory: the EEPROM, unless protected
//
// Every cycle ends by itself; 1, 7 and 24 do not exist.
#pragma once

#include "families/midrange/midrange_chip.h"

namespace fernwick {

class F627aChip : public MidrangeChip {
 public:
  Frame command(Chip& chip, unsigned code, uint16_t& read_value) override;
  void complete_cycle(Chip& chip) override;

 private:
  enum Kind { kWriteAnd, kBulkErase, kBulkEraseData };
};

}  // namespace fernwick

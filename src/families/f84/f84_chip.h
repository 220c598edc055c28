// The simulated PIC16x84 (and the 16F627/628, which kept its commands):
//
//   0  Load Configuration    2  Load Data for Program Memory
//   3  Load Data for Data Memory          4  Read Data from Program Memory
//   5  Read Data from Data Memory         6  Increment Address
//   8  Begin Erase/Programming: the cell is erased, then takes the latch
//  24  Begin Programming Only: the cell ends as old AND latch
//   9  right after a program load, a cycle that blanks unprotected program memory
//  11  right after a data load, a cycle that blanks the unprotected EEPROM
//   1, 7  the chip erase: 1 then 7 with the address at 0x2007, then 8 starts a
//         cycle that blanks everything, protected or not (the read-only ID and
//         bad= cells excepted); anywhere else or in another order they do
//         nothing, and 8 then programs as usual
//
// Every cycle ends by itself. Codes not listed are ignored.
#pragma once

#include "families/midrange/midrange_chip.h"

namespace fernwick {

class F84Chip : public MidrangeChip {
 public:
  Frame command(Chip& chip, unsigned code, uint16_t& read_value) override;
  void complete_cycle(Chip& chip) override;

 private:
  enum Kind { kWrite, kWriteAnd, kChipErase, kBulkProgram, kBulkData };
};

}  // namespace fernwick

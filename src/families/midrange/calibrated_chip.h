// What the simulated 16F88x, 16F684-family and 12F609-family chips share
// (ports/sim/chip_physics.h): a factory calibration word in the
// configuration space (the row's cell of role kCalibration: 0x2009 on the
// 16F88x, 0x2008 on the others), which a bulk erase takes only when the
// address counter points at it, and this command set:
//
//   0, 2, 3, 4, 5, 6  Load Configuration, the loads, the reads, Increment
//                     Address (3 and 5 only on a chip with EEPROM)
//   8   Begin Programming, internally timed, program only (the cell ends as
//       old AND latch), where the family has it
//  24   Begin Programming, externally timed: runs, the lines decoded
//  10   meanwhile, until End Programming completes it once its time is up
//       (ended before, its cells keep what they held); any other command
//       of the chip ends it unfinished
//   9   Bulk Erase Program Memory: program memory and the configuration
//       words (so protection goes); with the counter in the configuration
//       space the user IDs too, and with the counter at the calibration
//       word that word as well; the EEPROM too while it is protected
//  11   Bulk Erase Data Memory: the EEPROM, unless protected (a chip with
//       EEPROM)
//
// Everything else (the 16F88x's Row Erase 17, a Reset Address 22 that these
// chips lack) is no command: no frame follows. A cycle in program memory
// writes the aligned group of the chip's latches that holds the address,
// whichever of its words the cycle began on; the latches are blank again
// after each cycle, so a group loaded in part writes only what was loaded.
#pragma once

#include "families/midrange/midrange_chip.h"

namespace fernwick {

struct CalibratedChipFacts {
  int latches;            // program words one cycle writes
  bool internally_timed;  // has 8
  bool has_eeprom;        // has 3, 5 and 11
};

class CalibratedChip : public MidrangeChip {
 public:
  explicit CalibratedChip(const CalibratedChipFacts& facts)
      : MidrangeChip(facts.latches, true), facts_(facts) {}

  void new_chip(Chip& chip) override;
  bool factory_calibrated() const override { return true; }
  Frame command(Chip& chip, unsigned code, uint16_t& read_value) override;
  void complete_cycle(Chip& chip) override;

 private:
  enum Kind { kWriteAnd, kBulkErase, kBulkEraseData };
  bool knows(unsigned code) const;

  CalibratedChipFacts facts_;
};

}  // namespace fernwick

// The simulated PIC12F609, 12F615, 16F610 and 16F616
// (families/midrange/calibrated_chip.h): the calibration word at 0x2008, no
// EEPROM, programmed only with 24 ended by 10 (no source uses 8 on them,
// so here it is no command); one program latch, four on the 16F616.
#include <memory>
#include <string_view>

#include "families/midrange/calibrated_chip.h"

namespace fernwick {

std::unique_ptr<ChipPhysics> make_f609_chip(const Chip& chip) {
  const int latches = std::string_view(chip.row().name) == "16F616" ? 4 : 1;
  return std::make_unique<CalibratedChip>(
      CalibratedChipFacts{.latches = latches, .internally_timed = false, .has_eeprom = false});
}

}  // namespace fernwick

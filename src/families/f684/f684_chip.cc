// The simulated PIC16F631, 16F677, 16F685, 16F687, 16F689, 16F690, 12F683,
// 16F684 and 16F688 (families/midrange/calibrated_chip.h): the calibration
// word at 0x2008, four program latches, 8 internally timed, 24 ended by 10,
// the EEPROM.
#include <memory>

#include "families/midrange/calibrated_chip.h"

namespace fernwick {

std::unique_ptr<ChipPhysics> make_f684_chip() {
  return std::make_unique<CalibratedChip>(
      CalibratedChipFacts{.latches = 4, .internally_timed = true, .has_eeprom = true});
}

}  // namespace fernwick

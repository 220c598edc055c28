// The simulated PIC16F882, 16F883, 16F884, 16F886 and 16F887
// (families/midrange/calibrated_chip.h): CONFIG2 at 0x2008, the calibration
// word at 0x2009; eight program latches (the larger of the sources' two
// figures: a host that writes four a cycle, or one, still writes only what
// it loaded), 8 internally timed, 24 ended by 10, the EEPROM. No Reset
// Address: only leaving program mode takes the counter back to 0.
#include <memory>

#include "families/midrange/calibrated_chip.h"

namespace fernwick {

std::unique_ptr<ChipPhysics> make_f88x_chip() {
  return std::make_unique<CalibratedChip>(
      CalibratedChipFacts{.latches = 8, .internally_timed = true, .has_eeprom = true});
}

}  // namespace fernwick

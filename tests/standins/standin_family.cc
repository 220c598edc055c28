// The host's steps of a chip family, which a row points at, stand empty in
// the stand-ins' copy of the table: the chip in their socket never looks at
// the host's half of its row, and the device layer is not compiled in.
#include "device/family.h"

namespace fernwick {

const FamilyHooks OSCILLATOR_CALIBRATION = {};

}  // namespace fernwick

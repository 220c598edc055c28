// The one file that knows every family's simulated chip.
#include "ports/sim/chip_physics.h"

#include "families/f627a/f627a_chip.h"
#include "families/f84/f84_chip.h"
#include "ports/sim/chip.h"

namespace fernwick {

// Each defined in its family's folder.
std::unique_ptr<ChipPhysics> make_f629_chip();
std::unique_ptr<ChipPhysics> make_f818_chip();
std::unique_ptr<ChipPhysics> make_enhanced_chip(const ChipRow& row);
std::unique_ptr<ChipPhysics> make_f88x_chip();
std::unique_ptr<ChipPhysics> make_f684_chip();
std::unique_ptr<ChipPhysics> make_f609_chip(const Chip& chip);
std::unique_ptr<ChipPhysics> make_f87x_chip();
std::unique_ptr<ChipPhysics> make_f87xa_chip();

std::unique_ptr<ChipPhysics> make_chip_physics(const Chip& chip) {
  switch (chip.row().family) {
    case FamilyId::kF84:
    case FamilyId::kF627:  // the 16x84's commands
      return std::make_unique<F84Chip>();
    case FamilyId::kF627a:
      return std::make_unique<F627aChip>();
    case FamilyId::kF629:
      return make_f629_chip();
    case FamilyId::kF818:
      return make_f818_chip();
    case FamilyId::kEnhanced:
      return make_enhanced_chip(chip.row());
    case FamilyId::kF88x:
      return make_f88x_chip();
    case FamilyId::kF684:
      return make_f684_chip();
    case FamilyId::kF609:
      return make_f609_chip(chip);
    case FamilyId::kF87x:
      return make_f87x_chip();
    case FamilyId::kF87xa:
      return make_f87xa_chip();
  }
  return std::make_unique<F84Chip>();
}

}  // namespace fernwick

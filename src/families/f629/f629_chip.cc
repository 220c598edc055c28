// The simulated PIC12F629, 12F675, 16F630 and 16F676: the 16F62xA's commands
// (families/f627a/f627a_chip.h), and from the factory an oscillator
// calibration, a RETLW in the last program word, and a bandgap calibration
// in bits 13-12 of 0x2007 (the simulator's osccal= and bandgap=). A bulk
// erase destroys both.
#include <memory>

#include "families/f627a/f627a_chip.h"

namespace fernwick {

namespace {

constexpr uint16_t BANDGAP_BITS = 0x3000;
constexpr int BANDGAP_SHIFT = 12;

class F629Chip : public F627aChip {
 public:
  void new_chip(Chip& chip) override {
    memory_image& memory = chip.memory();
    const AddressMap& map = chip.row().map;
    memory.program_memory[map.program.words - 1] = chip.config().osccal;
    uint16_t& config = memory.config_memory[CONFIG_WORD_ADDRESS - map.config.device_base];
    config = static_cast<uint16_t>((BLANK_WORD & ~BANDGAP_BITS) |
                                   ((chip.config().bandgap << BANDGAP_SHIFT) & BANDGAP_BITS));
  }
  bool factory_calibrated() const override { return true; }
  bool factory_bandgap() const override { return true; }
};

}  // namespace

std::unique_ptr<ChipPhysics> make_f629_chip() {
  return std::make_unique<F629Chip>();
}

}  // namespace fernwick

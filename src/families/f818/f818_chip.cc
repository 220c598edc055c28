// The simulated PIC16F818, 16F819, 16F87 and 16F88:
//
//   0, 2, 3, 4, 5, 6  as on the 16x84 (families/f84/f84_chip.h)
//   8   Begin Erase/Programming, self-timed
//  24   Begin Programming Only: runs, the lines decoded meanwhile, until
//  23   End Programming, which completes it once its time is up (ended
//       before, its cells keep what they held); any other command of the
//       chip ends it unfinished
//  31   Chip Erase: everything but the device ID, protected or not, the
//       user IDs only with the address in the configuration space
//
// Four program latches: a load goes to the latch of its address's low two
// bits; in program memory a cycle writes the aligned group of four, and only
// when begun on its last word.
#include <memory>

#include "families/midrange/midrange_chip.h"

namespace fernwick {

namespace {

constexpr int LATCHES = 4;
constexpr uint32_t USER_ID_WORDS = 4;

class F818Chip : public MidrangeChip {
 public:
  F818Chip() : MidrangeChip(LATCHES) {}

  Frame command(Chip& chip, unsigned code, uint16_t& read_value) override {
    end_unfinished(chip, code);
    if (Frame frame; common_command(chip, code, read_value, frame)) return frame;
    switch (code) {
      case 0x08:
        begin(chip, kWrite, true);
        return Frame::kNone;
      case 0x17:
        chip.end_cycle();
        return Frame::kNone;
      case 0x18:
        begin(chip, kWriteAnd, true, true);
        return Frame::kNone;
      case 0x1F:
        begin(chip, kChipErase, false);
        return Frame::kNone;
      default:
        return Frame::kNone;
    }
  }

  void complete_cycle(Chip& chip) override {
    const Pending& p = pending();
    const uint32_t base = chip.row().map.config.device_base;
    switch (p.kind) {
      case kWrite:
      case kWriteAnd:
        write(chip, p, p.kind == kWriteAnd);
        return;
      case kChipErase:
        blank_program(chip);
        blank_data(chip);
        blank_config(chip, CONFIG_WORD_ADDRESS, chip.row().map.config.device_end());
        if (in_config_space(chip, p.address)) blank_config(chip, base, base + USER_ID_WORDS);
        return;
    }
  }

 private:
  enum Kind { kWrite, kWriteAnd, kChipErase };
};

}  // namespace

std::unique_ptr<ChipPhysics> make_f818_chip() {
  return std::make_unique<F818Chip>();
}

}  // namespace fernwick

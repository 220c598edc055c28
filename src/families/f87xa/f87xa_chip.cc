// The simulated PIC16F873A, 16F874A, 16F876A and 16F877A:
//
//   0, 2, 3, 4, 5, 6  as on the 16x84 (families/f84/f84_chip.h)
//   8   Begin Erase/Programming: its cells erased, then programmed;
//       self-timed, the row's data time
//  24   Begin Programming Only: its cells end as old AND latch; runs, the
//       lines decoded meanwhile, until
//  23   End Programming, which completes it once the row's program time is
//       up (ended before, its cells keep what they held); any other command
//       of the chip ends it unfinished
//  31   Chip Erase, self-timed, the row's erase time: with the address at
//       0x2000-0x2007, program memory, the EEPROM, the user IDs and the
//       configuration word, protected or not (the device ID and bad= cells
//       excepted). With the address elsewhere the maker's text says nothing;
//       the model takes the narrowest reading: unprotected program memory
//       only
//
// Codes not listed are ignored.
//
// Eight program latches. A Load Data for Program Memory (or the data of Load
// Configuration) goes into the latch of the address's low three bits, which
// keeps it until the next load there: a cycle leaves the latches as they
// are, and a mode entry too. What they hold at power-up is not pinned down;
// the model's 0x0000 fails a recipe that leaves one unloaded. In program
// memory a cycle writes the aligned block of eight from the eight latches,
// whatever the address's low three bits ("if the PC points to 003h, all
// eight locations 000h-007h are written"). In configuration space it writes
// the one word at the address, from its latch; in the EEPROM the byte of the
// data latch.
//
// Code protection: CP, bit 13, protects all of program memory; CPD, bit 8,
// the EEPROM: a protected area reads zeros and takes no cycle.
#include <memory>

#include "families/midrange/midrange_chip.h"

namespace fernwick {

namespace {

constexpr int LATCHES = 8;
constexpr uint32_t CONFIG_END = 0x2008;  // Chip Erase takes everything from below

class F87xaChip : public MidrangeChip {
 public:
  F87xaChip() : MidrangeChip(LATCHES, true, true) {}

  Frame command(Chip& chip, unsigned code, uint16_t& read_value) override {
    end_unfinished(chip, code);
    if (Frame frame; common_command(chip, code, read_value, frame)) return frame;
    switch (code) {
      case 0x08:
        begin_timed(chip, kWrite, chip.row().cycle.data_ms, false);
        return Frame::kNone;
      case 0x17:
        chip.end_cycle();
        return Frame::kNone;
      case 0x18:
        begin_timed(chip, kWriteAnd, chip.row().cycle.program_ms, true);
        return Frame::kNone;
      case 0x1F:
        begin_timed(chip, kChipErase, chip.row().cycle.erase_ms, false);
        return Frame::kNone;
      default:
        return Frame::kNone;
    }
  }

  void complete_cycle(Chip& chip) override {
    const Pending& p = pending();
    switch (p.kind) {
      case kWrite:
      case kWriteAnd:
        write(chip, p, p.kind == kWriteAnd);
        return;
      case kChipErase:
        if (p.address >= chip.row().map.config.device_base && p.address < CONFIG_END) {
          blank_program(chip);
          blank_data(chip);
          blank_config(chip, chip.row().map.config.device_base, chip.row().map.config.device_end());
        } else if (!chip.program_protected()) {
          blank_program(chip);
        }
        return;
    }
  }

 private:
  enum Kind { kWrite, kWriteAnd, kChipErase };
};

}  // namespace

std::unique_ptr<ChipPhysics> make_f87xa_chip() {
  return std::make_unique<F87xaChip>();
}

}  // namespace fernwick

// The simulated PIC16F873, 16F874, 16F876 and 16F877:
//
//   0, 2, 3, 4, 6  as on the 16x84 (families/f84/f84_chip.h)
//   5   Read Data from Data Memory (the EEPROM, below)
//   8   Begin Erase/Programming: the cell is erased, then takes the latch;
//       self-timed, the row's data time whatever the cell
//  24   Begin Programming Only: the cell ends as old AND latch; self-timed,
//       the row's program time
//   1, 7  the chip erase: 1 then 7 with the address at 0x2007, then 8 starts
//         a cycle of the row's erase time that blanks everything, protected
//         or not (the device ID and bad= cells excepted); anywhere else or in
//         another order they do nothing, and 8 then programs as usual
//
// Codes not listed are ignored. One program latch.
//
// The EEPROM decodes the counter's low bits, and (model) answers only with
// the counter at 0x2200 or above: one programmer reaches it there alone,
// every other midrange chip at any count, so the model takes both readings
// at once. Elsewhere a data read gives 0x3FFF and a data cycle writes
// nothing.
//
// Code protection: CP1:CP0 in bits 13-12 and again in 5-4 (a bit clear in
// either pair counts): 11 none, 10 the last 256 words, 01 the upper half, 00
// all of program memory. A protected word reads 0 and takes no cycle; the
// rest of program memory reads and programs as usual. CPD, bit 8, protects
// the EEPROM the same way.
#include <memory>

#include "families/midrange/midrange_chip.h"

namespace fernwick {

namespace {

constexpr uint32_t EEPROM_FROM = 0x2200;
constexpr uint32_t LAST_WORDS = 256;

class F87xChip : public MidrangeChip {
 public:
  Frame command(Chip& chip, unsigned code, uint16_t& read_value) override {
    const bool chip_erase = erase_sequence(code);
    // Partial protection guards part of program memory; the EEPROM answers
    // only from 0x2200 on.
    if (code == 0x04 && !in_config_space(chip, address())) {
      read_value = guarded(chip, address()) ? 0 : chip.memory().program_memory[index(chip)];
      return Frame::kRead;
    }
    if (code == 0x05 && address() < EEPROM_FROM) {
      read_value = 0x3FFF;
      return Frame::kRead;
    }
    if (Frame frame; common_command(chip, code, read_value, frame)) return frame;
    switch (code) {
      case 0x08:
        if (chip_erase) {
          begin_timed(chip, kChipErase, chip.row().cycle.erase_ms);
        } else {
          begin_timed(chip, kWrite, chip.row().cycle.data_ms);
        }
        return Frame::kNone;
      case 0x18:
        begin_timed(chip, kWriteAnd, chip.row().cycle.program_ms);
        return Frame::kNone;
      default:
        return Frame::kNone;
    }
  }

  void complete_cycle(Chip& chip) override {
    const Pending& p = pending();
    const AreaPlace& config = chip.row().map.config;
    switch (p.kind) {
      case kWrite:
      case kWriteAnd: {
        const bool and_only = p.kind == kWriteAnd;
        if (p.to_data) {
          if (p.address >= EEPROM_FROM) write(chip, p, and_only);
        } else if (in_config_space(chip, p.address)) {
          write(chip, p, and_only);
        } else if (!guarded(chip, p.address)) {
          const uint32_t i = p.address % static_cast<uint32_t>(chip.row().map.program.words);
          uint16_t* cell = &chip.memory().program_memory[i];
          chip.write_cell(cell, i, and_only ? (*cell & p.value) : p.value);
        }
        return;
      }
      case kChipErase:
        blank_program(chip);
        blank_config(chip, config.device_base, config.device_end());
        blank_data(chip);
        return;
    }
  }

 private:
  enum Kind { kWrite, kWriteAnd, kChipErase };

  uint32_t index(const Chip& chip) const {
    return address() % static_cast<uint32_t>(chip.row().map.program.words);
  }

  // Whether CP1:CP0 protect the program word at `address`.
  static bool guarded(const Chip& chip, uint32_t address) {
    const uint16_t config = chip.config_word();
    const unsigned cp = (config >> 12) & (config >> 4) & 3;
    const uint32_t words = static_cast<uint32_t>(chip.row().map.program.words);
    const uint32_t from = cp == 3 ? words : cp == 2 ? words - LAST_WORDS : cp == 1 ? words / 2 : 0;
    return address % words >= from;
  }
};

}  // namespace

std::unique_ptr<ChipPhysics> make_f87x_chip() {
  return std::make_unique<F87xChip>();
}

}  // namespace fernwick

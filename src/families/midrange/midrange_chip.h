// What the simulated midrange chips share, for the physics of each family
// (ports/sim/chip_physics.h): the address counter, the latches, the common
// commands (Load Configuration, the loads, the reads, Increment Address) and
// what a word's cycle writes. Each family's physics decides which code is
// which command and what its cycles and erases do. None of this is the
// tool's recipe (families/midrange/midrange.h); the two share no code.
//
// Address space, from the row's map: program space runs from 0 up to the
// configuration area's base and wraps within itself, the chip's words
// aliasing modulo their number; configuration space runs from that base for
// as many addresses again and wraps within itself, reading 0x3FFF beyond the
// chip's words. Load Configuration sets the counter to the base. The EEPROM
// decodes the low bits of the same counter. A configuration word reads 1 in
// the bits its cell does not give the user; the device ID is read-only.
//
// Code protection: a protected area reads as zeros and takes no cycle; the
// configuration area stays readable. Programming the configuration word can
// clear its protection bits but never set them again.
//
// A chip of several program latches loads each word into the latch of its
// address's low bits; in program memory a cycle writes all of them to their
// aligned group, only when begun on the group's last word, or (a chip whose
// cycle takes its group from the address's high bits) begun on any of its
// words. Every cycle leaves the latches blank then, unless the chip keeps
// them: they then hold what was last loaded into each, through cycles and
// mode entries, 0x0000 from power-up.
#pragma once

#include <cstdint>

#include "ports/sim/chip.h"
#include "ports/sim/chip_physics.h"

namespace fernwick {

class MidrangeChip : public ChipPhysics {
 public:
  static constexpr int MAX_LATCHES = 8;

  explicit MidrangeChip(int latches = 1, bool group_from_any_word = false,
                        bool latches_kept = false)
      : latches_(latches), any_word_(group_from_any_word), kept_(latches_kept) {
    MidrangeChip::reset();
  }

  void reset() override;
  void load(Chip& chip, uint16_t value) override;
  uint32_t address() const override { return address_; }

 protected:
  enum class Load { kNone, kProgram, kData };
  // What a cycle works on, taken when it begins.
  struct Pending {
    int kind = 0;  // the family's own
    bool to_data = false;
    uint32_t address = 0;
    uint16_t value = 0;
    uint16_t group[MAX_LATCHES] = {};
  };

  // The commands every midrange family has, framed as on the 16x84:
  //   0 Load Configuration (the counter to the configuration space), 2 Load
  //   Data for Program Memory, 3 Load Data for Data Memory, 4 Read Data
  //   from Program Memory, 5 Read Data from Data Memory, 6 Increment Address.
  // True when `code` is one of them, with the frame that follows in `frame`.
  bool common_command(const Chip& chip, unsigned code, uint16_t& read_value, Frame& frame);

  // A cycle of the family's `kind` begins: it takes the latches, and runs a
  // word's time (`word`: the row's program or data time by what was loaded
  // last) or an erase's.
  void begin(Chip& chip, int kind, bool word, bool until_end = false);
  // The same, for `ms` whatever was loaded.
  void begin_timed(Chip& chip, int kind, unsigned ms, bool until_end = false);
  // A word's cycle: the data latch into the EEPROM, or the program latch
  // into a program or configuration word (the group, on a chip of several
  // latches); `and_only`: the cell ends as old AND latch.
  void write(Chip& chip, const Pending& p, bool and_only);
  void blank_program(Chip& chip);
  void blank_data(Chip& chip);
  // The configuration words from device address `from` up to `to` (not
  // included), the read-only device ID excepted.
  void blank_config(Chip& chip, uint32_t from, uint32_t to);

  // The chip erase of the 16x84 and the 16F87x: 1 then 7 with the address at
  // 0x2007, then 8; any other command, or another address, starts it over.
  // Fed every command; true when `code` is the 8 that completes it.
  bool erase_sequence(unsigned code);

  // On a chip whose Begin Programming Only (24) runs until End Programming
  // (23): any other command of its set ends that cycle unfinished, its cells
  // keeping what they held.
  static void end_unfinished(Chip& chip, unsigned code);

  bool in_config_space(const Chip& chip, uint32_t address) const;
  Load last_load() const { return last_load_; }
  const Pending& pending() const { return pending_; }

 private:
  Frame read_program(const Chip& chip, uint16_t& value) const;
  Frame read_data(const Chip& chip, uint16_t& value) const;
  int latch_of(uint32_t address) const { return static_cast<int>(address) & (latches_ - 1); }
  void write_group(Chip& chip, const Pending& p, bool and_only);

  int latches_;
  bool any_word_;
  bool kept_;
  uint32_t address_ = 0;
  uint16_t program_latch_[MAX_LATCHES] = {};
  uint16_t data_latch_ = 0xFF;
  Load last_load_ = Load::kNone;
  Load frame_load_ = Load::kNone;  // what the load frame under way goes into
  int erase_step_ = 0;             // 1: command 1 at 0x2007, 2: then command 7
  Pending pending_;
};

}  // namespace fernwick

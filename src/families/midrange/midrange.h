// The recipe the tool has always used for the 14-bit midrange chips, as one
// Family that each such family fills with its own steps (MidrangeRecipe):
//
// - erase: the family's steps from a fresh mode entry;
// - program memory and the data EEPROM, each from a fresh mode entry: a word
//   is its load command and value, the family's program command, the row's
//   wait, the family's end command where its cycles need one, Increment
//   Address. Program words go an aligned group of `latches` at a time, each
//   loaded and followed by Increment Address, the cycle started on the
//   group's last word;
// - the configuration area with no new mode entry: Load Configuration, then
//   each word as above, read back once after its cycle, unused;
// - a family that skips blanks sends only the Increment Address for a word
//   (byte, group) that is blank after the erase, and never programs the
//   read-only device ID;
// - verify reads every location of an area from a fresh mode entry (Load
//   Configuration first for the configuration area).
//
// The read job's pass is the PIC16x84's: program memory (1024 reads), data
// EEPROM (64 reads, no new entry: the address counter has run through 1024
// increments, and every such chip's EEPROM decodes the low bits of that
// counter) and 0x2000-0x2007 after one Load Configuration. A larger chip then
// gets a second pass for the rest: a new entry, Increment Address up to word
// 1024, its further program words; the counter then stands at the chip's
// size, EEPROM location 0, so on past the 64 bytes read to its further EEPROM
// bytes; and its configuration words beyond 0x2007, if any.
#pragma once

#include <cstdint>
#include <span>

#include "families/family.h"

namespace fernwick {

// An end_command for cycles that end by themselves.
constexpr uint16_t NO_COMMAND = 0xFFFF;

// One step of an erase.
struct EraseStep {
  enum Kind : uint8_t {
    kCommand,            // send command `value`
    kLoadConfiguration,  // Load Configuration with data `value`
    kIncrement,          // `value` times Increment Address
    kWait,               // the row's erase wait
  };
  Kind kind;
  uint16_t value = 0;
};

// The erases the midrange families share, from a fresh mode entry:
// - the 16x84's chip erase from the configuration word: Load Configuration,
//   seven Increment Address to 0x2007, 1, 7, Begin Programming, the row's
//   erase wait, 1, 7 (the maker's erase for a code-protected chip);
// - the bulk erases from the configuration space (so the user IDs go too),
//   each self-timed and waited, no Begin Programming after them: 9, 11;
// - Chip Erase (31) from the configuration space, so that the user IDs go
//   too, self-timed and waited.
extern const std::span<const EraseStep> CHIP_ERASE_FROM_CONFIG_WORD;
extern const std::span<const EraseStep> BULK_ERASE_FROM_CONFIG_SPACE;
extern const std::span<const EraseStep> CHIP_ERASE_FROM_CONFIG_SPACE;

struct MidrangeRecipe {
  Entry entry;
  std::span<const EraseStep> erase;   // from a fresh mode entry
  uint16_t program_command;           // starts the cycle of a loaded word or byte
  uint16_t end_command = NO_COMMAND;  // sent after each cycle's wait
  int latches = 1;                    // program words loaded before one cycle
  bool skip_blank = false;            // after the erase: a blank word (byte, group) needs no cycle
  // Configuration words compared in all 16 bits (the seed's rows), not only
  // in the bits their cell gives the user.
  bool whole_config_words = false;
};

class MidrangeFamily : public Family {
 public:
  explicit constexpr MidrangeFamily(const MidrangeRecipe& recipe) : recipe_(recipe) {}

  const MidrangeRecipe& recipe() const { return recipe_; }

  Entry entry() const override { return recipe_.entry; }
  bool erase(Link& link, const ChipRow& row) const override;
  bool program_area(Link& link, const ChipRow& row, Area area, const uint16_t* words, int count,
                    JobEvents& events) const override;
  bool read_area(Link& link, const ChipRow& row, Area area, uint16_t* words,
                 int count) const override;
  bool read_chip(Link& link, const ChipRow& row, memory_image& image) const override;
  uint16_t verify_mask(const ChipRow& row, Area area, uint32_t address) const override;

 private:
  MidrangeRecipe recipe_;
};

}  // namespace fernwick

// The tool's recipe for the PIC16F873, 16F874, 16F876 and 16F877, and the
// part of it the 16F87xA keep (families/f87xa/):
//
// - VDD first; the 16x84's chip erase from the configuration word (1, 7,
//   Begin Erase/Programming, the wait, 1, 7), which takes everything,
//   protected or not;
// - program memory as the midrange chips have it (MidrangeFamily): a word a
//   cycle of Begin Programming Only (24), self-timed, the row's program wait;
//   a word blank after the erase gets no cycle;
// - the EEPROM, the user IDs and the configuration word one location a
//   cycle of Begin Erase/Programming (8), self-timed, the row's data wait;
//   a location blank after the erase gets no cycle, the device ID none;
// - the EEPROM reached with the address counter at `eeprom_at` + i for
//   location i. These chips' EEPROM decodes the low bits of the counter,
//   as on every midrange chip, so location i answers at i and at 0x2200 + i
//   alike; one programmer reaches it only at 0x2200 + i. The 16F87x row
//   takes 0x2200 (Load Configuration, then 512 Increment Address), right
//   under both readings; the 16F87xA, for which no source gives such a
//   counter, count from a fresh mode entry;
// - the read job's pass: program memory, the configuration area after Load
//   Configuration, then the EEPROM as above.
#pragma once

#include <cstdint>

#include "families/midrange/midrange.h"

namespace fernwick {

class F87xFamily : public MidrangeFamily {
 public:
  // `eeprom_at`: where the counter stands for EEPROM location 0, 0 or a
  // configuration space address.
  constexpr F87xFamily(const MidrangeRecipe& recipe, uint32_t eeprom_at)
      : MidrangeFamily(recipe), eeprom_at_(eeprom_at) {}

  bool program_area(Link& link, const ChipRow& row, Area area, const uint16_t* words, int count,
                    JobEvents& events) const override;
  bool read_area(Link& link, const ChipRow& row, Area area, uint16_t* words,
                 int count) const override;
  bool read_chip(Link& link, const ChipRow& row, memory_image& image) const override;

 private:
  // A fresh mode entry, the counter then at EEPROM location 0.
  bool to_eeprom(Link& link) const;

  uint32_t eeprom_at_;
};

}  // namespace fernwick

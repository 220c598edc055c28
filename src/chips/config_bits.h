// What the bits of a chip's configuration words mean, in the chip's own
// terms, as its maker's data (and gputils' headers, which name each
// setting) give them: the oscillator, the watchdog, the MCLR pin, code and
// data protection, low-voltage programming and the rest. A row of the chip
// table holds its words' fields (ChipRow::config_fields, chips.cc); a new
// row's author gives its chip's, and the test holds every row's fields
// against gputils' header of its chip.
//
// A field is a group of bits that together make one setting: the
// oscillator's FOSC2:FOSC0, the 16F628's CP1:CP0 (twice), one bit for the
// watchdog. Each value the chip knows is listed with its text; a value the
// list lacks (a code protection field neither all set nor all clear, as a
// file for another chip may leave it) is shown as its bits, so that nothing
// the word sets goes unsaid.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fernwick {

struct ConfigValue {
  uint16_t bits;     // the field's bits, in place in the word; 0xFFFF: all of them
  const char* text;  // "XT", "off"
};

struct ConfigField {
  const char* name;  // "oscillator", "watchdog"
  uint16_t mask;     // its bits in the word
  std::span<const ConfigValue> values;
  // A number rather than a setting (the 12F629's bandgap calibration): its
  // value shown, shifted down.
  bool number = false;
};

// The settings of one bit, on when it is set or when it is clear.
inline constexpr ConfigValue ON_WHEN_SET[] = {{0, "off"}, {0xFFFF, "on"}};
inline constexpr ConfigValue ON_WHEN_CLEAR[] = {{0, "on"}, {0xFFFF, "off"}};
constexpr ConfigField config_bit(const char* name, uint16_t mask, bool on_when_set) {
  return {name, mask, on_when_set ? ON_WHEN_SET : ON_WHEN_CLEAR};
}

// "oscillator LP, watchdog off, power-up timer on, code protection neither
// on nor off (bits 0x3F70 of 0x3FF0)".
std::string describe_config(std::span<const ConfigField> fields, uint16_t word);

// The value of `field` that `word` holds, or null when the field lists none.
const ConfigValue* config_value(const ConfigField& field, uint16_t word);

}  // namespace fernwick

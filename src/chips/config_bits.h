// What the bits of a chip's configuration words mean, in the chip's own
// terms, as its maker's data (and gputils' headers, which name each
// setting) give them: the oscillator, the watchdog, the MCLR pin, code and
// data protection, low-voltage programming and the rest. A row of the chip
// table points at its fields (ChipRow::config_fields); a new row's author
// adds its chip's fields here, and the test holds every row's fields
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
  uint16_t bits;     // the field's bits, in place in the word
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

// "oscillator LP, watchdog off, power-up timer on, code protection neither
// on nor off (bits 0x3F70 of 0x3FF0)".
std::string describe_config(std::span<const ConfigField> fields, uint16_t word);

// The value of `field` that `word` holds, or null when the field lists none.
const ConfigValue* config_value(const ConfigField& field, uint16_t word);

// The fields of each family's configuration word, named by the first chip
// that has them.
extern const std::span<const ConfigField> CONFIG_16C84;
extern const std::span<const ConfigField> CONFIG_16F84;  // 16F84, 16F84A
extern const std::span<const ConfigField> CONFIG_16CR84;
extern const std::span<const ConfigField> CONFIG_16F627;
extern const std::span<const ConfigField> CONFIG_16F628;
extern const std::span<const ConfigField> CONFIG_16F628A;  // 16F627A, 16F628A, 16F648A
extern const std::span<const ConfigField> CONFIG_12F629;   // 12F629, 12F675, 16F630, 16F676
extern const std::span<const ConfigField> CONFIG_16F818;
extern const std::span<const ConfigField> CONFIG_16F819;
extern const std::span<const ConfigField> CONFIG_16F88;    // 16F87, 16F88: 0x2007
extern const std::span<const ConfigField> CONFIG2_16F88;   // and 0x2008
extern const std::span<const ConfigField> CONFIG_16F873;   // 16F873, 16F874
extern const std::span<const ConfigField> CONFIG_16F876;   // 16F876, 16F877
extern const std::span<const ConfigField> CONFIG_16F873A;  // 16F873A, 16F874A
extern const std::span<const ConfigField> CONFIG_16F876A;  // 16F876A, 16F877A

}  // namespace fernwick

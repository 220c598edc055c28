/*
 * Renders a configuration word as text, field by field in the order given: a field's bits are
 * masked out, then matched to its listed values or printed as a number.
 */
#include "chips/config_bits.h"

#include <cstdio>

namespace fernwick {

namespace {

std::string hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// A zero mask gives 0 instead of looping forever. Mask 0x3000 gives 12, so 0x2000 in that field
// reads as 2.
unsigned shift_of(uint16_t mask) {
  unsigned shift = 0;
  while (mask != 0 && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

const ConfigValue* config_value(const ConfigField& field, uint16_t word) {
  const uint16_t bits = word & field.mask;
  for (const ConfigValue& value : field.values) {
    // Masking the listed bits too lets 0xFFFF mean "all set" for a field of any position or width.
    if ((value.bits & field.mask) == bits) return &value;
  }
  return nullptr;
}

std::string describe_config(std::span<const ConfigField> fields, uint16_t word) {
  std::string text;
  for (const ConfigField& field : fields) {
    if (!text.empty()) text += ", ";
    text += field.name;
    text += ' ';
    if (field.number) {
      text += std::to_string((word & field.mask) >> shift_of(field.mask));
    } else if (const ConfigValue* value = config_value(field, word)) {
      text += value->text;
    } else {
      // A value no setting of the chip has: as its bits.
      bool on_off = false;
      for (const ConfigValue& value : field.values) on_off |= std::string(value.text) == "off";
      text += std::string(on_off ? "neither on nor off" : "of no setting") + " (bits " +
              hex4(word & field.mask) + " of " + hex4(field.mask) + ")";
    }
  }
  return text;
}

}  // namespace fernwick

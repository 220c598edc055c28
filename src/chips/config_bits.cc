#include "chips/config_bits.h"

#include <cstdio>

namespace fernwick {

namespace {

std::string hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// Settings most fields share: a bit that is clear or set.
constexpr ConfigValue ON_WHEN_SET[] = {{0, "off"}, {0xFFFF, "on"}};
constexpr ConfigValue ON_WHEN_CLEAR[] = {{0, "on"}, {0xFFFF, "off"}};

// One bit: on when set (the watchdog), or when clear (the power-up timer).
// The value 0xFFFF stands for "every bit of the mask".
constexpr ConfigField bit(const char* name, uint16_t mask, bool on_when_set) {
  return {name, mask, on_when_set ? ON_WHEN_SET : ON_WHEN_CLEAR};
}

// The oscillators. FOSC1:FOSC0 in bits 1-0:
constexpr ConfigValue OSC_2BIT[] = {{0x0, "LP"}, {0x1, "XT"}, {0x2, "HS"}, {0x3, "RC"}};
// FOSC2 in bit 4, FOSC1:FOSC0 in bits 1-0 (16F62x, 16F62xA, 16F81x,
// 16F87/88); the external RC is "ER" on the 16F627/628.
constexpr ConfigValue OSC_628[] = {{0x00, "LP"},
                                   {0x01, "XT"},
                                   {0x02, "HS"},
                                   {0x03, "EC, RA6 I/O"},
                                   {0x10, "INTOSC, RA6 and RA7 I/O"},
                                   {0x11, "INTOSC, CLKOUT on RA6"},
                                   {0x12, "ER, RA6 I/O"},
                                   {0x13, "ER, CLKOUT on RA6"}};
constexpr ConfigValue OSC_628A[] = {{0x00, "LP"},
                                    {0x01, "XT"},
                                    {0x02, "HS"},
                                    {0x03, "EC, RA6 I/O"},
                                    {0x10, "INTOSC, RA6 and RA7 I/O"},
                                    {0x11, "INTOSC, CLKOUT on RA6"},
                                    {0x12, "RC, RA6 I/O"},
                                    {0x13, "RC, CLKOUT on RA6"}};
// FOSC2:FOSC0 in bits 2-0 (12F629 family); GP4/GP5 are RA4/RA5 on the
// 16F630/676.
constexpr ConfigValue OSC_629[] = {{0x0, "LP"},
                                   {0x1, "XT"},
                                   {0x2, "HS"},
                                   {0x3, "EC, GP4 I/O"},
                                   {0x4, "INTOSC, GP4 and GP5 I/O"},
                                   {0x5, "INTOSC, CLKOUT on GP4"},
                                   {0x6, "RC, GP4 I/O"},
                                   {0x7, "RC, CLKOUT on GP4"}};

constexpr ConfigValue MCLR[] = {{0, "off (an input pin, MCLR tied to VDD)"}, {0xFFFF, "on"}};

// Code protection of the 16F84, 16F84A: CP in bits 13-4, all clear for on.
constexpr ConfigValue CP_ALL_OR_NONE[] = {{0, "on"}, {0xFFFF, "off"}};
// The 16CR84's: bits 13-8 and 6-4 (bit 7 is its data protection).
// The 16F627's and 16F628's CP1:CP0 in bits 13-12, again in bits 11-10.
constexpr ConfigValue CP_627[] = {
    {0x0000, "on (0000h-03FFh)"}, {0x1400, "on (0200h-03FFh)"}, {0x2800, "off"}, {0x3C00, "off"}};
constexpr ConfigValue CP_628[] = {{0x0000, "on (0000h-07FFh)"},
                                  {0x1400, "on (0200h-07FFh)"},
                                  {0x2800, "on (0400h-07FFh)"},
                                  {0x3C00, "off"}};
// Flash write protection WRT1:WRT0 in bits 10-9 (the chip's own writes).
constexpr ConfigValue WRT_818[] = {
    {0x0200, "on (0000h-03FFh)"}, {0x0400, "on (0000h-01FFh)"}, {0x0600, "off"}};
constexpr ConfigValue WRT_819[] = {{0x0000, "on (0000h-05FFh)"},
                                   {0x0200, "on (0000h-03FFh)"},
                                   {0x0400, "on (0000h-01FFh)"},
                                   {0x0600, "off"}};
constexpr ConfigValue WRT_88[] = {{0x0000, "on (0000h-0FFFh)"},
                                  {0x0200, "on (0000h-07FFh)"},
                                  {0x0400, "on (0000h-00FFh)"},
                                  {0x0600, "off"}};
constexpr ConfigValue CCP_RB2[] = {{0, "RB3"}, {0xFFFF, "RB2"}};
constexpr ConfigValue CCP_RB0[] = {{0, "RB3"}, {0xFFFF, "RB0"}};

constexpr ConfigField F16C84[] = {
    {"oscillator", 0x0003, OSC_2BIT},
    bit("watchdog", 0x0004, true),
    bit("power-up timer", 0x0008, true),  // the 16C84's PWRTE: set for on
    bit("code protection", 0x0010, false),
};
constexpr ConfigField F16F84[] = {
    {"oscillator", 0x0003, OSC_2BIT},
    bit("watchdog", 0x0004, true),
    bit("power-up timer", 0x0008, false),
    {"code protection", 0x3FF0, CP_ALL_OR_NONE},
};
constexpr ConfigField F16CR84[] = {
    {"oscillator", 0x0003, OSC_2BIT},
    bit("watchdog", 0x0004, true),
    bit("power-up timer", 0x0008, false),
    bit("data protection", 0x0080, false),
    {"code protection", 0x3F70, CP_ALL_OR_NONE},
};
// What the 16F62x, 16F62xA, 16F81x and 16F87/88 share in bits 7-2.
#define F628_COMMON                                                                            \
  bit("watchdog", 0x0004, true), bit("power-up timer", 0x0008, false), {"MCLR", 0x0020, MCLR}, \
      bit("brown-out reset", 0x0040, true), bit("low-voltage programming", 0x0080, true),      \
      bit("data protection", 0x0100, false)
constexpr ConfigField F16F627[] = {
    {"oscillator", 0x0013, OSC_628}, F628_COMMON, {"code protection", 0x3C00, CP_627}};
constexpr ConfigField F16F628[] = {
    {"oscillator", 0x0013, OSC_628}, F628_COMMON, {"code protection", 0x3C00, CP_628}};
constexpr ConfigField F16F628A[] = {
    {"oscillator", 0x0013, OSC_628A}, F628_COMMON, bit("code protection", 0x2000, false)};
constexpr ConfigField F16F818[] = {{"oscillator", 0x0013, OSC_628A},
                                   F628_COMMON,
                                   {"flash write protection", 0x0600, WRT_818},
                                   bit("debugger", 0x0800, false),
                                   {"CCP1 on", 0x1000, CCP_RB2},
                                   bit("code protection", 0x2000, false)};
constexpr ConfigField F16F819[] = {{"oscillator", 0x0013, OSC_628A},
                                   F628_COMMON,
                                   {"flash write protection", 0x0600, WRT_819},
                                   bit("debugger", 0x0800, false),
                                   {"CCP1 on", 0x1000, CCP_RB2},
                                   bit("code protection", 0x2000, false)};
constexpr ConfigField F16F88[] = {{"oscillator", 0x0013, OSC_628A},
                                  F628_COMMON,
                                  {"flash write protection", 0x0600, WRT_88},
                                  bit("debugger", 0x0800, false),
                                  {"CCP1 on", 0x1000, CCP_RB0},
                                  bit("code protection", 0x2000, false)};
#undef F628_COMMON
// The 16F87x's CP1:CP0 in bits 13-12, again in bits 5-4: all, the upper
// half or the last 256 words.
constexpr ConfigValue CP_873[] = {{0x0000, "on (0000h-0FFFh)"},
                                  {0x1010, "on (0800h-0FFFh)"},
                                  {0x2020, "on (0F00h-0FFFh)"},
                                  {0x3030, "off"}};
constexpr ConfigValue CP_876[] = {{0x0000, "on (0000h-1FFFh)"},
                                  {0x1010, "on (1000h-1FFFh)"},
                                  {0x2020, "on (1F00h-1FFFh)"},
                                  {0x3030, "off"}};
// The 16F87xA's WRT1:WRT0, bits 10-9: the lower half, quarter or 256 words.
constexpr ConfigValue WRT_873A[] = {{0x0000, "on (0000h-07FFh)"},
                                    {0x0200, "on (0000h-03FFh)"},
                                    {0x0400, "on (0000h-00FFh)"},
                                    {0x0600, "off"}};
constexpr ConfigValue WRT_876A[] = {{0x0000, "on (0000h-0FFFh)"},
                                    {0x0200, "on (0000h-07FFh)"},
                                    {0x0400, "on (0000h-00FFh)"},
                                    {0x0600, "off"}};
// What the 16F87x and 16F87xA share in bits 8-0 and 11.
#define F877_COMMON                                                                        \
  {"oscillator", 0x0003, OSC_2BIT}, bit("watchdog", 0x0004, true),                         \
      bit("power-up timer", 0x0008, false), bit("brown-out reset", 0x0040, true),          \
      bit("low-voltage programming", 0x0080, true), bit("data protection", 0x0100, false), \
      bit("debugger", 0x0800, false)
// On the 16F87x bit 9 set lets the program write its unprotected flash.
constexpr ConfigField F16F873[] = {
    F877_COMMON, bit("flash self-write", 0x0200, true), {"code protection", 0x3030, CP_873}};
constexpr ConfigField F16F876[] = {
    F877_COMMON, bit("flash self-write", 0x0200, true), {"code protection", 0x3030, CP_876}};
constexpr ConfigField F16F873A[] = {F877_COMMON,
                                    {"flash write protection", 0x0600, WRT_873A},
                                    bit("code protection", 0x2000, false)};
constexpr ConfigField F16F876A[] = {F877_COMMON,
                                    {"flash write protection", 0x0600, WRT_876A},
                                    bit("code protection", 0x2000, false)};
#undef F877_COMMON
constexpr ConfigField F16F88_2[] = {
    bit("fail-safe clock monitor", 0x0001, true),
    bit("clock switchover", 0x0002, true),
};
constexpr ConfigField F12F629[] = {
    {"oscillator", 0x0007, OSC_629},       bit("watchdog", 0x0008, true),
    bit("power-up timer", 0x0010, false),  {"MCLR", 0x0020, MCLR},
    bit("brown-out reset", 0x0040, true),  bit("code protection", 0x0080, false),
    bit("data protection", 0x0100, false), {"bandgap calibration", 0x3000, {}, true},
};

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

const std::span<const ConfigField> CONFIG_16C84 = F16C84;
const std::span<const ConfigField> CONFIG_16F84 = F16F84;
const std::span<const ConfigField> CONFIG_16CR84 = F16CR84;
const std::span<const ConfigField> CONFIG_16F627 = F16F627;
const std::span<const ConfigField> CONFIG_16F628 = F16F628;
const std::span<const ConfigField> CONFIG_16F628A = F16F628A;
const std::span<const ConfigField> CONFIG_12F629 = F12F629;
const std::span<const ConfigField> CONFIG_16F818 = F16F818;
const std::span<const ConfigField> CONFIG_16F819 = F16F819;
const std::span<const ConfigField> CONFIG_16F88 = F16F88;
const std::span<const ConfigField> CONFIG_16F873 = F16F873;
const std::span<const ConfigField> CONFIG_16F876 = F16F876;
const std::span<const ConfigField> CONFIG_16F873A = F16F873A;
const std::span<const ConfigField> CONFIG_16F876A = F16F876A;
const std::span<const ConfigField> CONFIG2_16F88 = F16F88_2;

}  // namespace fernwick

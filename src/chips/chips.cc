#include "chips/chips.h"

#include <array>
#include <cctype>

namespace fernwick {

namespace {

// The cells of a midrange chip's configuration area: the user IDs, two
// reserved words, the device ID (or a third reserved word on a chip without
// one), the configuration word with the user's bits, and on the 16F87/88 the
// second configuration word at 0x2008 with its own.
template <size_t N>
constexpr std::array<ConfigCell, N> midrange_cells(bool has_id, uint16_t config_mask,
                                                   uint16_t config2_mask = 0) {
  std::array<ConfigCell, N> cells{};
  for (uint16_t i = 0; i < 6; ++i)
    cells[i] = {0x2000u + i, i < 4 ? CellRole::kUserId : CellRole::kReserved, 0x3FFF};
  cells[6] = {DEVICE_ID_ADDRESS, has_id ? CellRole::kDeviceId : CellRole::kReserved, 0x3FFF};
  cells[7] = {CONFIG_WORD_ADDRESS, CellRole::kConfig, config_mask};
  if constexpr (N > 8) cells[8] = {CONFIG2_ADDRESS, CellRole::kConfig, config2_mask};
  return cells;
}

constexpr auto CELLS_16X84 = midrange_cells<8>(false, 0x3FFF);
constexpr auto CELLS_16F84A = midrange_cells<8>(true, 0x3FFF);
constexpr auto CELLS_16F62X = midrange_cells<8>(true, 0x3DFF);
constexpr auto CELLS_16F62XA = midrange_cells<8>(true, 0x21FF);
// BG1:BG0 (bits 13-12, the factory's) and the user's bits 8-0; 11-9 read 1.
constexpr auto CELLS_12F629 = midrange_cells<8>(true, 0x31FF);
constexpr auto CELLS_16F81X = midrange_cells<8>(true, 0x3FFF);
// 0x2008: IESO, bit 1; FCMEN, bit 0.
constexpr auto CELLS_16F8X = midrange_cells<9>(true, 0x3FFF, 0x0003);
// Bit 10 unused.
constexpr auto CELLS_16F87X = midrange_cells<8>(true, 0x3BFF);
// Bits 12, 5 and 4 unimplemented.
constexpr auto CELLS_16F87XA = midrange_cells<8>(true, 0x2FCF);

// The chips with a factory calibration word in the configuration space:
// the user IDs, two reserved words, the device ID, CONFIG1 with the user's
// bits, on the 16F88x CONFIG2 at 0x2008, then the calibration word, which
// the read job's file carries and no erase the tool sends touches.
template <size_t N>
constexpr std::array<ConfigCell, N> calibrated_cells(uint16_t config_mask,
                                                     uint16_t config2_mask = 0) {
  std::array<ConfigCell, N> cells{};
  const auto ids = midrange_cells<8>(true, config_mask);
  for (size_t i = 0; i < 8; ++i) cells[i] = ids[i];
  if constexpr (N > 9) cells[8] = {CONFIG2_ADDRESS, CellRole::kConfig, config2_mask};
  cells[N - 1] = {0x2000u + static_cast<uint32_t>(N) - 1, CellRole::kCalibration, 0x3FFF};
  return cells;
}

// CONFIG1 0x3FFF; CONFIG2 BOR4V bit 8, WRT1:0 bits 10-9; calibration 0x2009.
constexpr auto CELLS_16F88X = calibrated_cells<10>(0x3FFF, 0x0700);
// The configuration word's 12 bits; calibration 0x2008.
constexpr auto CELLS_16F684 = calibrated_cells<9>(0x0FFF);
// The configuration word's 10 bits; calibration 0x2008.
constexpr auto CELLS_12F609 = calibrated_cells<9>(0x03FF);

// Internal oscillator (FOSC2:0, bits 2-0, = 10x) with MCLR off (MCLRE, bit
// 5, clear): the 12F629 family and the three calibrated families.
constexpr uint16_t RUNS_MASK_FOSC3 = 0x0026;
constexpr uint16_t RUNS_VALUE_FOSC3 = 0x0004;

// Internal oscillator (FOSC2:0, bits 4, 1, 0, = 10x) with MCLR off (MCLRE,
// bit 5, clear).
constexpr uint16_t RUNS_MASK_62X = 0x0032;
constexpr uint16_t RUNS_VALUE_62X = 0x0010;

// The configuration words' fields (chips/config_bits.h), by gputils' names
// of the settings. ----------------------------------------------------------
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

constexpr ConfigField CONFIG_16C84[] = {
    {"oscillator", 0x0003, OSC_2BIT},
    config_bit("watchdog", 0x0004, true),
    config_bit("power-up timer", 0x0008, true),  // the 16C84's PWRTE: set for on
    config_bit("code protection", 0x0010, false),
};
constexpr ConfigField CONFIG_16F84[] = {
    {"oscillator", 0x0003, OSC_2BIT},
    config_bit("watchdog", 0x0004, true),
    config_bit("power-up timer", 0x0008, false),
    {"code protection", 0x3FF0, CP_ALL_OR_NONE},
};
constexpr ConfigField CONFIG_16CR84[] = {
    {"oscillator", 0x0003, OSC_2BIT},
    config_bit("watchdog", 0x0004, true),
    config_bit("power-up timer", 0x0008, false),
    config_bit("data protection", 0x0080, false),
    {"code protection", 0x3F70, CP_ALL_OR_NONE},
};
// What the 16F62x, 16F62xA, 16F81x and 16F87/88 share in bits 7-2.
#define F628_COMMON                                                                  \
  config_bit("watchdog", 0x0004, true), config_bit("power-up timer", 0x0008, false), \
      {"MCLR", 0x0020, MCLR}, config_bit("brown-out reset", 0x0040, true),           \
      config_bit("low-voltage programming", 0x0080, true),                           \
      config_bit("data protection", 0x0100, false)
constexpr ConfigField CONFIG_16F627[] = {
    {"oscillator", 0x0013, OSC_628}, F628_COMMON, {"code protection", 0x3C00, CP_627}};
constexpr ConfigField CONFIG_16F628[] = {
    {"oscillator", 0x0013, OSC_628}, F628_COMMON, {"code protection", 0x3C00, CP_628}};
constexpr ConfigField CONFIG_16F628A[] = {
    {"oscillator", 0x0013, OSC_628A}, F628_COMMON, config_bit("code protection", 0x2000, false)};
constexpr ConfigField CONFIG_16F818[] = {{"oscillator", 0x0013, OSC_628A},
                                         F628_COMMON,
                                         {"flash write protection", 0x0600, WRT_818},
                                         config_bit("debugger", 0x0800, false),
                                         {"CCP1 on", 0x1000, CCP_RB2},
                                         config_bit("code protection", 0x2000, false)};
constexpr ConfigField CONFIG_16F819[] = {{"oscillator", 0x0013, OSC_628A},
                                         F628_COMMON,
                                         {"flash write protection", 0x0600, WRT_819},
                                         config_bit("debugger", 0x0800, false),
                                         {"CCP1 on", 0x1000, CCP_RB2},
                                         config_bit("code protection", 0x2000, false)};
constexpr ConfigField CONFIG_16F88[] = {{"oscillator", 0x0013, OSC_628A},
                                        F628_COMMON,
                                        {"flash write protection", 0x0600, WRT_88},
                                        config_bit("debugger", 0x0800, false),
                                        {"CCP1 on", 0x1000, CCP_RB0},
                                        config_bit("code protection", 0x2000, false)};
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
#define F877_COMMON                                                                             \
  {"oscillator", 0x0003, OSC_2BIT}, config_bit("watchdog", 0x0004, true),                       \
      config_bit("power-up timer", 0x0008, false), config_bit("brown-out reset", 0x0040, true), \
      config_bit("low-voltage programming", 0x0080, true),                                      \
      config_bit("data protection", 0x0100, false), config_bit("debugger", 0x0800, false)
// On the 16F87x bit 9 set lets the program write its unprotected flash.
constexpr ConfigField CONFIG_16F873[] = {
    F877_COMMON, config_bit("flash self-write", 0x0200, true), {"code protection", 0x3030, CP_873}};
constexpr ConfigField CONFIG_16F876[] = {
    F877_COMMON, config_bit("flash self-write", 0x0200, true), {"code protection", 0x3030, CP_876}};
constexpr ConfigField CONFIG_16F873A[] = {F877_COMMON,
                                          {"flash write protection", 0x0600, WRT_873A},
                                          config_bit("code protection", 0x2000, false)};
constexpr ConfigField CONFIG_16F876A[] = {F877_COMMON,
                                          {"flash write protection", 0x0600, WRT_876A},
                                          config_bit("code protection", 0x2000, false)};
#undef F877_COMMON
// FOSC2:FOSC0 in bits 2-0 of the 16F684, 16F88x and 12F609 families, the
// pins named by their oscillator functions (GP4/GP5 on the 8-pin chips,
// RA4/RA5 on the others).
constexpr ConfigValue OSC_684[] = {{0x0, "LP"},
                                   {0x1, "XT"},
                                   {0x2, "HS"},
                                   {0x3, "EC, I/O on OSC2"},
                                   {0x4, "INTOSC, I/O on OSC1 and OSC2"},
                                   {0x5, "INTOSC, CLKOUT on OSC2"},
                                   {0x6, "RC, I/O on OSC2"},
                                   {0x7, "RC, CLKOUT on OSC2"}};
// BOREN1:BOREN0, bits 9-8; the 12F609 family has no SBOREN.
constexpr ConfigValue BOR_684[] = {
    {0x0000, "off"}, {0x0100, "by SBOREN"}, {0x0200, "on, off in sleep"}, {0x0300, "on"}};
constexpr ConfigValue BOR_609[] = {{0x0000, "off"}, {0x0200, "on, off in sleep"}, {0x0300, "on"}};
// What the 16F684 and 16F88x families share in bits 11-0.
#define F684_COMMON                                                                               \
  {"oscillator", 0x0007, OSC_684}, config_bit("watchdog", 0x0008, true),                          \
      config_bit("power-up timer", 0x0010, false), {"MCLR", 0x0020, MCLR},                        \
      config_bit("code protection", 0x0040, false), config_bit("data protection", 0x0080, false), \
      {"brown-out reset", 0x0300, BOR_684}, config_bit("clock switchover", 0x0400, true),         \
      config_bit("fail-safe clock monitor", 0x0800, true)
constexpr ConfigField CONFIG_16F684[] = {F684_COMMON};
constexpr ConfigField CONFIG_16F88X[] = {F684_COMMON,
                                         config_bit("low-voltage programming", 0x1000, true),
                                         config_bit("debugger", 0x2000, false)};
#undef F684_COMMON
// The 16F88x's 0x2008: the brown-out level, and WRT1:WRT0 over the lower
// half, quarter or 256 words.
constexpr ConfigValue BOR4V[] = {{0, "2.1 V"}, {0xFFFF, "4.0 V"}};
constexpr ConfigValue WRT_88X[] = {{0x0000, "on (the lower half)"},
                                   {0x0200, "on (the lower quarter)"},
                                   {0x0400, "on (the first 256 words)"},
                                   {0x0600, "off"}};
constexpr ConfigField CONFIG2_16F88X[] = {{"brown-out reset at", 0x0100, BOR4V},
                                          {"flash write protection", 0x0600, WRT_88X}};
// The 12F609 family: the internal oscillator at 4 or 8 MHz, bit 7.
constexpr ConfigValue IOSC_SPEED[] = {{0, "4 MHz"}, {0xFFFF, "8 MHz"}};
constexpr ConfigField CONFIG_12F609[] = {{"oscillator", 0x0007, OSC_684},
                                         config_bit("watchdog", 0x0008, true),
                                         config_bit("power-up timer", 0x0010, false),
                                         {"MCLR", 0x0020, MCLR},
                                         config_bit("code protection", 0x0040, false),
                                         {"internal oscillator at", 0x0080, IOSC_SPEED},
                                         {"brown-out reset", 0x0300, BOR_609}};
// The enhanced midrange (16F1xxx): CONFIG1 and CONFIG2 at 0x8007-0x8008.
constexpr ConfigValue OSC_ENH[] = {{0x0, "LP"},     {0x1, "XT"},  {0x2, "HS"},  {0x3, "EXTRC"},
                                   {0x4, "INTOSC"}, {0x5, "ECL"}, {0x6, "ECM"}, {0x7, "ECH"}};
constexpr ConfigValue OSC_1501[] = {{0x0, "INTOSC"}, {0x1, "ECL"}, {0x2, "ECM"}, {0x3, "ECH"}};
// WDTE1:WDTE0, bits 4-3; BOREN1:BOREN0, bits 10-9.
constexpr ConfigValue WDT_ENH[] = {
    {0x00, "off"}, {0x08, "by SWDTEN"}, {0x10, "on, off in sleep"}, {0x18, "on"}};
constexpr ConfigValue BOR_ENH[] = {
    {0x000, "off"}, {0x200, "by SBOREN"}, {0x400, "on, off in sleep"}, {0x600, "on"}};
// CONFIG2: WRT1:WRT0, bits 1-0; the brown-out voltage, bit 10.
constexpr ConfigValue WRT_ENH[] = {
    {0x0, "on (all)"}, {0x1, "on (the lower half)"}, {0x2, "on (the boot block)"}, {0x3, "off"}};
constexpr ConfigValue BORV_ENH[] = {{0, "high"}, {0xFFFF, "low"}};
constexpr ConfigValue VCAP_193X[] = {
    {0x00, "on RA0"}, {0x10, "on RA5"}, {0x20, "on RA6"}, {0x30, "off"}};
constexpr ConfigValue CPUDIV_145X[] = {{0x00, "none"}, {0x10, "2"}, {0x20, "3"}, {0x30, "6"}};
constexpr ConfigValue USB_CLOCK[] = {{0, "24 MHz"}, {0xFFFF, "48 MHz"}};
constexpr ConfigValue PLL_TIMES[] = {{0, "4x"}, {0xFFFF, "3x"}};
#define ENH_LAST                                                             \
  {"brown-out reset", 0x0600, BOR_ENH}, config_bit("CLKOUT", 0x0800, false), \
      config_bit("clock switchover", 0x1000, true),                          \
      config_bit("fail-safe clock monitor", 0x2000, true)
constexpr ConfigField CONFIG_16F182X[] = {{"oscillator", 0x0007, OSC_ENH},
                                          {"watchdog", 0x0018, WDT_ENH},
                                          config_bit("power-up timer", 0x0020, false),
                                          {"MCLR", 0x0040, MCLR},
                                          config_bit("code protection", 0x0080, false),
                                          config_bit("data protection", 0x0100, false),
                                          ENH_LAST};
constexpr ConfigField CONFIG_16F1454[] = {{"oscillator", 0x0007, OSC_ENH},
                                          {"watchdog", 0x0018, WDT_ENH},
                                          config_bit("power-up timer", 0x0020, false),
                                          {"MCLR", 0x0040, MCLR},
                                          config_bit("code protection", 0x0080, false),
                                          ENH_LAST};
constexpr ConfigField CONFIG_12F1501[] = {{"oscillator", 0x0003, OSC_1501},
                                          {"watchdog", 0x0018, WDT_ENH},
                                          config_bit("power-up timer", 0x0020, false),
                                          {"MCLR", 0x0040, MCLR},
                                          config_bit("code protection", 0x0080, false),
                                          {"brown-out reset", 0x0600, BOR_ENH},
                                          config_bit("CLKOUT", 0x0800, false)};
#undef ENH_LAST
#define ENH2_TAIL                                     \
  config_bit("stack overflow reset", 0x0200, true), { \
    "brown-out voltage", 0x0400, BORV_ENH             \
  }
constexpr ConfigField CONFIG2_16F182X[] = {{"flash write protection", 0x0003, WRT_ENH},
                                           config_bit("4x PLL", 0x0100, true),
                                           ENH2_TAIL,
                                           config_bit("debugger", 0x1000, false),
                                           config_bit("low-voltage programming", 0x2000, true)};
constexpr ConfigField CONFIG2_16F193X[] = {{"flash write protection", 0x0003, WRT_ENH},
                                           {"VCAP", 0x0030, VCAP_193X},
                                           config_bit("4x PLL", 0x0100, true),
                                           ENH2_TAIL,
                                           config_bit("debugger", 0x1000, false),
                                           config_bit("low-voltage programming", 0x2000, true)};
constexpr ConfigField CONFIG2_16F1454[] = {{"flash write protection", 0x0003, WRT_ENH},
                                           {"CPU clock divided by", 0x0030, CPUDIV_145X},
                                           {"USB low-speed clock", 0x0040, USB_CLOCK},
                                           {"PLL multiplier", 0x0080, PLL_TIMES},
                                           config_bit("PLL", 0x0100, true),
                                           ENH2_TAIL,
                                           config_bit("low-power brown-out reset", 0x0800, false),
                                           config_bit("debugger", 0x1000, false),
                                           config_bit("low-voltage programming", 0x2000, true)};
constexpr ConfigField CONFIG2_12F1501[] = {{"flash write protection", 0x0003, WRT_ENH},
                                           ENH2_TAIL,
                                           config_bit("low-power brown-out reset", 0x0800, false),
                                           config_bit("low-voltage programming", 0x2000, true)};
constexpr ConfigField CONFIG2_16F1508[] = {{"flash write protection", 0x0003, WRT_ENH},
                                           ENH2_TAIL,
                                           config_bit("low-power brown-out reset", 0x0800, false),
                                           config_bit("debugger", 0x1000, false),
                                           config_bit("low-voltage programming", 0x2000, true)};
#undef ENH2_TAIL
constexpr ConfigField CONFIG2_16F88[] = {
    config_bit("fail-safe clock monitor", 0x0001, true),
    config_bit("clock switchover", 0x0002, true),
};
constexpr ConfigField CONFIG_12F629[] = {
    {"oscillator", 0x0007, OSC_629},
    config_bit("watchdog", 0x0008, true),
    config_bit("power-up timer", 0x0010, false),
    {"MCLR", 0x0020, MCLR},
    config_bit("brown-out reset", 0x0040, true),
    config_bit("code protection", 0x0080, false),
    config_bit("data protection", 0x0100, false),
    {"bandgap calibration", 0x3000, {}, true},
};

// ---------------------------------------------------------------------------

// The seed's chips: the chip erase waited 15 ms, every cycle 15 ms.
constexpr ChipRow row_16x84(const char* name, uint16_t id, std::span<const ConfigField> fields) {
  return {.name = name,
          .id = id,
          .family = FamilyId::kF84,
          .map = midrange_map(1024, 8, 64, id == NO_ID ? CELLS_16X84 : CELLS_16F84A),
          .program_protect = 0x0010,
          .data_protect = 0x0080,
          .cycle = {8, 8, 8},
          .runs_mask = 0,
          .runs_value = 0,
          .waits = {15, 15, 15},
          .config_fields = fields};
}

// Its erase-and-program cycle takes 5 + 8 ms: the chip erase and every
// cycle waited 13 ms.
constexpr ChipRow row_16f62x(const char* name, uint16_t id, int program_words,
                             std::span<const ConfigField> fields) {
  return {.name = name,
          .id = id,
          .family = FamilyId::kF627,
          .map = midrange_map(program_words, 8, 128, CELLS_16F62X),
          .program_protect = 0x3C00,  // CP1:CP0, bits 13-12, mirrored in 11-10
          .data_protect = 0x0100,
          .cycle = {13, 13, 5},
          .runs_mask = RUNS_MASK_62X,
          .runs_value = RUNS_VALUE_62X,
          .waits = {13, 13, 13},
          .config_fields = fields};
}

// TPROG 4 ms, TDPROG 6 ms, TERA 6 ms.
constexpr ChipRow row_16f62xa(const char* name, uint16_t id, int program_words, int data_bytes) {
  return {.name = name,
          .id = id,
          .family = FamilyId::kF627a,
          .map = midrange_map(program_words, 8, data_bytes, CELLS_16F62XA),
          .program_protect = 0x2000,
          .data_protect = 0x0100,
          .cycle = {4, 6, 6},
          .runs_mask = RUNS_MASK_62X,
          .runs_value = RUNS_VALUE_62X,
          .waits = {4, 6, 6},
          .config_fields = CONFIG_16F628A};
}

// Each leaves the factory with its oscillator calibration in word 0x3FF and
// its bandgap calibration in bits 13-12 of 0x2007, which their family keeps
// across the bulk erase (families/f629/).
constexpr ChipRow row_12f629(const char* name, uint16_t id) {
  return {.name = name,
          .id = id,
          .family = FamilyId::kF629,
          .map = midrange_map(1024, 8, 128, CELLS_12F629),
          .program_protect = 0x0080,  // CP
          .data_protect = 0x0100,     // CPD
          .cycle = {3, 6, 6},
          .runs_mask = RUNS_MASK_FOSC3,
          .runs_value = RUNS_VALUE_FOSC3,
          .waits = {3, 6, 6},
          .config_fields = CONFIG_12F629};
}

// 1 ms a cycle by the data sheets, 1.5 ms by one programmer: 2 ms, the port
// waiting whole ms. Chip Erase 8 ms on the 16F818/819, 10 ms on the 16F87/88.
constexpr ChipRow row_16f8x8(const char* name, uint16_t id, AddressMap map, unsigned erase_ms,
                             std::span<const ConfigField> fields,
                             std::span<const ConfigField> fields2 = {}) {
  return {.name = name,
          .id = id,
          .family = FamilyId::kF818,
          .map = map,
          .program_protect = 0x2000,  // CP, bit 13
          .data_protect = 0x0100,     // CPD, bit 8
          .cycle = {2, 2, erase_ms},
          .runs_mask = 0,
          .runs_value = 0,
          .waits = {2, 2, erase_ms},
          .config_fields = fields,
          .config2_fields = fields2};
}

// The enhanced midrange's configuration area, 0x8000-0x8008 in the file:
// the user IDs, a reserved word, the revision (on a chip whose device ID is
// a whole word, 0x30xx) or another reserved word, the device ID, CONFIG1 and
// CONFIG2 with the user's bits; then the factory's calibration words, which
// the file never carries.
constexpr std::array<ConfigCell, 11> enhanced_cells(bool whole_word_id, uint16_t config1_mask,
                                                    uint16_t config2_mask) {
  std::array<ConfigCell, 11> cells{};
  for (uint32_t i = 0; i < 4; ++i) cells[i] = {0x8000 + i, CellRole::kUserId, 0x3FFF};
  cells[4] = {0x8004, CellRole::kReserved, 0x3FFF};
  cells[5] = {0x8005, whole_word_id ? CellRole::kRevision : CellRole::kReserved, 0x3FFF};
  cells[6] = {0x8006, CellRole::kDeviceId, 0x3FFF};
  cells[7] = {0x8007, CellRole::kConfig, config1_mask};
  cells[8] = {0x8008, CellRole::kConfig, config2_mask};
  cells[9] = {0x8009, CellRole::kCalibration, 0x3FFF};
  cells[10] = {0x800A, CellRole::kCalibration, 0x3FFF};
  return cells;
}

constexpr auto CELLS_16F182X = enhanced_cells(false, 0x3FFF, 0x3703);  // and 12F1822/1840, 16F1847
constexpr auto CELLS_16F193X = enhanced_cells(false, 0x3FFF, 0x3733);
constexpr auto CELLS_16F1454 = enhanced_cells(true, 0x3EFF, 0x3FF3);  // and 16F1455
constexpr auto CELLS_16F1459 = enhanced_cells(true, 0x3EFF, 0x2FF3);
constexpr auto CELLS_12F1501 = enhanced_cells(false, 0x0EFB, 0x2E03);  // and 16F1503/1507
constexpr auto CELLS_16F1508 = enhanced_cells(false, 0x3EFF, 0x3E03);  // and 16F1509

// The enhanced midrange (16F1xxx), through the low-voltage key. CP is bit 7
// of CONFIG1, CPD bit 8 on a chip with EEPROM. The chip's times: a program
// row 2.5 ms (TPINT; one programmer waits 3 ms), a configuration word, user
// ID or EEPROM byte 5 ms, the bulk erases 5 ms (TERAB; one programmer waits
// 10 ms); the tool waits the longest: 3, 5 and 10 ms. On these rows
// `data_ms` is the configuration words' and user IDs' time as well.
// `latches`: where the sources give two sizes, the smaller.
constexpr ChipRow row_enhanced(const char* name, uint16_t id, int program_words, int data_bytes,
                               std::span<const ConfigCell> cells, int latches,
                               std::span<const ConfigField> fields,
                               std::span<const ConfigField> fields2) {
  return {.name = name,
          .id = id,
          .family = FamilyId::kEnhanced,
          .map = enhanced_map(program_words, 9, data_bytes, cells),
          .program_protect = 0x0080,
          .data_protect = static_cast<uint16_t>(data_bytes > 0 ? 0x0100 : 0),
          .cycle = {3, 5, 5},
          .runs_mask = 0,
          .runs_value = 0,
          .waits = {3, 5, 10},
          .latches = latches,
          .config_fields = fields,
          .config2_fields = fields2};
}

// CP bit 6, CPD bit 7. The waits are the longest any source gives: 3 ms a
// program word and a configuration word, 6 ms an EEPROM byte, the bulk
// erase 10 ms (one programmer's; the others 6 ms).
constexpr ChipRow row_16f88x(const char* name, uint16_t id, int program_words, int data_bytes) {
  return {.name = name,
          .id = id,
          .family = FamilyId::kF88x,
          .map = midrange_map(program_words, 10, data_bytes, CELLS_16F88X),
          .program_protect = 0x0040,
          .data_protect = 0x0080,
          .cycle = {3, 6, 6},
          .runs_mask = RUNS_MASK_FOSC3,
          .runs_value = RUNS_VALUE_FOSC3,
          .waits = {3, 6, 10},
          .config_fields = CONFIG_16F88X,
          .config2_fields = CONFIG2_16F88X};
}

// CP bit 6, CPD bit 7. 3 ms a word by one source, 4 by another; an EEPROM
// byte 6 or 8 ms; the bulk erase 6 ms, or 10 ms as one programmer waits.
constexpr ChipRow row_16f684(const char* name, uint16_t id, int program_words, int data_bytes) {
  return {.name = name,
          .id = id,
          .family = FamilyId::kF684,
          .map = midrange_map(program_words, 9, data_bytes, CELLS_16F684),
          .program_protect = 0x0040,
          .data_protect = 0x0080,
          .cycle = {3, 6, 6},
          .runs_mask = RUNS_MASK_FOSC3,
          .runs_value = RUNS_VALUE_FOSC3,
          .waits = {4, 8, 10},
          .config_fields = CONFIG_16F684};
}

// CP bit 6; no EEPROM. 3 ms a word (one programmer waits 4); the bulk erase
// 6 ms, 10 ms or, by one programmer's firmware, 20 ms.
constexpr ChipRow row_12f609(const char* name, uint16_t id, int program_words) {
  return {.name = name,
          .id = id,
          .family = FamilyId::kF609,
          .map = midrange_map(program_words, 9, 0, CELLS_12F609),
          .program_protect = 0x0040,
          .data_protect = 0,
          .cycle = {3, 3, 6},
          .runs_mask = RUNS_MASK_FOSC3,
          .runs_value = RUNS_VALUE_FOSC3,
          .waits = {4, 4, 20},
          .config_fields = CONFIG_12F609};
}

// Program memory a word a cycle with Begin Programming Only (24), 4 ms; the
// EEPROM, the user IDs and the configuration word with Begin
// Erase/Programming (8), 8 ms: the row's program and data times. The chip
// erase 10 ms. CP1:CP0, bits 13-12 and again 5-4, protect all of program
// memory, its upper half or its last 256 words.
constexpr ChipRow row_16f87x(const char* name, uint16_t id, int program_words, int data_bytes,
                             std::span<const ConfigField> fields) {
  return {.name = name,
          .id = id,
          .family = FamilyId::kF87x,
          .map = midrange_map(program_words, 8, data_bytes, CELLS_16F87X),
          .program_protect = 0x3030,
          .data_protect = 0x0100,  // CPD, bit 8
          .cycle = {4, 8, 10},
          .runs_mask = 0,
          .runs_value = 0,
          .waits = {4, 8, 10},
          .config_fields = fields};
}

// Program memory an aligned block of eight words a cycle of Begin
// Programming Only (24) and End Programming (23): 1.2 ms by one programmer,
// 2 ms in whole ms. The EEPROM, the user IDs and the configuration word with
// Begin Erase/Programming (8): 12 ms, the longest any source gives for any
// of them. Chip Erase 15 ms. CP, bit 13; WRT1:0 (bits 10-9) guard program
// memory only against the program's own writes.
constexpr ChipRow row_16f87xa(const char* name, uint16_t id, int program_words, int data_bytes,
                              std::span<const ConfigField> fields) {
  return {.name = name,
          .id = id,
          .family = FamilyId::kF87xa,
          .map = midrange_map(program_words, 8, data_bytes, CELLS_16F87XA),
          .program_protect = 0x2000,
          .data_protect = 0x0100,  // CPD, bit 8
          .cycle = {2, 12, 15},
          .runs_mask = 0,
          .runs_value = 0,
          .waits = {2, 12, 15},
          .config_fields = fields};
}

constexpr ChipRow CHIPS[] = {
    row_16x84("16C84", NO_ID, CONFIG_16C84),
    row_16x84("16F84", NO_ID, CONFIG_16F84),
    row_16x84("16F84A", 0x0560, CONFIG_16F84),
    row_16x84("16CR84", NO_ID, CONFIG_16CR84),
    row_16f62x("16F627", 0x07A0, 1024, CONFIG_16F627),
    row_16f62x("16F628", 0x07C0, 2048, CONFIG_16F628),
    row_16f62xa("16F627A", 0x1040, 1024, 128),
    row_16f62xa("16F628A", 0x1060, 2048, 128),
    row_16f62xa("16F648A", 0x1100, 4096, 256),
    row_12f629("12F629", 0x0F80),
    row_12f629("12F675", 0x0FC0),
    row_12f629("16F630", 0x10C0),
    row_12f629("16F676", 0x10E0),
    // The 16F818/819 and 16F87/88 (0x2008 the 87/88's second configuration word)
    row_16f8x8("16F818", 0x04C0, midrange_map(1024, 8, 128, CELLS_16F81X), 8, CONFIG_16F818),
    row_16f8x8("16F819", 0x04E0, midrange_map(2048, 8, 256, CELLS_16F81X), 8, CONFIG_16F819),
    row_16f8x8("16F87", 0x0720, midrange_map(4096, 9, 256, CELLS_16F8X), 10, CONFIG_16F88,
               CONFIG2_16F88),
    row_16f8x8("16F88", 0x0760, midrange_map(4096, 9, 256, CELLS_16F8X), 10, CONFIG_16F88,
               CONFIG2_16F88),
    row_16f88x("16F882", 0x2000, 2048, 128),
    row_16f88x("16F883", 0x2020, 4096, 256),
    row_16f88x("16F884", 0x2040, 4096, 256),
    row_16f88x("16F886", 0x2060, 8192, 256),
    row_16f88x("16F887", 0x2080, 8192, 256),
    row_16f684("16F631", 0x1420, 1024, 128),
    row_16f684("16F677", 0x1440, 2048, 256),
    row_16f684("16F685", 0x04A0, 4096, 256),
    row_16f684("16F687", 0x1320, 2048, 256),
    row_16f684("16F689", 0x1340, 4096, 256),
    row_16f684("16F690", 0x1400, 4096, 256),
    row_16f684("12F683", 0x0460, 2048, 256),
    row_16f684("16F684", 0x1080, 2048, 256),
    row_16f684("16F688", 0x1180, 4096, 256),
    row_12f609("12F609", 0x2240, 1024),
    row_12f609("12F615", 0x2180, 1024),
    row_12f609("16F610", 0x2260, 1024),
    row_12f609("16F616", 0x1240, 2048),
    row_16f87x("16F873", 0x0960, 4096, 128, CONFIG_16F873),
    row_16f87x("16F874", 0x0920, 4096, 128, CONFIG_16F873),
    row_16f87x("16F876", 0x09E0, 8192, 256, CONFIG_16F876),
    row_16f87x("16F877", 0x09A0, 8192, 256, CONFIG_16F876),
    row_16f87xa("16F873A", 0x0E40, 4096, 128, CONFIG_16F873A),
    row_16f87xa("16F874A", 0x0E60, 4096, 128, CONFIG_16F873A),
    row_16f87xa("16F876A", 0x0E00, 8192, 256, CONFIG_16F876A),
    row_16f87xa("16F877A", 0x0E20, 8192, 256, CONFIG_16F876A),
    // The enhanced midrange
    row_enhanced("12F1822", 0x2700, 2048, 256, CELLS_16F182X, 16, CONFIG_16F182X, CONFIG2_16F182X),
    row_enhanced("16F1823", 0x2720, 2048, 256, CELLS_16F182X, 16, CONFIG_16F182X, CONFIG2_16F182X),
    row_enhanced("16F1824", 0x2740, 4096, 256, CELLS_16F182X, 32, CONFIG_16F182X, CONFIG2_16F182X),
    row_enhanced("16F1825", 0x2760, 8192, 256, CELLS_16F182X, 32, CONFIG_16F182X, CONFIG2_16F182X),
    row_enhanced("16F1826", 0x2780, 2048, 256, CELLS_16F182X, 8, CONFIG_16F182X, CONFIG2_16F182X),
    row_enhanced("16F1827", 0x27A0, 4096, 256, CELLS_16F182X, 8, CONFIG_16F182X, CONFIG2_16F182X),
    row_enhanced("16F1828", 0x27C0, 4096, 256, CELLS_16F182X, 32, CONFIG_16F182X, CONFIG2_16F182X),
    row_enhanced("16F1829", 0x27E0, 8192, 256, CELLS_16F182X, 32, CONFIG_16F182X, CONFIG2_16F182X),
    // 0x1B80 by two sources and one's own comment; its #define says 0x1D80.
    // Latches 32 by one source, 16 by another.
    row_enhanced("12F1840", 0x1B80, 4096, 256, CELLS_16F182X, 16, CONFIG_16F182X, CONFIG2_16F182X),
    row_enhanced("16F1847", 0x1480, 8192, 256, CELLS_16F182X, 32, CONFIG_16F182X, CONFIG2_16F182X),
    // 0x2300 by two sources, 0x2320 by one.
    row_enhanced("16F1933", 0x2300, 4096, 256, CELLS_16F193X, 8, CONFIG_16F182X, CONFIG2_16F193X),
    row_enhanced("16F1934", 0x2340, 4096, 256, CELLS_16F193X, 8, CONFIG_16F182X, CONFIG2_16F193X),
    row_enhanced("16F1936", 0x2360, 8192, 256, CELLS_16F193X, 8, CONFIG_16F182X, CONFIG2_16F193X),
    row_enhanced("16F1937", 0x2380, 8192, 256, CELLS_16F193X, 8, CONFIG_16F182X, CONFIG2_16F193X),
    row_enhanced("16F1938", 0x23A0, 16384, 256, CELLS_16F193X, 8, CONFIG_16F182X, CONFIG2_16F193X),
    row_enhanced("16F1939", 0x23C0, 16384, 256, CELLS_16F193X, 8, CONFIG_16F182X, CONFIG2_16F193X),
    // The device ID is the whole word; the revision is at 0x8005.
    row_enhanced("16F1454", 0x3020, 8192, 0, CELLS_16F1454, 32, CONFIG_16F1454, CONFIG2_16F1454),
    row_enhanced("16F1455", 0x3021, 8192, 0, CELLS_16F1454, 32, CONFIG_16F1454, CONFIG2_16F1454),
    row_enhanced("16F1459", 0x3023, 8192, 0, CELLS_16F1459, 32, CONFIG_16F1454, CONFIG2_16F1454),
    // Latches 16 on the 16F1508/1509 by one source, 32 by another.
    row_enhanced("12F1501", 0x2CC0, 1024, 0, CELLS_12F1501, 16, CONFIG_12F1501, CONFIG2_12F1501),
    row_enhanced("16F1503", 0x2CE0, 2048, 0, CELLS_12F1501, 16, CONFIG_12F1501, CONFIG2_12F1501),
    row_enhanced("16F1507", 0x2D00, 2048, 0, CELLS_12F1501, 16, CONFIG_12F1501, CONFIG2_12F1501),
    row_enhanced("16F1508", 0x2D20, 4096, 0, CELLS_16F1508, 16, CONFIG_16F1454, CONFIG2_16F1508),
    row_enhanced("16F1509", 0x2D40, 8192, 0, CELLS_16F1508, 16, CONFIG_16F1454, CONFIG2_16F1508),
};

// Every map fits the image.
constexpr bool maps_fit() {
  for (const ChipRow& row : CHIPS) {
    if (row.map.program.words > MAX_PROGRAM_WORDS || row.map.config.words > MAX_CONFIG_WORDS ||
        row.map.data.words > MAX_DATA_BYTES)
      return false;
  }
  return true;
}
static_assert(maps_fit());

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::span<const ChipRow> chip_table() {
  return CHIPS;
}

const ChipRow& chip_without_id() {
  return CHIPS[1];
}

const ChipRow* chip_by_id(uint16_t word) {
  // A word with bits 13 and 12 set is a whole ID (the 16F145x's 0x30xx,
  // their revision elsewhere); every other names its chip in its top bits.
  const uint16_t id = is_whole_word_id(word) ? word : word & ID_MASK;
  for (const ChipRow& row : CHIPS) {
    if (row.has_id() && row.id == id) return &row;
  }
  return nullptr;
}

const ChipRow* chip_by_name(std::string_view name) {
  if (name.size() > 3 && same_name(name.substr(0, 3), "PIC")) name.remove_prefix(3);
  for (const ChipRow& row : CHIPS) {
    if (same_name(name, row.name)) return &row;
  }
  return nullptr;
}

ChipIdentity identify_chip(uint16_t id_word, const ChipRow* named) {
  ChipIdentity identity;
  identity.id_word = id_word;
  identity.by_id = chip_by_id(id_word);
  if (named) {
    identity.row = named;
    identity.named = true;
    identity.mismatch = identity.by_id != nullptr && identity.by_id != named;
  } else {
    identity.row = identity.by_id ? identity.by_id : &chip_without_id();
  }
  return identity;
}

std::string chip_names() {
  std::string names;
  for (const ChipRow& row : CHIPS) {
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

}  // namespace fernwick

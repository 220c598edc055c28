// The configuration fields of every chip against gputils' header of the
// chip: each setting the header names lies in one field and decodes to a
// value of it, the common settings to their own words, and no bit a setting
// clears is left out of the fields.
#include "chips/config_bits.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "chips/chips.h"
#include "support/gputils.h"

namespace fernwick {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

const ConfigField* field_named(std::span<const ConfigField> fields, const std::string& name) {
  for (const ConfigField& f : fields) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// Settings most headers name, and the field and value (its start) each is.
const struct {
  const char* setting;
  const char* field;
  const char* value;
} NAMED[] = {
    {"_WDT_OFF", "watchdog", "off"},
    {"_WDT_ON", "watchdog", "on"},
    {"_PWRTE_ON", "power-up timer", "on"},
    {"_PWRTE_OFF", "power-up timer", "off"},
    {"_CP_OFF", "code protection", "off"},
    {"_CP_ON", "code protection", "on"},
    {"_CP_ALL", "code protection", "on"},
    {"_CPD_ON", "data protection", "on"},
    {"_CPD_OFF", "data protection", "off"},
    {"_DP_ON", "data protection", "on"},
    {"_MCLRE_OFF", "MCLR", "off"},
    {"_MCLRE_ON", "MCLR", "on"},
    {"_BOREN_OFF", "brown-out reset", "off"},
    {"_BOREN_ON", "brown-out reset", "on"},
    {"_LVP_OFF", "low-voltage programming", "off"},
    {"_LVP_ON", "low-voltage programming", "on"},
    {"_DEBUG_ON", "debugger", "on"},
    {"_DEBUG_OFF", "debugger", "off"},
    {"_LP_OSC", "oscillator", "LP"},
    {"_XT_OSC", "oscillator", "XT"},
    {"_HS_OSC", "oscillator", "HS"},
    {"_INTRC_OSC_NOCLKOUT", "oscillator", "INTOSC, "},
    {"_INTOSC_OSC_NOCLKOUT", "oscillator", "INTOSC, "},
    {"_INTRC_IO", "oscillator", "INTOSC, "},
    {"_FCMEN_OFF", "fail-safe clock monitor", "off"},
    {"_IESO_ON", "clock switchover", "on"},
};

TEST(ConfigBits, EveryChipsFieldsAgreeWithGputils) {
  if (const std::string why = testing::missing_gputils(); !why.empty()) GTEST_SKIP() << why;
  size_t decoded = 0;
  for (const ChipRow& chip : chip_table()) {
    // A row without fields shows its words as numbers only.
    if (chip.config_fields.empty()) continue;
    ++decoded;
    SCOPED_TRACE(chip.name);
    const testing::HeaderSettings header = testing::header_settings(lower(chip.name));
    ASSERT_FALSE(header.first.empty());
    EXPECT_EQ(header.second.empty(), chip.config2_fields.empty());
    for (const auto& [settings, fields] : {std::pair{&header.first, chip.config_fields},
                                           std::pair{&header.second, chip.config2_fields}}) {
      uint16_t cleared = 0, covered = 0;
      for (const ConfigField& f : fields) {
        EXPECT_EQ(covered & f.mask, 0) << f.name << " overlaps another field";
        covered |= f.mask;
      }
      for (const auto& [name, value] : *settings) {
        SCOPED_TRACE(name);
        const uint16_t bits = static_cast<uint16_t>(~value & 0x3FFF);
        cleared |= bits;
        // One field holds what the setting clears, and knows the value.
        const ConfigField* holder = nullptr;
        for (const ConfigField& f : fields) {
          if (bits != 0 && (bits & ~f.mask) == 0) holder = &f;
        }
        if (bits == 0) continue;
        ASSERT_NE(holder, nullptr) << "no field holds bits " << std::hex << bits;
        if (!holder->number) {
          EXPECT_NE(config_value(*holder, value), nullptr) << holder->name;
        }
      }
      EXPECT_EQ(cleared, covered & cleared) << std::hex << cleared;
      // Every field but a number (the bandgap bits, no setting) is a setting.
      uint16_t settable = 0;
      for (const ConfigField& f : fields) settable |= f.number ? 0 : f.mask;
      EXPECT_EQ(settable & ~cleared, 0)
          << "bits no setting clears: " << std::hex << (settable & ~cleared);
    }
    for (const auto& n : NAMED) {
      for (const auto* settings : {&header.first, &header.second}) {
        const auto s = settings->find(n.setting);
        if (s == settings->end()) continue;
        SCOPED_TRACE(n.setting);
        const auto fields = settings == &header.first ? chip.config_fields : chip.config2_fields;
        const ConfigField* f = field_named(fields, n.field);
        ASSERT_NE(f, nullptr) << n.field;
        const ConfigValue* v = config_value(*f, s->second);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::string(v->text).rfind(n.value, 0), 0u) << v->text;
      }
    }
  }
  EXPECT_GE(decoded, 17u) << "the rows of the 16x84, 16F62x, 16F62xA, 12F629 and 16F81x families";
}

// The line as it reads, a value of no setting shown as its bits.
TEST(ConfigBits, TheWordInTheChipsOwnTerms) {
  const auto of = [](const char* name) { return chip_by_name(name)->config_fields; };
  const struct {
    std::span<const ConfigField> fields;
    uint16_t word;
    const char* text;
  } cases[] = {
      // A 16F628A program's 0x3F70 on a 16F84: LP, a code protection field
      // half set.
      {of("16F84"), 0x3F70,
       "oscillator LP, watchdog off, power-up timer on, code protection neither on nor off (bits "
       "0x3F70 of 0x3FF0)"},
      {of("16F84"), 0x3FF9, "oscillator XT, watchdog off, power-up timer off, code protection off"},
      {of("16F84"), 0x000A, "oscillator HS, watchdog off, power-up timer off, code protection on"},
      {of("16F628A"), 0x3F10,
       "oscillator INTOSC, RA6 and RA7 I/O, watchdog off, power-up timer on, MCLR off (an input "
       "pin, MCLR tied to VDD), brown-out reset off, low-voltage programming off, data protection "
       "off, code protection off"},
      {of("16F628"), 0x2BFF,
       "oscillator ER, CLKOUT on RA6, watchdog on, power-up timer off, MCLR on, brown-out reset "
       "on, "
       "low-voltage programming on, data protection off, code protection on (0400h-07FFh)"},
      {of("12F675"), 0x2184,
       "oscillator INTOSC, GP4 and GP5 I/O, watchdog off, power-up timer on, MCLR off (an input "
       "pin, MCLR tied to VDD), brown-out reset off, code protection off, data protection off, "
       "bandgap calibration 2"},
      {of("16F818"), 0x3FFF & ~0x0600,
       "oscillator RC, CLKOUT on RA6, watchdog on, power-up timer off, MCLR on, brown-out reset "
       "on, "
       "low-voltage programming on, data protection off, flash write protection neither on nor off "
       "(bits 0x0000 of 0x0600), debugger off, CCP1 on RB2, code protection off"},
      {chip_by_name("16F88")->config2_fields, 0x3FFC,
       "fail-safe clock monitor off, clock switchover off"},
      // _CP_HALF with HS, the watchdog and LVP off; then CP1:CP0's two
      // copies disagreeing; the 16F877A's lower half write-protected.
      {of("16F876"), 0x1F5A,
       "oscillator HS, watchdog off, power-up timer off, brown-out reset on, low-voltage "
       "programming off, data protection off, debugger off, flash self-write on, code protection "
       "on (1000h-1FFFh)"},
      {of("16F873"), 0x3FDF,
       "oscillator RC, watchdog on, power-up timer off, brown-out reset on, low-voltage "
       "programming on, data protection off, debugger off, flash self-write on, code protection "
       "neither on nor off (bits 0x3010 of 0x3030)"},
      {of("16F876A"), 0x39FF,
       "oscillator RC, watchdog on, power-up timer off, brown-out reset on, low-voltage "
       "programming on, data protection off, debugger off, flash write protection on "
       "(0000h-0FFFh), code protection off"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_config(c.fields, c.word), c.text);
}

}  // namespace
}  // namespace fernwick

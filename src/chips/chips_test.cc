// The table of chips against a source of its own: gputils' device data
// (the linker scripts' memory ranges and device ID cell, the headers'
// protection settings), so a wrong size or protection bit in a row fails
// here, not on both sides of the simulator. And the lookups.
#include "chips/chips.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/gputils.h"

namespace fernwick {
namespace {

using testing::GPUTILS;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a linker script says of the chip's memory.
struct Ranges {
  int program_words = 0;
  int data_bytes = 0;
  bool device_id = false;
};

// A number in hexadecimal digits only; -1 for anything else.
long hex_number(const std::string& digits) {
  if (digits.empty() || digits.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
    return -1;
  return std::stol(digits, nullptr, 16);
}

// The script's lines "CODEPAGE NAME=page0 START=0x0 END=0x3FF ...", for a
// chip whose configuration area begins at `config_base` (0x2000, or 0x8000
// on the 16F1xxx), its device ID at word 6 of it.
Ranges ranges(const std::string& script, uint32_t config_base) {
  Ranges r;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word, name;
    long start = -1, stop = -1;
    if (!(words >> word) || word != "CODEPAGE") continue;
    while (words >> word) {
      if (word.rfind("NAME=", 0) == 0) name = word.substr(5);
      if (word.rfind("START=0x", 0) == 0) start = hex_number(word.substr(8));
      if (word.rfind("END=0x", 0) == 0) stop = hex_number(word.substr(6));
    }
    if (name.empty() || start < 0 || stop < start) continue;
    if (start < static_cast<long>(config_base))
      r.program_words += static_cast<int>(stop - start + 1);
    if (name == "eedata") r.data_bytes = static_cast<int>(stop - start + 1);
    if (start == static_cast<long>(config_base) + 6) r.device_id = true;
  }
  return r;
}

bool protects(uint16_t config, uint16_t bits) {
  return (config & bits) != bits;
}

TEST(ChipTable, RowsAgreeWithGputils) {
  if (!std::ifstream(std::string(GPUTILS) + "/lkr/16f84_g.lkr"))
    GTEST_SKIP() << "gputils' device data is not installed (Debian package gputils)";
  for (const ChipRow& row : chip_table()) {
    SCOPED_TRACE(row.name);
    const std::string name = lower(row.name);
    const Ranges r =
        ranges(slurp(std::string(GPUTILS) + "/lkr/" + name + "_g.lkr"), row.map.config.device_base);
    EXPECT_EQ(r.program_words, row.map.program.words);
    EXPECT_EQ(r.data_bytes, row.map.data.words);
    EXPECT_EQ(r.device_id, row.has_id());
    std::map<std::string, uint16_t> s = testing::header_settings(name).all;
    ASSERT_TRUE(s.count("_CP_OFF"));
    EXPECT_FALSE(protects(s["_CP_OFF"], row.program_protect));
    const uint16_t cp_on = s.count("_CP_ON") ? s["_CP_ON"] : s["_CP_ALL"];
    EXPECT_TRUE(protects(cp_on, row.program_protect)) << std::hex << cp_on;
    // A second configuration word at 0x2008 (the 16F87/88 and 16F88x), or
    // CONFIG2 at 0x8008 (the 16F1xxx): word 8 of the configuration area.
    const ConfigCell* config2 = row.map.cell(row.map.config.device_base + 8);
    EXPECT_EQ(s.count("_CONFIG2") == 1, config2 != nullptr && config2->role == CellRole::kConfig);
    for (const char* data_on : {"_CPD_ON", "_DP_ON"}) {
      if (!s.count(data_on)) continue;
      EXPECT_TRUE(protects(s[data_on], row.data_protect)) << data_on;
      EXPECT_FALSE(protects(s[data_on], row.program_protect)) << data_on;
    }
  }
}

TEST(ChipTable, NamesAndIds) {
  EXPECT_EQ(chip_by_name("16f628a"), chip_by_name("PIC16F628A"));
  EXPECT_EQ(chip_by_name("pic16F628a")->id, 0x1060);
  EXPECT_EQ(chip_by_name("PIC"), nullptr);
  EXPECT_EQ(chip_by_name("16F628AX"), nullptr);
  EXPECT_EQ(chip_by_id(0x1067), chip_by_name("16F628A")) << "revision 7";
  EXPECT_EQ(chip_by_id(0x0561), chip_by_name("16F84A"));
  for (uint16_t none : {0x0000, 0x3FFF, 0x0020}) EXPECT_EQ(chip_by_id(none), nullptr) << none;

  const ChipRow* f628a = chip_by_name("16F628A");
  const ChipRow* f627a = chip_by_name("16F627A");
  const struct {
    uint16_t word;
    const ChipRow* named;
    const ChipRow* row;
    bool mismatch;
  } cases[] = {
      {0x1063, nullptr, f628a, false},               // found by its ID
      {0x3FFF, nullptr, &chip_without_id(), false},  // no ID: the 16x84
      {0x3FFF, f627a, f627a, false},                 // no ID: taken at its word
      {0x1063, f628a, f628a, false},
      {0x1063, f627a, f627a, true},  // the ID says otherwise
  };
  for (const auto& c : cases) {
    const ChipIdentity identity = identify_chip(c.word, c.named);
    EXPECT_EQ(identity.row, c.row) << std::hex << c.word;
    EXPECT_EQ(identity.mismatch, c.mismatch) << std::hex << c.word;
  }
}

}  // namespace
}  // namespace fernwick

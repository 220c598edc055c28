// The table of chips against a source of its own: gputils' device data
// (the linker scripts' memory ranges and device ID cell, the headers'
// protection settings), so a wrong size or protection bit in a row fails
// here, not on both sides of the simulator. And the lookups.
#include "chips/chips.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace fernwick {
namespace {

constexpr const char* GPUTILS = "/usr/share/gputils";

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

Ranges ranges(const std::string& script) {
  Ranges r;
  const std::regex page(R"(CODEPAGE\s+NAME=(\S+)\s+START=0x([0-9A-Fa-f]+)\s+END=0x([0-9A-Fa-f]+))");
  for (std::sregex_iterator m(script.begin(), script.end(), page), end; m != end; ++m) {
    const std::string name = (*m)[1];
    const unsigned start = std::stoul((*m)[2], nullptr, 16);
    const unsigned stop = std::stoul((*m)[3], nullptr, 16);
    if (start < 0x2000) r.program_words += static_cast<int>(stop - start + 1);
    if (name == "eedata") r.data_bytes = static_cast<int>(stop - start + 1);
    if (start == DEVICE_ID_ADDRESS) r.device_id = true;
  }
  return r;
}

// A header's __config settings by name.
std::map<std::string, uint16_t> settings(const std::string& header) {
  std::map<std::string, uint16_t> values;
  const std::regex line(R"((?:^|\n)(_\w+)\s+EQU\s+H'([0-9A-Fa-f]{4})')");
  for (std::sregex_iterator m(header.begin(), header.end(), line), end; m != end; ++m)
    values[(*m)[1]] = static_cast<uint16_t>(std::stoul((*m)[2], nullptr, 16));
  return values;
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
    const Ranges r = ranges(slurp(std::string(GPUTILS) + "/lkr/" + name + "_g.lkr"));
    EXPECT_EQ(r.program_words, row.map.program.words);
    EXPECT_EQ(r.data_bytes, row.map.data.words);
    EXPECT_EQ(r.device_id, row.has_id());
    std::map<std::string, uint16_t> s =
        settings(slurp(std::string(GPUTILS) + "/header/p" + name + ".inc"));
    ASSERT_TRUE(s.count("_CP_OFF"));
    EXPECT_FALSE(protects(s["_CP_OFF"], row.program_protect));
    const uint16_t cp_on = s.count("_CP_ON") ? s["_CP_ON"] : s["_CP_ALL"];
    EXPECT_TRUE(protects(cp_on, row.program_protect)) << std::hex << cp_on;
    // A second configuration word at 0x2008 (the 16F87/88).
    EXPECT_EQ(s.count("_CONFIG2") == 1, row.map.config.words == 9);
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

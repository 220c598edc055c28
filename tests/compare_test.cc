// Comparing a chip with its source with what users have: the srecord
// commands exactly as doc/usage.md gives them, on a chip programmed and read
// back by the real binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chips/chips.h"
#include "families/family.h"
#include "ports/sim/chip.h"
#include "support/run_tool.h"

namespace fernwick::testing {
namespace {

const std::string SOURCE_DIR = FERNWICK_SOURCE_DIR;
const std::string BLINK = SOURCE_DIR + "/examples/blink.hex";

// The shell block that follows `heading` in doc/usage.md.
std::string readme_block(const std::string& heading) {
  const std::string readme = read_file(SOURCE_DIR + "/doc/usage.md");
  const size_t at = readme.find(heading);
  if (at == std::string::npos) return "";
  const size_t begin = readme.find("```sh\n", at);
  const size_t end = readme.find("```\n", begin + 6);
  if (begin == std::string::npos || end == std::string::npos) return "";
  return readme.substr(begin + 6, end - begin - 6);
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// `file` with bytes changed, through python3-intelhex: "h[0x4200] ^= 1".
void write_variant(const std::string& file, const std::string& change) {
  ASSERT_EQ(shell("/usr/bin/python3 -c \"import intelhex\nh = intelhex.IntelHex('" + BLINK +
                  "')\n" + change + "\nh.write_hex_file('" + file + "')\""),
            0)
      << change;
}

TEST(CompareWithSource, TheReadmesSrecordCommandsTellAChipThatHoldsItsFile) {
  if (const std::string why = missing_program("srec_cmp", "srecord"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (const std::string why = missing_intelhex(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string block = readme_block("**Comparing a chip with its source.**");
  const std::string line = "B=examples/blink.hex";
  const size_t b = block.find(line);
  ASSERT_NE(b, std::string::npos) << "doc/usage.md's block sets " << line << ":\n" << block;
  ASSERT_NE(block.find("srec_cmp"), std::string::npos) << block;

  const std::vector<std::string> env = {"FERNWICK_LPT1=sim:" + dir.file("chip.hex")};
  ASSERT_EQ(run_tool({"/1", "-w", BLINK}, {.env = env, .input = "\ry"}).status, 0);
  ASSERT_EQ(run_tool({"/1", "-r", dir.file("readback.hex")}, {.env = env, .input = "\r"}).status,
            0);

  // Its commands, with B the file to compare the chip with.
  auto compare = [&](const std::string& source) {
    std::string script = block;
    script.replace(b, line.size(), "B='" + source + "'");
    write_file(dir.file("compare.sh"), script);
    std::string out;
    const int status = shell("cd '" + SOURCE_DIR + "' && D='" + dir.path() + "' bash '" +
                                 dir.file("compare.sh") + "' 2>&1",
                             &out);
    return std::make_pair(status, out);
  };
  const auto same = compare("examples/blink.hex");
  EXPECT_EQ(same.first, 0) << same.second;
  EXPECT_EQ(same.second, "The chip holds examples/blink.hex.\n");
  // What doc/usage.md warns of: the files as they are differ.
  EXPECT_NE(shell("srec_cmp " + BLINK + " -Intel " + dir.file("readback.hex") +
                  " -Intel >/dev/null 2>&1"),
            0);

  const struct {
    const char* what;
    const char* change;
    bool holds;
  } cases[] = {
      {"a data byte", "h[0x4200] ^= 0x01", false},
      {"the last data byte", "h[0x4210] ^= 0x80", false},
      {"bit 13 of a program word", "h[0x0003] ^= 0x20", false},
      {"bit 0 of a program word", "h[0x0000] ^= 0x01", false},
      {"the configuration word", "h[0x400E] ^= 0x01", false},
      {"an ID word", "h[0x4000] ^= 0x02", false},
      {"a program word the chip holds blank, set in the file", "h[0x0100] = 0x00\nh[0x0101] = 0x00",
       false},
      // Not on the chip: bits 14 and 15 of a word.
      {"bits 14 and 15 of a program word", "h[0x0001] |= 0xC0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string variant = dir.file("variant.hex");
    write_variant(variant, c.change);
    const auto result = compare(variant);
    EXPECT_EQ(result.first == 0, c.holds) << result.second;
  }
}

// fernwick-compare lists every word that differs, as the README says, each
// with what the file wants and what the chip holds, then the count.
TEST(CompareWithSource, TheCompareToolListsEveryWordThatDiffers) {
  if (const std::string why = missing_intelhex(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::vector<std::string> env = {"FERNWICK_LPT1=sim:" + dir.file("chip.hex")};
  ASSERT_EQ(run_tool({"/1", "-w", BLINK}, {.env = env, .input = "\ry"}).status, 0);
  ASSERT_EQ(run_tool({"/1", "-r", dir.file("readback.hex")}, {.env = env, .input = "\r"}).status,
            0);
  const std::string variant = dir.file("variant.hex");
  write_variant(variant, "h[0x0000] ^= 0x01\nh[0x4200] ^= 0x01");
  std::string out;
  const int status = shell("/usr/bin/python3 '" + SOURCE_DIR + "/tools/compare_hex.py' '" +
                               variant + "' '" + dir.file("readback.hex") + "'",
                           &out);
  EXPECT_EQ(status, 1);
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0].rfind("word 0000h: wanted ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("word 2100h: wanted ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "2 of 34 words differ");
  EXPECT_NE(
      read_file(SOURCE_DIR + "/README.md").find("the comparison lists\nevery word that differs"),
      std::string::npos);
}

std::string compare(const std::vector<std::string>& args, int* status) {
  std::string command = "/usr/bin/python3 '" + SOURCE_DIR + "/tools/compare_hex.py'";
  for (const std::string& a : args) command += " '" + a + "'";
  std::string out;
  *status = shell(command + " 2>&1", &out);
  return out;
}

// A 12F675 written with a gpasm program that has its own word at 0x3FF
// keeps its calibration there and in bits 13-12 of 0x2007: the compare
// takes the chip from the read-back's device ID and leaves out what the
// chip keeps, and still finds a word that differs.
TEST(CompareWithSource, TheChipsOwnCalibrationIsNoDifference) {
  for (const std::string& why : {missing_program("gpasm", "gputils"), missing_intelhex()}) {
    if (!why.empty()) GTEST_SKIP() << why;
  }
  TempDir dir;
  write_file(dir.file("p.asm"),
             "        processor 12f675\n        include <p12f675.inc>\n"
             "        __config _CP_OFF & _CPD_OFF & _BODEN_OFF & _MCLRE_ON & _WDT_OFF & "
             "_PWRTE_ON & _XT_OSC\n"
             "        org 0\n        goto 0\n        org 0x3FF\n        retlw 0x80\n"
             "        org 0x2100\n        de 1, 2, 3\n        end\n");
  ASSERT_EQ(shell("cd '" + dir.path() + "' && gpasm -a inhx8m -o p.hex p.asm >/dev/null"), 0);
  const std::vector<std::string> env = {"FERNWICK_LPT1=sim:" + dir.file("chip.hex") +
                                        ",chip=12F675"};
  ASSERT_EQ(run_tool({"/1", "-w", dir.file("p.hex")}, {.env = env, .input = "\ry"}).status, 0);
  ASSERT_EQ(run_tool({"/1", "-r", dir.file("back.hex")}, {.env = env, .input = "\r"}).status, 0);
  int status = -1;
  std::string out = compare({dir.file("p.hex"), dir.file("back.hex")}, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "Not compared, the PIC12F675's own: 03FFh (oscillator calibration), bits 13-12 of "
            "2007h (bandgap calibration).\nAll 6 words of " +
                dir.file("p.hex") + " are on the chip.\n");
  // Taken as a chip without calibration, the same files differ in 0x2007.
  out = compare({"--chip", "pic16f84", dir.file("p.hex"), dir.file("back.hex")}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "word 2007h: wanted 3FA1h, read 2FA1h\n1 of 6 words differ\n");
  // A word the chip does not hold is still found.
  write_file(dir.file("q.hex"), ":02000000012AD3\n:00000001FF\n");
  out = compare({dir.file("q.hex"), dir.file("back.hex")}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "word 0000h: wanted 2A01h, read 2800h\n1 of 1 words differ\n");
  out = compare({"--chip", "16F999", dir.file("q.hex"), dir.file("back.hex")}, &status);
  EXPECT_EQ(status, 2);
}

// The compare's own list of chips is the tool's table: the same chips, IDs,
// configuration bits compared and calibration kept.
TEST(CompareWithSource, TheComparesChipsAreTheTools) {
  int status = -1;
  const std::string out = compare({"--chips"}, &status);
  ASSERT_EQ(status, 0) << out;
  std::string want;
  for (const ChipRow& row : chip_table()) {
    char line[96];
    // The bits of each configuration word (0x2007 and 0x2008, or CONFIG1 and
    // CONFIG2 at 0x8007-0x8008) the verify compares of the user's.
    std::vector<std::string> config;
    for (const ConfigCell& cell : row.map.cells) {
      if (cell.role != CellRole::kConfig || !row.map.config.holds_device(cell.address)) continue;
      config.push_back(hex4(static_cast<uint16_t>(
          cell.mask & family_of(row).verify_mask(row, Area::kConfig, cell.address) & 0x3FFF)));
    }
    ASSERT_FALSE(config.empty()) << row.name;
    // The word the chip keeps as its own: a cell of the configuration area
    // (the 16F1xxx's lie beyond it, where no file reaches), or the 12F629
    // family's last program word.
    std::string calibration = "-";
    for (const ConfigCell& cell : row.map.cells)
      if (cell.role == CellRole::kCalibration && row.map.config.holds_device(cell.address))
        calibration = hex4(static_cast<uint16_t>(cell.address));
    ChipConfig chip;
    chip.row = &row;
    if (calibration == "-" && Chip(chip).factory_calibrated())
      calibration = hex4(static_cast<uint16_t>(row.map.program.words - 1));
    std::snprintf(line, sizeof line, "%s %s %s %s %s\n", row.name,
                  row.has_id() ? hex4(row.id).c_str() : "none", config[0].c_str(),
                  config.size() > 1 ? config[1].c_str() : "none", calibration.c_str());
    want += line;
  }
  EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace fernwick::testing

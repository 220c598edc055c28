// One chip of each calibrated family through the real binary on the
// simulated programmer: every write says the factory calibration it read
// before the erase in the one form all families share, and appends it with
// the date and the chip to the user's record (here under a temporary
// XDG_STATE_HOME); a chip of the same kind whose calibration reads lost is
// refused before the erase with the recorded values as the suggestion, and
// the suggested setting gives them back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/chip_bench.h"
#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

struct Family {
  const char* name;       // the chip, as chip= takes it
  const char* processor;  // gpasm's
  const char* named;      // FERNWICK_CHIP, or "" for the probe to find it
  const char* factory;    // the simulated chip's settings for its calibration
  const char* values;     // as the line and the record say them
  unsigned address;       // where the chip keeps its (first) calibration word
  unsigned word;          // and what it holds from the factory
  // A chip whose calibration reads lost: its settings, its values, the
  // setting the refusal suggests. Null for a family whose calibration no
  // job erases (the 16F1xxx), which is never refused for it.
  const char* lost;
  const char* lost_values;
  const char* setting;
};

const Family FAMILIES[] = {
    {"12F675", "12f675", "", ",osccal=3458,bandgap=1", "calibration 0x3458, bandgap 1", 0x3FF,
     0x3458, ",osccal=3FFF,bandgap=1", "calibration 0x3FFF, bandgap 1", "3458,bg=1"},
    {"16F886", "16f886", "", ",osccal=2C5A", "calibration 0x2009 = 0x2C5A", 0x2009, 0x2C5A,
     ",osccal=3FFF", "calibration 0x2009 = 0x3FFF", "2C5A"},
    {"16F684", "16f684", "", ",osccal=13C8", "calibration 0x2008 = 0x13C8", 0x2008, 0x13C8,
     ",osccal=3FFF", "calibration 0x2008 = 0x3FFF", "13C8"},
    {"12F615", "12f615", "", ",osccal=0B92", "calibration 0x2008 = 0x0B92", 0x2008, 0x0B92,
     ",osccal=3FFF", "calibration 0x2008 = 0x3FFF", "0B92"},
    {"16F1847", "16f1847", "16F1847", "", "calibration 0x8009 = 0x2A5C, 0x800A = 0x1D93", 0x8009,
     0x2A5C, nullptr, nullptr, nullptr},
};

// The record's date at the head of `line`, as "2027-01-04 21:05:09 UTC ".
bool dated(const std::string& line) {
  const std::string shape = "0000-00-00 00:00:00 UTC ";
  if (line.size() <= shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

class CalibrationLines : public ::testing::TestWithParam<Family> {
 protected:
  void SetUp() override {
    for (const std::string& why : {missing_program("gpasm", "gputils"), missing_intelhex()}) {
      if (!why.empty()) GTEST_SKIP() << why;
    }
  }

  ToolResult write(const std::string& hex, const std::string& settings,
                   const std::string& osccal = "") {
    const Family& f = GetParam();
    ToolOptions options = bench_options(BENCHES[0], dir_, f.name, {}, settings);
    options.input = "\ry";
    options.env.push_back(std::string("FERNWICK_CHIP=") + f.named);
    options.env.push_back("FERNWICK_OSCCAL=" + osccal);
    options.env.push_back("XDG_STATE_HOME=" + dir_.file("state"));
    return run_tool({"/1", "-w", hex}, options);
  }
  std::vector<std::string> record() {
    return lines_of(read_file(dir_.file("state/fernwick/calibration")));
  }
  // The word at `address` in the simulated chip's file.
  unsigned chip_word(unsigned address) {
    std::string out;
    shell("/usr/bin/python3 -c \"import intelhex\nh = intelhex.IntelHex('" + dir_.file("chip.hex") +
              "'); a = " + std::to_string(2 * address) + "\nprint(h[a] | h[a + 1] << 8)\"",
          &out);
    return out.empty() ? 0xFFFFFFFF : static_cast<unsigned>(std::stoul(out));
  }

  TempDir dir_;
};

TEST_P(CalibrationLines, SaidRecordedAndSuggested) {
  const Family& f = GetParam();
  const std::string hex =
      assemble(dir_.path(), "prog",
               "        processor " + std::string(f.processor) + "\n        include <p" +
                   f.processor + ".inc>\n        org 0\n        goto $\n        end\n");
  forget_chip(dir_);
  const ToolResult w = write(hex, f.factory);
  EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
  const std::string chip_line = w.err.substr(0, w.err.find('\n') + 1);
  EXPECT_EQ(without_configuration(w.err), chip_line + f.values + ": kept\n");
  EXPECT_EQ(w.status, 0);
  std::vector<std::string> lines = record();
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_TRUE(dated(lines[0])) << lines[0];
  EXPECT_EQ(lines[0].substr(24), "PIC" + std::string(f.name) + " " + f.values);
  const std::string date = lines[0].substr(0, 23);
  EXPECT_EQ(chip_word(f.address), f.word) << "kept";
  if (f.lost == nullptr) return;

  // Another chip of the kind, whose calibration is gone: refused before the
  // erase, the record's values suggested.
  forget_chip(dir_);
  ASSERT_EQ(write(hex, f.lost, "lost").status, 0);  // programmed, still without one
  const std::string before = read_file(dir_.file("chip.hex"));
  const ToolResult refused = write(hex, f.lost);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.out.find("Nothing was written.\n"), std::string::npos) << refused.out;
  EXPECT_EQ(refused.err, chip_line + f.lost_values + ": lost already\n" +
                             "The last calibration recorded for a PIC" + f.name + ", on " + date +
                             ": " + f.values + " (FERNWICK_OSCCAL=" + f.setting +
                             "), if it was this chip's.\n");
  EXPECT_EQ(read_file(dir_.file("chip.hex")), before) << "nothing erased";
  lines = record();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].substr(24), "PIC" + std::string(f.name) + " " + f.lost_values);

  const ToolResult given = write(hex, f.lost, f.setting);
  EXPECT_EQ(given.status, 0) << given.out << given.err;
  EXPECT_EQ(chip_word(f.address), f.word) << "given back";
}

INSTANTIATE_TEST_SUITE_P(Families, CalibrationLines, ::testing::ValuesIn(FAMILIES),
                         [](const ::testing::TestParamInfo<Family>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace fernwick::testing

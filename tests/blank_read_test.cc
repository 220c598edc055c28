// A read job that finds no device ID looks a second time, VDD and VPP
// rising together, on the simulated programmer and on ppdev through its
// stand-in: a chip that runs its program (internal oscillator, MCLR off),
// which the first look cannot stop, answers then and is read right. A read
// that still saw nothing but blank words says so on standard error, its
// standard output and status as ever; and the write job of such a file says,
// before the erase, that it holds only blank words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chip_bench.h"
#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

class BlankRead : public ::testing::TestWithParam<Bench> {
 protected:
  void SetUp() override {
    for (const std::string& why : {missing_program("gpasm", "gputils"), missing_test_hooks()}) {
      if (!why.empty()) GTEST_SKIP() << why;
    }
  }
  const Bench& bench() const { return GetParam(); }

  // A job on the bench with `chip` in the socket ("" for none).
  ToolResult run(const std::string& chip, std::vector<std::string> args, const std::string& keys,
                 std::vector<std::string> env = {}) {
    ToolOptions options = bench_options(bench(), dir_, chip.empty() ? "16F84" : chip);
    if (chip.empty()) {
      for (std::string& e : options.env) {
        if (e.rfind("FERNWICK_LPT1=sim:", 0) == 0) e += ",absent";
        if (e.rfind("PPDEV_STANDIN_CHIP=", 0) == 0) e = "PPDEV_STANDIN_CHIP=";
      }
    }
    options.env.push_back("FERNWICK_TEST_PORT_LOG=" + dir_.file("port.log"));
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.input = keys;
    return run_tool(args, options);
  }
  // How the run entered program mode, in order: "VDD first" (0x18, its
  // wait, 0x10) or "together" (0x08, its wait, 0x10).
  std::vector<std::string> entries() {
    const std::vector<std::string> log = lines_of(read_file(dir_.file("port.log")));
    std::vector<std::string> found;
    for (size_t i = 0; i + 2 < log.size(); ++i) {
      if (log[i + 1] != "W 10" || log[i + 2] != "P 10") continue;
      if (log[i] == "P 18") found.push_back("VDD first");
      if (log[i] == "P 08") found.push_back("together");
    }
    return found;
  }

  TempDir dir_;
};

TEST_P(BlankRead, EmptySocketIsSaidAndItsFileToo) {
  const std::string out = dir_.file("out.hex");
  const ToolResult r = run("", {"/1", "-r", out}, "\r");
  EXPECT_EQ(r.out, BANNER + PROMPT + READ_TEXT + RELEASE);
  EXPECT_EQ(without_configuration(r.err), NO_ID_LINE + BLANK_READ_LINE);
  EXPECT_EQ(r.status, 0);
  // The look at the ID, the second look, the read as a 16x84.
  EXPECT_EQ(entries(), (std::vector<std::string>{"VDD first", "together", "VDD first"}));
  EXPECT_EQ(read_file(out).size(), 6178u);
  // A chip the user names gets no second look.
  const ToolResult named = run("", {"/1", "-r", out}, "\r", {"FERNWICK_CHIP=16F84"});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(entries(), (std::vector<std::string>{"VDD first", "VDD first"}));

  const ToolResult w = run("16F84", {"/1", "-w", out}, "\ry");
  EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
  EXPECT_EQ(without_configuration(w.err), NO_ID_LINE + blank_file_line(out));
  EXPECT_EQ(w.status, 0);
}

// Each chip written once, named, so that it holds a program that runs;
// then read unnamed: its ID at the second look, its file as the chip's
// read job writes it, the words that were written in it.
TEST_P(BlankRead, ChipThatRunsItsProgramIsReadAtTheSecondLook) {
  struct Case {
    const char* chip;
    const char* processor;
    const char* config;
    std::string found;
    size_t file_bytes;
  } cases[] = {
      {"16F628A", "16f628a", "_INTOSC_OSC_NOCLKOUT & _MCLRE_OFF & _LVP_OFF & _WDT_OFF",
       "Chip: PIC16F628A, revision 0 (device ID 0x1060).\n", 12298},
      {"12F675", "12f675", "_INTRC_OSC_NOCLKOUT & _MCLRE_OFF & _WDT_OFF",
       "Chip: PIC12F675, revision 0 (device ID 0x0FC0).\n", 6538},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    forget_chip(dir_);
    const std::string hex =
        assemble(dir_.path(), c.chip,
                 "        processor " + std::string(c.processor) + "\n        include <p" +
                     c.processor + ".inc>\n        __config " + c.config +
                     "\n        org 0\n        goto $\n        end\n");
    ASSERT_EQ(
        run(c.chip, {"/1", "-w", hex}, "\ry", {"FERNWICK_CHIP=" + std::string(c.chip)}).status, 0);
    const std::string out = dir_.file("out.hex");
    const ToolResult r = run(c.chip, {"/1", "-r", out}, "\r");
    EXPECT_EQ(r.out, BANNER + PROMPT + READ_TEXT + RELEASE);
    EXPECT_EQ(without_configuration(r.err).substr(0, c.found.size()), c.found) << r.err;
    EXPECT_EQ(r.status, 0);
    // The look at the ID, the second look, then the family's own entries.
    const std::vector<std::string> entered = entries();
    ASSERT_GE(entered.size(), 3u);
    EXPECT_EQ(entered[0], "VDD first");
    EXPECT_EQ(entered[1], "together");
    EXPECT_EQ(read_file(out).size(), c.file_bytes);
    // The program's word, as written.
    const std::vector<std::string> lines = lines_of(read_file(out));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].substr(0, 13), ":100000000028") << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Benches, BlankRead, ::testing::ValuesIn(BENCHES),
                         [](const ::testing::TestParamInfo<Bench>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace fernwick::testing

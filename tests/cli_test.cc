// The command line and the early ends of a run, through the real binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

const std::string USAGE = "Incorrect usage. Run FERNWICK -h for help.\n";
const std::string HELP =
    "This program is intended for use with programmer for 16x8x PIC family.\n\n"
    "Run \"fernwick /<port> -<option> <file>\", where:\n"
    "<port>   is 1 for LPT1, 2 for LPT2, 3 for LPT3, 4 for LPT4;\n"
    "<option> is r for reading PIC memory, w for writing;\n"
    "<file>   is Intel hex-format file with program, data & configuration.\n\n"
    "WARNING: Pull PIC in & out only when appropriate message will appear!\n"
    "         Don't touch PIC when LED indicator is on!\n";

TEST(CommandLine, RulesTable) {
  TempDir dir;
  const std::string missing = dir.file("missing.hex");
  struct Case {
    std::vector<std::string> args;
    std::string out;  // after the banner
    int status;
  } cases[] = {
      {{}, USAGE, 2},
      {{"-h"}, HELP, 1},
      {{"-H"}, HELP, 1},
      {{"-help"}, USAGE, 2},
      {{"/h"}, USAGE, 2},
      {{"h"}, USAGE, 2},
      {{"-h", "x"}, USAGE, 2},
      {{"-h", "-r", "f"}, USAGE, 2},
      {{"/1", "-r"}, USAGE, 2},
      {{"/1", "-r", "f", "g"}, USAGE, 2},
      {{"/0", "-r", "f"}, USAGE, 2},
      {{"/5", "-r", "f"}, USAGE, 2},
      {{"/", "-r", "f"}, USAGE, 2},
      {{"1", "-r", "f"}, USAGE, 2},
      {{"", "-r", "f"}, USAGE, 2},
      {{"/1", "r", "f"}, USAGE, 2},
      {{"/1", "-x", "f"}, USAGE, 2},
      {{"/1", "-", "f"}, USAGE, 2},
      {{"/1", "", "f"}, USAGE, 2},
      // Accepted command lines get as far as the file: a missing input file.
      {{"/1", "-w", missing}, BEL + "Error: Cannot open input file!\n", 2},
      {{"/4", "-W", missing}, BEL + "Error: Cannot open input file!\n", 2},
      {{"/3abc", "-write", missing}, BEL + "Error: Cannot open input file!\n", 2},
      {{"/2", "-r", dir.file("no/such/folder.hex")}, BEL + "Error: Cannot open output file!\n", 2},
      {{"/1", "-R", dir.path()}, BEL + "Error: Cannot open output file!\n", 2},
      {{"/1", "-w", dir.path()}, BEL + "Error: Cannot open input file!\n", 2},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "] ";
    SCOPED_TRACE(joined);
    // A port that is never written: an open attempt would fail loudly.
    ToolResult r = run_tool(
        c.args, {.env = {"FERNWICK_LPT1=/nonexistent/lpt1", "FERNWICK_LPT2=/nonexistent/lpt2",
                         "FERNWICK_LPT4=/nonexistent/lpt4"}});
    EXPECT_EQ(r.out, BANNER + c.out);
    EXPECT_EQ(r.status, c.status);
  }
}

// Without a parallel port the run stops after opening the file, before the
// insertion prompt, and names the node, the reason and what to do.
TEST(CommandLine, NoParallelPort) {
  TempDir dir;
  const std::string out = dir.file("out.hex");
  ToolResult r = run_tool({"/1", "-r", out}, {.env = {"FERNWICK_LPT1=/dev/fernwick-no-such-node"}});
  EXPECT_EQ(r.status, 2);
  const std::string head =
      BANNER + BEL +
      "Error: Cannot open LPT1 (/dev/fernwick-no-such-node): No such file or directory!\n";
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  const std::string hint = r.out.substr(head.size());
  EXPECT_NE(hint.find("ppdev"), std::string::npos) << hint;
  EXPECT_NE(hint.find("sim:"), std::string::npos) << hint;
  EXPECT_EQ(hint.find('\a'), std::string::npos);
  EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 1) << hint;
  EXPECT_EQ(r.out.find("Pull PIC"), std::string::npos);
  EXPECT_FALSE(file_exists(out));

  // The default for LPT3 is /dev/parport2.
  TempDir dir2;
  write_file(dir2.file("in.hex"), ":00000001FF\n");
  r = run_tool({"/3", "-w", dir2.file("in.hex")}, {.env = {"FERNWICK_LPT3="}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.find(BEL + "Error: Cannot open LPT3 (/dev/parport2): "), BANNER.size()) << r.out;
}

}  // namespace
}  // namespace fernwick::testing

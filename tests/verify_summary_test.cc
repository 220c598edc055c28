// The verify summary on standard error at the end of a write job with
// mismatches, end to end on the simulated chip; standard output keeps the
// specified error lines.
#include <gtest/gtest.h>

#include <string>

#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

const std::string BLINK = std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex";

TEST(VerifySummary, CountsPerAreaTheFirstLocationsAndAnEmptySocket) {
  const std::string socket_question =
      "Every location read back blank (3FFFh, data FFh): is a chip in the socket, the right way "
      "round, and is the programmer powered?\n";
  const struct {
    const char* what;
    std::string sim_options;
    std::string summary_start;  // standard error
    std::string summary_end;
    std::string first_error;  // the first error line on standard output
    int status;
  } cases[] = {
      {"a clean write", "", "", "", "", 0},
      {"a cell that never takes a value", ",bad=4",
       "Verify: 1 of 1024 program words, 0 of 64 data bytes and 0 of 8 configuration words "
       "differ from the file.\n"
       "  0004h: written 0009h, read 3FFFh\n",
       "  0004h: written 0009h, read 3FFFh\n",
       "\n" + BEL + "Error! Word at address 4h bad (3FFFh).", 2},
      {"no chip in the socket", ",absent",
       "Verify: 20 of 1024 program words, 9 of 64 data bytes and 5 of 8 configuration words "
       "differ from the file.\n"
       "  0000h: written 2805h, read 3FFFh\n"
       "  0004h: written 0009h, read 3FFFh\n",
       "  and 26 more.\n" + socket_question, "\n" + BEL + "Error! Word at address 0h bad (3FFFh).",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const ToolResult r = run_tool(
        {"/1", "-w", BLINK},
        {.env = {"FERNWICK_LPT1=sim:" + dir.file("chip.hex") + c.sim_options}, .input = "\ry"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.rfind(RELEASE), r.out.size() - RELEASE.size()) << r.out;
    // The chip line comes first; after a verify error on a chip without an
    // ID, the hint to name the chip last.
    if (c.summary_start.empty()) {
      EXPECT_EQ(without_configuration(r.err), NO_ID_LINE);
      continue;
    }
    EXPECT_NE(r.out.find(c.first_error), std::string::npos) << r.out;
    const std::string start = NO_ID_LINE + c.summary_start, end = c.summary_end + NAMING_HINT;
    EXPECT_EQ(without_configuration(r.err).substr(0, start.size()), start) << r.err;
    ASSERT_GE(r.err.size(), end.size());
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
  }
}

// Each location is counted in the area it was compared in, and shown in
// that area's width: on a 16F1938 program words lie at 0x2000-0x3FFF, the
// configuration area at 0x8000 and the EEPROM at 0xF000.
TEST(VerifySummary, EachAreaCountsItsOwnLocationsOnAnyMap) {
  TempDir dir;
  // Program words 0, 0x2000 and 0x2100, user ID 0x8000, the configuration
  // words, EEPROM byte 0.
  write_file(dir.file("f1938.hex"),
             ":020000040000FA\n:020000000528D1\n:02400000341278\n:02420000452354\n"
             ":020000040001F9\n:020000000100FD\n:04000E00FF3FFF3F72\n:02E0000011000D\n"
             ":00000001FF\n");
  const ToolResult r = run_tool({"/1", "-w", dir.file("f1938.hex")},
                                {.env = {"FERNWICK_LPT1=sim:" + dir.file("chip.hex") +
                                             ",chip=16F1938,bad=2100,bad=8000,bad=F000",
                                         "FERNWICK_CHIP=16F1938"},
                                 .input = "\ry"});
  EXPECT_EQ(r.status, 2);
  const std::string summary =
      "Verify: 1 of 16384 program words, 1 of 256 data bytes and 1 of 8 configuration words "
      "differ from the file.\n"
      "  2100h: written 2345h, read 3FFFh\n"
      "  F000h: written 11h, read FFh\n"
      "  8000h: written 0001h, read 3FFFh\n";
  EXPECT_NE(r.err.find(summary), std::string::npos) << r.err;
}

}  // namespace
}  // namespace fernwick::testing

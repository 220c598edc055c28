// The lines on standard error that follow the file errors: the path, the
// system's reason and the next step; and, after a hex-file error, what a file
// that is no Intel HEX file looks like. Standard output stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

// Runs the built tool on unusable paths, files without permission, input that is not INHX8M and
// command lines without a job, and compares what it prints and its exit status with tables of
// expected texts. Each test fills its table, then loops over it with one run per row. The tests on
// files share a fixture that owns a temporary folder, and they point the tool at a simulated chip
// through FERNWICK_LPT1, so no programmer is needed. Expected messages are built from the same
// path strings that are passed to the tool, so a path must be spelled alike in both places.
const std::string BLINK_ASM = std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.asm";

// googletest builds a new fixture for each test, so the tests do not see each other's chip.hex or
// prepared files.
class FileErrorLines : public ::testing::Test {
 protected:
  // The permission test runs the tool as user nobody, who has to pass through this folder to reach
  // the files in it.
  FileErrorLines() { chmod(dir_.path().c_str(), 0755); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  TempDir dir_;
};

// This is the whole of standard output, with no prompt in it, so comparing for equality also
// proves that the run ended before it asked anything.
const std::string NO_INPUT = BANNER + BEL + "Error: Cannot open input file!\n";
const std::string NO_OUTPUT = BANNER + BEL + "Error: Cannot open output file!\n";

TEST_F(FileErrorLines, OpeningErrorsNameThePathTheReasonAndTheNextStep) {
  mkdir(file("folder").c_str(), 0755);
  const std::string D = dir_.path();
  // The -w job reads the named file and -r writes it, so the same missing folder or directory path
  // gives different advice under each. In the last row the path holds a real escape character,
  // while the expected text holds the four characters \x1b: a file name must not send control
  // codes to the terminal.
  const struct {
    const char* what;
    const char* job;
    std::string path;
    std::string out;
    std::string err;
  } cases[] = {
      {"no such input file", "-w", D + "/none.hex", NO_INPUT,
       "Cannot read " + D + "/none.hex: No such file or directory. Check the name (ls " + D +
           ").\n"},
      {"no such folder for the input", "-w", D + "/gone/a.hex", NO_INPUT,
       "Cannot read " + D + "/gone/a.hex: No such file or directory. The folder " + D +
           "/gone does not exist: check the path.\n"},
      {"a folder as input", "-w", D + "/folder", NO_INPUT,
       "Cannot read " + D + "/folder: Is a directory. It is a folder: name the hex file in it.\n"},
      {"no such folder for the output", "-r", D + "/gone/a.hex", NO_OUTPUT,
       "Cannot write " + D + "/gone/a.hex: No such file or directory. The folder " + D +
           "/gone does not exist: make it (mkdir -p " + D + "/gone) or choose another.\n"},
      {"a folder as output", "-r", D + "/folder", NO_OUTPUT,
       "Cannot write " + D + "/folder: Is a directory. It is a folder: name a file in it.\n"},
      {"a name shown escaped", "-w", D + "/a\x1b[2Jb", NO_INPUT,
       "Cannot read " + D + "/a\\x1b[2Jb: No such file or directory. Check the name (ls " + D +
           ").\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No input is supplied, because these runs are expected to end before the prompt.
    const ToolResult r =
        run_tool({"/1", c.job, c.path}, {.env = {"FERNWICK_LPT1=sim:" + file("chip.hex")}});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
  }
  // One check after the loop is enough, since all rows name the same chip file and a run that had
  // saved it would have left it here.
  EXPECT_FALSE(file_exists(file("chip.hex")));
}

TEST_F(FileErrorLines, NoPermissionSaysWhoMayNotDoWhat) {
  // Root is needed to run the tool as another user, and root itself would not be stopped by the
  // file modes set below.
  if (geteuid() != 0 || !nobody_can_run_the_tool()) {
    GTEST_SKIP() << "needs root, and a binary that user nobody can run";
  }
  const std::string D = dir_.path();
  // With mode 0755 and root as owner, nobody can enter the folder and see its files but cannot
  // make new ones in it.
  mkdir(file("closed").c_str(), 0755);
  write_file(file("closed/mine.hex"), ":00000001FF\n");
  // Mode 0600 shuts nobody out of both reading and writing, so this one file serves the input row
  // and the output row.
  chmod(file("closed/mine.hex").c_str(), 0600);
  // The chip file is readable and has valid content, which leaves the missing write permission as
  // the only reason to refuse it.
  write_file(file("closed/chip.hex"),
             read_file(std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex"));
  chmod(file("closed/chip.hex").c_str(), 0644);
  const std::string blink = std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex";
  const std::string chip_error = BANNER + BEL + "Error: Cannot open LPT1 (sim:";
  const struct {
    const char* what;
    const char* job;
    std::string path;
    std::string out;
    std::string err;
    // The last three rows leave this out, and the loop then uses chip.hex in the test's own
    // folder.
    std::string chip = "";  // the chip file, when not a fresh one
  } cases[] = {
      {"a chip file the user may not write", "-w", blink,
       chip_error + D + "/closed/chip.hex): Permission denied!\n",
       "Cannot write the chip file " + D +
           "/closed/chip.hex: Permission denied. The user may not "
           "write to it: ls -l " +
           D + "/closed/chip.hex shows who may; choose another name.\n",
       D + "/closed/chip.hex"},
      {"a new chip file in a folder the user may not write in", "-w", blink,
       chip_error + D + "/closed/new-chip.hex): Permission denied!\n",
       "Cannot write the chip file " + D +
           "/closed/new-chip.hex: Permission denied. The user may "
           "not make files in " +
           D + "/closed: choose another folder, such as the home folder.\n",
       D + "/closed/new-chip.hex"},
      {"an input file the user may not read", "-w", D + "/closed/mine.hex", NO_INPUT,
       "Cannot read " + D +
           "/closed/mine.hex: Permission denied. The user may not read it: ls -l " + D +
           "/closed/mine.hex shows who may.\n"},
      {"an output file the user may not write", "-r", D + "/closed/mine.hex", NO_OUTPUT,
       "Cannot write " + D +
           "/closed/mine.hex: Permission denied. The user may not write to it: "
           "ls -l " +
           D + "/closed/mine.hex shows who may; choose another name.\n"},
      {"a folder the user may not write in", "-r", D + "/closed/new.hex", NO_OUTPUT,
       "Cannot write " + D + "/closed/new.hex: Permission denied. The user may not make files in " +
           D + "/closed: choose another folder, such as the home folder.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string chip = c.chip.empty() ? file("chip.hex") : c.chip;
    const ToolResult r =
        run_tool({"/1", c.job, c.path}, {.env = {"FERNWICK_LPT1=sim:" + chip}, .user = NOBODY});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
  }
}

TEST_F(FileErrorLines, AFileThatIsNoIntelHexIsNamedForWhatItLooksLike) {
  if (const std::string why = missing_program("gpasm", "gputils"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  // gpasm runs inside the temporary folder so that whatever it writes beside the hex file lands
  // there too.
  ASSERT_EQ(shell("cd " + dir_.path() + " && gpasm -p p16f84 -a inhx16 -o inhx16.hex " + BLINK_ASM +
                  " >/dev/null"),
            0);
  // Valid as INHX16: count 02 means two words, 2800 and 2800, and 02+28+28 is 52 hex, whose two's
  // complement is AE. Read as INHX8M, the count covers only the bytes 28 00, and the next byte,
  // 28, is taken for the checksum where D6 would be right.
  write_file(file("two.hex"), ":0200000028002800AE\n:00000001FF\n");  // goto 0, goto 0
  write_file(file("empty.hex"), "");
  write_file(file("notes.txt"), "Blink an LED on RB0.\nTwo lines.\n");
  // The six data bytes fit INHX8M, but the sum is 06+28+28+28 = 7E hex, which calls for checksum
  // 82, not 83.
  write_file(file("bad.hex"), ":0600000000280028002883\n:00000001FF\n");
  const std::string asm_lines = std::to_string(lines_of(read_file(BLINK_ASM)).size() + 1);
  const struct {
    const char* what;
    std::string path;
    std::string error;  // on standard output, after the question
    std::string err;
  } cases[] = {
      {"assembler source", BLINK_ASM, "Unexpected EOF in line " + asm_lines + ".",
       BLINK_ASM +
           " is not an Intel HEX file: it looks like assembler source. Assemble it "
           "first: gpasm -a inhx8m " +
           BLINK_ASM + " makes the .hex file.\n"},
      {"an empty file", file("empty.hex"), "Unexpected EOF in line 1.",
       file("empty.hex") + " is empty: the write job needs an Intel HEX file (INHX8M), as gpasm "
                           "-a inhx8m makes it.\n"},
      {"a text file", file("notes.txt"), "Unexpected EOF in line 3.",
       file("notes.txt") + " is not an Intel HEX file: no line starts with ':'; it looks like "
                           "text.\n"},
      {"gpasm's INHX16", file("inhx16.hex"), "Parity violation in line 1.",
       file("inhx16.hex") + " is in INHX16 format (a count of words, each word high byte first), "
                            "not INHX8M: build it with gpasm -a inhx8m.\n"},
      {"INHX16 of an even count of words", file("two.hex"), "CheckSum mismatch in line 1.",
       file("two.hex") + " is in INHX16 format (a count of words, each word high byte first), "
                         "not INHX8M: build it with gpasm -a inhx8m.\n"},
      {"INHX8M with a bad checksum: the message says it all", file("bad.hex"),
       "CheckSum mismatch in line 1.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The return answers the prompt and the y answers the question. Unlike a file that cannot be
    // opened, bad content is reported only after both.
    const ToolResult r = run_tool(
        {"/1", "-w", c.path}, {.env = {"FERNWICK_LPT1=sim:" + file("chip.hex")}, .input = "\ry"});
    EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + BEL + "Hex-file error! " + c.error + "\n");
    // For bad.hex this demands an empty standard error: a wrong checksum in a file that otherwise
    // looks like INHX8M gets no extra line.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
    // The file was refused before the chip was powered: the simulator,
    // which saves a chip once it was powered, has saved none.
    EXPECT_FALSE(file_exists(file("chip.hex")));
  }
}

// The help and the usage message stay as they are on standard output; a
// line on standard error leads on to the settings of the other programmers.
TEST(CommandLinePointer, FollowsTheUsageMessageAndTheHelp) {
  const std::string USAGE_LINE =
      "See fernwick -h for the command line and man fernwick for the rest; a USB chip, GPIO lines "
      "or the simulated programmer are set in FERNWICK_LPT1 (ftdi:, gpio:CHIP,PINS or "
      "sim:FILE).\n";
  const std::string HELP_LINE =
      "-v compares a chip with a file (fernwick /1 -v prog.hex). A USB chip, GPIO lines or the "
      "simulated programmer take the place of a port through FERNWICK_LPT1 (ftdi:, "
      "gpio:CHIP,PINS or sim:FILE): see man fernwick.\n";
  // Only the end of standard output is compared here, but standard error in full. Note that --help
  // counts as incorrect usage with status 2, while -h and -H print the help and end with status 1.
  const struct {
    std::vector<std::string> args;
    std::string out_tail;  // the end of standard output
    std::string err;
    int status;
  } cases[] = {
      {{}, "Incorrect usage. Run FERNWICK -h for help.\n", USAGE_LINE, 2},
      {{"--help"}, "Incorrect usage. Run FERNWICK -h for help.\n", USAGE_LINE, 2},
      {{"/5", "-r", "f"}, "Incorrect usage. Run FERNWICK -h for help.\n", USAGE_LINE, 2},
      {{"-h"}, "         Don't touch PIC when LED indicator is on!\n", HELP_LINE, 1},
      {{"-H"}, "         Don't touch PIC when LED indicator is on!\n", HELP_LINE, 1},
  };
  for (const auto& c : cases) {
    // The first row has no arguments, so args[0] may be read only after the check for empty.
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
    const ToolResult r = run_tool(c.args);
    // Output shorter than the tail would make the unsigned subtraction below wrap round and substr
    // throw, so the test stops here instead.
    ASSERT_GE(r.out.size(), c.out_tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.out_tail.size()), c.out_tail);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
}  // namespace fernwick::testing

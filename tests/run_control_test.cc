// Every end of a run, as a transcript of the real binary on the simulated
// programmer: console bytes, exit status, the chip file and the port's last
// pattern (from the trace).
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/run_tool.h"
#include "support/texts.h"
#include "support/vcd.h"

namespace fernwick::testing {
namespace {

class RunControl : public ::testing::Test {
 protected:
  std::string chip() const { return dir_.file("chip.hex"); }
  std::string trace() const { return dir_.file("run.vcd"); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  ToolResult run(std::vector<std::string> args, ToolOptions options) {
    options.env.push_back("FERNWICK_LPT2=sim:" + chip());
    options.env.push_back("FERNWICK_TRACE=" + trace());
    return run_tool(args, options);
  }
  // The last pattern the run left on the port.
  unsigned last_pattern() {
    VcdTrace t = parse_vcd(read_file(trace()));
    EXPECT_TRUE(t.ok);
    return t.patterns.empty() ? 0 : t.patterns.back().second;
  }

  TempDir dir_;
};

TEST_F(RunControl, WriteJobEnds) {
  struct Case {
    const char* name;
    std::string hex;
    std::string keys;
    std::string out;  // after the banner
    int status;
    unsigned last_pattern;
    bool chip_written;
  } cases[] = {
      {"refused with n", ":00000001FF\n", "\rn", PROMPT + QUESTION + "Operation aborted.\n", 2,
       0x08, false},
      {"refused with ENTER", ":00000001FF\n", "\r\r", PROMPT + QUESTION + "Operation aborted.\n", 2,
       0x08, false},
      // CR LF is one ENTER, so the answer is the n after it.
      {"CR LF is one key", ":00000001FF\n", "\r\nn", PROMPT + QUESTION + "Operation aborted.\n", 2,
       0x08, false},
      {"end of input at the prompt", ":00000001FF\n", "", PROMPT + "Operation aborted.\n", 2, 0x08,
       false},
      {"end of input at the question", ":00000001FF\n", "x\n",
       PROMPT + QUESTION + "Operation aborted.\n", 2, 0x08, false},
      // The file is read before the chip is powered: a file that gives
      // nothing to write ends the run with the chip never powered (the
      // simulator saves a chip only once it was).
      {"empty hex file", ":00000001FF\n", "\ry",
       PROMPT + QUESTION + BEL + "Hex-file empty! Nothing to do.\n", 2, 0x08, false},
      {"hex-file error", ":020000000000FF\n", "\ry",
       PROMPT + QUESTION + BEL + "Hex-file error! CheckSum mismatch in line 1.\n", 2, 0x08, false},
      {"record that places nothing", ":0000000000\n:00000001FF\n", "\nY",
       PROMPT + QUESTION + WRITE_TEXT + RELEASE, 0, 0x00, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(chip().c_str());
    write_file(file("in.hex"), c.hex);
    ToolResult r = run({"/2", "-w", file("in.hex")}, {.input = c.keys});
    EXPECT_EQ(r.out, BANNER + c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(last_pattern(), c.last_pattern);
    EXPECT_EQ(file_exists(chip()), c.chip_written);
    EXPECT_EQ(read_file(file("in.hex")), c.hex);
  }
}

TEST_F(RunControl, InsertionPromptSwallowsOtherKeys) {
  write_file(file("in.hex"), ":00000001FF\n");
  // Ctrl+C, Ctrl+Z, letters and an escape byte at the prompt are dropped.
  ToolResult r = run({"/2", "-w", file("in.hex")}, {.input = "\x03\x1a"
                                                             "ab\x1b\rn"});
  EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + "Operation aborted.\n");
  EXPECT_EQ(r.status, 2);
}

TEST_F(RunControl, BreakAndTerminationAtThePrompt) {
  struct Case {
    int signal;
    std::string tail;
    int status;
  } cases[] = {
      {SIGINT, BREAK + RELEASE, 0},
      {SIGQUIT, BREAK + RELEASE, 0},
      {SIGTERM, TERMINATED + RELEASE, 128 + SIGTERM},
      {SIGHUP, HANGUP + RELEASE, 128 + SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    std::remove(chip().c_str());
    write_file(file("out.hex"), "precious\n");
    ToolResult r = run({"/2", "-r", file("out.hex")},
                       {.keep_input_open = true, .signal = c.signal, .signal_after = PROMPT});
    EXPECT_EQ(r.out, BANNER + PROMPT + c.tail);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(last_pattern(), 0x00u);
    // The chip was never powered, and the file named for the read job is as it was.
    EXPECT_FALSE(file_exists(chip()));
    EXPECT_EQ(read_file(file("out.hex")), "precious\n");
  }
}

TEST_F(RunControl, PortOpeningErrorsLeaveTheFileAlone) {
  write_file(file("out.hex"), "precious\n");
  struct Case {
    std::string setting;
    std::string reason;
  } cases[] = {
      {"sim:" + file("chip.hex") + ",frobnicate", "unknown option 'frobnicate'"},
      {"sim:" + file("out.hex"), "the chip file is the job's hex file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ToolResult r = run_tool({"/1", "-r", file("out.hex")}, {.env = {"FERNWICK_LPT1=" + c.setting}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.find(BANNER + BEL + "Error: Cannot open LPT1 (" + c.setting + "): " + c.reason +
                         "!\n"),
              0u)
        << r.out;
    EXPECT_EQ(r.out.find(PROMPT), std::string::npos);
    EXPECT_EQ(read_file(file("out.hex")), "precious\n");
  }
  // A trace file that cannot be created stops the run where the port opens.
  ToolResult r = run_tool(
      {"/1", "-r", file("out.hex")},
      {.env = {"FERNWICK_LPT1=sim:" + chip(), "FERNWICK_TRACE=" + file("no/such/dir/t.vcd")}});
  EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open trace file (" + file("no/such/dir/t.vcd") +
                       "): No such file or directory!\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_file(file("out.hex")), "precious\n");
}

// A trace that cannot be written to its end says so on standard error; the
// job, its console text, its status and the chip file are as without a trace.
TEST_F(RunControl, TraceThatCannotBeWrittenToItsEnd) {
  const std::string blink = std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex";
  struct Case {
    const char* name;
    std::string trace;
    std::string limit;  // ulimit -f, in KiB
    std::string reason;
  } cases[] = {
      {"device full", "/dev/full", "unlimited", "No space left on device"},
      {"file size limit", file("big.vcd"), "16", "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(chip().c_str());
    const std::string command = "ulimit -f " + c.limit +
                                "; printf '\\ry' | FERNWICK_LPT2=sim:" + chip() +
                                " FERNWICK_TRACE=" + c.trace + " " + FERNWICK_BIN + " /2 -w " +
                                blink + " >" + file("out") + " 2>" + file("err") + "; echo $?";
    std::string status;
    ASSERT_EQ(shell(command, &status), 0);
    EXPECT_EQ(status, "0\n");
    EXPECT_EQ(read_file(file("out")), BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
    EXPECT_EQ(without_configuration(read_file(file("err"))),
              NO_ID_LINE + BEL + "Error: The trace file (" + c.trace +
                  ") is incomplete: " + c.reason + "!\n");
    // The chip holds the program: a read of it matches the file.
    ToolResult r = run_tool({"/2", "-r", file("back.hex")},
                            {.env = {"FERNWICK_LPT2=sim:" + chip()}, .input = "\r"});
    EXPECT_EQ(r.status, 0);
    std::string compared;
    EXPECT_EQ(shell("python3 " + std::string(FERNWICK_SOURCE_DIR) + "/tools/compare_hex.py " +
                        blink + " " + file("back.hex") + " 2>&1",
                    &compared),
              0)
        << compared;
  }
}

// Under a file size limit the read job's file is a writing error, not a
// death with the chip powered: the lines go low, the old file stays, and no
// temporary file is left beside it.
TEST_F(RunControl, FileSizeLimitIsAWritingError) {
  write_file(file("out.hex"), "precious\n");
  const std::string command = "ulimit -f 4; printf '\\r' | FERNWICK_LPT2=sim:" + chip() + " " +
                              FERNWICK_BIN + " /2 -r " + file("out.hex") + " >" + file("out") +
                              "; echo $?";
  std::string status;
  ASSERT_EQ(shell(command, &status), 0);
  EXPECT_EQ(status, "2\n");
  EXPECT_EQ(read_file(file("out")), BANNER + PROMPT + READ_TEXT + BEL +
                                        "Writing error! Check for free disk space.\n\n" + RELEASE);
  EXPECT_EQ(read_file(file("out.hex")), "precious\n");
  std::string listing;
  shell("ls -A " + dir_.path(), &listing);
  // The chip file is as large as the read job's: its save fails the same way.
  EXPECT_EQ(listing, "out\nout.hex\n");
}

// A signal that lands in the instant between the last check for one and a
// wait for input is acted on all the same: the test hook raises it exactly
// there, at the Nth wait for input (each key, each refill of a hex file that
// is a pipe). Without that the run would wait at the prompt, or for the rest
// of the hex file, for ever.
TEST_F(RunControl, SignalJustBeforeAWaitForInput) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string keys;  // the input stays open after them
    std::string hook;
    std::string out;  // after the banner
    int status;
  } cases[] = {
      {"insertion prompt, read job",
       {"/2", "-r", file("out.hex")},
       "",
       "SIGTERM@1",
       PROMPT + TERMINATED + RELEASE,
       128 + SIGTERM},
      {"insertion prompt, write job",
       {"/2", "-w", file("in.hex")},
       "",
       "SIGHUP@1",
       PROMPT + HANGUP + RELEASE,
       128 + SIGHUP},
      {"the question",
       {"/2", "-w", file("in.hex")},
       "\r",
       "SIGINT@2",
       PROMPT + QUESTION + BREAK + RELEASE,
       0},
      // The hex file is standard input, after the two keys: its first refill
      // finds the record, the second would wait for more.
      {"hex file that is a pipe",
       {"/2", "-w", "/dev/stdin"},
       "\ry:020000003412B8\n",
       "SIGQUIT@4",
       PROMPT + QUESTION + BREAK + RELEASE,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(chip().c_str());
    write_file(file("in.hex"), ":020000003412B8\n:00000001FF\n");
    write_file(file("out.hex"), "precious\n");
    ToolResult r = run(
        c.args,
        {.env = {"FERNWICK_TEST_WAIT_SIGNAL=" + c.hook}, .input = c.keys, .keep_input_open = true});
    EXPECT_EQ(r.out, BANNER + c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(last_pattern(), 0x00u);
    // The write job reads its whole file before it powers the chip.
    EXPECT_FALSE(file_exists(chip())) << "the chip was powered";
    EXPECT_EQ(read_file(file("out.hex")), "precious\n");
  }
}

}  // namespace
}  // namespace fernwick::testing

// Opening the trace file never holds the run up. (That it is none of the
// run's own files is in the table of every file a run touches.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

class TraceFile : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return dir_.file(name); }
  TempDir dir_;
};

// A FIFO that nobody reads is refused at once, where the port opens; and a
// break before the port is open, which opens neither the port nor its
// trace, is not held up by it either.
TEST_F(TraceFile, FifoWithoutAReaderNeverBlocks) {
  ASSERT_EQ(mkfifo(file("trace.fifo").c_str(), 0600), 0);
  const std::vector<std::string> env = {"FERNWICK_LPT1=sim:" + file("chip.hex"),
                                        "FERNWICK_TRACE=" + file("trace.fifo")};
  ToolResult r = run_tool({"/1", "-r", file("out.hex")}, {.env = env, .input = "\r"});
  EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open trace file (" + file("trace.fifo") +
                       "): No such device or address!\n");
  EXPECT_EQ(r.status, 2);

  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  std::vector<std::string> hooked = env;
  hooked.push_back("FERNWICK_TEST_SIGNAL=SIGTERM@0");
  r = run_tool({"/1", "-r", file("out.hex")}, {.env = hooked, .keep_input_open = true});
  EXPECT_EQ(r.out, TERMINATED + RELEASE);
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_FALSE(file_exists(file("out.hex")));
  EXPECT_FALSE(file_exists(file("chip.hex")));
}

// A trace named through a symbolic link to nothing is made where the link
// leads, as an output file would be; the link stays a link. A link into a
// folder that does not exist is refused with the reason.
TEST_F(TraceFile, DanglingLinkIsFollowedAsForTheOutputFile) {
  ASSERT_EQ(mkdir(file("traces").c_str(), 0755), 0);
  ASSERT_EQ(symlink("traces/run.vcd", file("trace.vcd").c_str()), 0);
  ASSERT_EQ(symlink("missing/run.vcd", file("nowhere.vcd").c_str()), 0);
  const std::string port = "FERNWICK_LPT1=sim:" + file("chip.hex");
  ToolResult r = run_tool({"/1", "-r", file("out.hex")},
                          {.env = {port, "FERNWICK_TRACE=" + file("trace.vcd")}, .input = "\r"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(file("traces/run.vcd")).rfind("$version fernwick", 0), 0u);
  struct stat st = {};
  ASSERT_EQ(lstat(file("trace.vcd").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  r = run_tool({"/1", "-r", file("out2.hex")},
               {.env = {port, "FERNWICK_TRACE=" + file("nowhere.vcd")}, .input = "\r"});
  EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open trace file (" + file("nowhere.vcd") +
                       "): No such file or directory!\n");
  EXPECT_EQ(r.status, 2);
}

// The trace is written as the run goes: a write job killed in the middle of
// its program pass (SIGKILL, which nothing can catch, so nothing completes
// the file) leaves a trace of the run up to there, short of what the
// stream's buffer held.
TEST_F(TraceFile, RunKilledDuringTheProgramPassLeavesItsTrace) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  write_file(file("in.hex"), ":020000003412B8\n:00000001FF\n");
  // One word of the program pass: load, data, begin programming, the wait,
  // increment; 77 port calls.
  constexpr long KILLED_AT = 40000;  // about word 500 of 1024
  const std::vector<std::string> env = {
      "FERNWICK_LPT1=sim:" + file("chip.hex"), "FERNWICK_TRACE=" + file("run.vcd"),
      "FERNWICK_TEST_SIGNAL=SIGKILL@" + std::to_string(KILLED_AT)};
  const ToolResult r = run_tool({"/1", "-w", file("in.hex")}, {.env = env, .input = "\ry"});
  EXPECT_EQ(r.status, 128 + SIGKILL);
  size_t changes = 0;
  for (const std::string& line : lines_of(read_file(file("run.vcd"))))
    changes += !line.empty() && (line[0] == '0' || line[0] == '1');
  // Each call up to the kill changed a line or took a sample; all but the
  // last few KB of them are in the file.
  EXPECT_GT(changes, static_cast<size_t>(KILLED_AT) * 3 / 4);
}

}  // namespace
}  // namespace fernwick::testing

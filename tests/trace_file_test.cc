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
// break before the port is open, whose release opens the port, is not held
// up by it either.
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

}  // namespace
}  // namespace fernwick::testing

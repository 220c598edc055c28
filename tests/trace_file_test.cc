// The trace file is never one of the run's own files, by whatever name it
// is given, and opening it never holds the run up.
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

const std::string BLINK = std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex";

class TraceFile : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string listing() const {
    std::string out;
    shell("ls -A " + dir_.path(), &out);
    return out;
  }
  TempDir dir_;
};

TEST_F(TraceFile, IsNoneOfTheRunsOwnFiles) {
  // A chip that holds a program, as a run left it.
  ASSERT_EQ(run_tool({"/1", "-w", BLINK},
                     {.env = {"FERNWICK_LPT1=sim:" + file("chip.hex")}, .input = "\ry"})
                .status,
            0);
  const std::string chip = read_file(file("chip.hex"));
  const std::string hex = read_file(BLINK);
  const std::string precious = "precious\n";

  enum Name { kSame, kSymlink, kHardLink };
  struct Case {
    const char* what;
    char job;          // 'w' or 'r'
    std::string file;  // the run's file the trace names
    bool exists;       // that file exists before the run
    std::string reason;
  } cases[] = {
      {"the write job's hex file", 'w', "in.hex", true, "the trace file is the job's hex file"},
      {"the read job's output", 'r', "out.hex", true, "the trace file is the job's hex file"},
      {"a read job's new output", 'r', "out.hex", false, "the trace file is the job's hex file"},
      {"the chip file, write job", 'w', "chip.hex", true, "the trace file is the chip file"},
      {"the chip file, read job", 'r', "chip.hex", true, "the trace file is the chip file"},
      {"a new chip file", 'r', "chip.hex", false, "the trace file is the chip file"},
  };
  for (const auto& c : cases) {
    for (Name name : {kSame, kSymlink, kHardLink}) {
      if (!c.exists && name != kSame) continue;  // no file to link to
      SCOPED_TRACE(std::string(c.what) + (name == kSame      ? ""
                                          : name == kSymlink ? ", symlink"
                                                             : ", hard link"));
      std::string reset;
      shell("rm -f " + file("*"));
      write_file(file("in.hex"), hex);
      if (c.file != "chip.hex" || c.exists) write_file(file("chip.hex"), chip);
      if (c.file != "out.hex" || c.exists) write_file(file("out.hex"), precious);
      const std::string before = listing();
      std::string trace = file(c.file);
      if (name == kSymlink) {
        trace = file("link.vcd");
        ASSERT_EQ(symlink(file(c.file).c_str(), trace.c_str()), 0);
      } else if (name == kHardLink) {
        trace = file("hard.vcd");
        ASSERT_EQ(link(file(c.file).c_str(), trace.c_str()), 0);
      }
      const std::vector<std::string> args = {"/1", c.job == 'w' ? "-w" : "-r",
                                             c.job == 'w' ? file("in.hex") : file("out.hex")};
      ToolResult r = run_tool(
          args, {.env = {"FERNWICK_LPT1=sim:" + file("chip.hex"), "FERNWICK_TRACE=" + trace},
                 .input = c.job == 'w' ? "\ry" : "\r"});
      EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open trace file (" + trace + "): " + c.reason +
                           "!\n");
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(read_file(file("in.hex")), hex);
      if (file_exists(file("chip.hex")) || c.file != "chip.hex") {
        EXPECT_EQ(read_file(file("chip.hex")), chip);
      }
      if (file_exists(file("out.hex")) || c.file != "out.hex") {
        EXPECT_EQ(read_file(file("out.hex")), precious);
      }
      // Nothing made, nothing removed.
      std::string after = listing();
      if (name == kSymlink) after.erase(after.find("link.vcd\n"), 9);
      if (name == kHardLink) after.erase(after.find("hard.vcd\n"), 9);
      EXPECT_EQ(after, before);
    }
  }
}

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

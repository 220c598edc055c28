// A break during a wait of the real clock: the real binary on the simulated
// programmer in real time, with a trace. The test hook raises the signal in
// the Kth sleep of a wait, in the instant between the last check for a
// signal and the sleep itself; the sleep must end at once all the same,
// where a plain sleep would run to its deadline. The trace shows the release
// right after the pattern that started that wait, much sooner than the wait
// would have lasted, and on the stand-ins' virtual clock within 2 ms; under
// strace, the run made exactly K sleeps, one a wait.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/texts.h"
#include "support/vcd.h"

namespace fernwick::testing {
namespace {

// Program word 0 = 0x1234, nothing else.
const std::string PROGRAM = ":020000003412B8\n:00000001FF\n";

constexpr uint64_t NS_PER_MS = 1000000;

struct Wait {
  size_t last;  // the pattern standing through it
  uint64_t length_ns;
};

// The whole job on the simulator's virtual clock, where a wait is a gap of
// exactly its length between two pattern changes: its patterns, and each
// wait's last pattern and length.
struct WholeJob {
  std::vector<unsigned> values;
  std::vector<Wait> waits;
};

class WaitBreak : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return dir_.file(name); }

  // The write job with a trace; `port_options` after the chip file.
  ToolResult write_job(const std::string& port_options, std::vector<std::string> env,
                       const std::string& wrapper = "", const std::string& preload = "") {
    write_file(file("in.hex"), PROGRAM);
    std::remove(file("chip.hex").c_str());
    ToolOptions options{.input = "\ry"};
    options.preload = preload;
    options.env = {"FERNWICK_LPT1=sim:" + file("chip.hex") + port_options,
                   "FERNWICK_TRACE=" + file("run.vcd")};
    options.env.insert(options.env.end(), env.begin(), env.end());
    const std::vector<std::string> job = {"/1", "-w", file("in.hex")};
    if (wrapper.empty()) return run_tool(job, options);
    std::vector<std::string> args = {"-o", file("calls.txt"), "-e", "trace=ppoll,clock_nanosleep",
                                     FERNWICK_BIN};
    args.insert(args.end(), job.begin(), job.end());
    return run_program(wrapper, args, options);
  }
  VcdTrace trace() const { return parse_vcd(read_file(file("run.vcd"))); }
  WholeJob whole_job();

  TempDir dir_;
};

// The pattern changes of a trace, without their times.
std::vector<unsigned> values(const VcdTrace& t) {
  std::vector<unsigned> v;
  for (const auto& p : t.patterns) v.push_back(p.second);
  return v;
}

struct Case {
  std::string signal;
  unsigned sleep;  // from 1
  int status;
  std::string text;
};
const Case CASES[] = {
    {"SIGINT", 1, 0, BREAK},                    // the probe's mode entry, 10 ms
    {"SIGTERM", 3, 128 + SIGTERM, TERMINATED},  // the erase, 15 ms
    {"SIGQUIT", 5, 0, BREAK},                   // program word 0, 15 ms
};

std::string hook(const Case& c) {
  return "FERNWICK_TEST_WAIT_SIGNAL=" + c.signal + "@sleep:" + std::to_string(c.sleep);
}

void expect_stopped(const ToolResult& r, const Case& c) {
  EXPECT_EQ(r.status, c.status) << r.err;
  const std::string tail = c.text + RELEASE;
  ASSERT_GE(r.out.size(), tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// Up to the wait the lines did what they do in a whole run; then the release.
// The time from the wait's start to the release, or nothing if the trace is
// otherwise.
std::optional<uint64_t> released_after(const VcdTrace& t, const WholeJob& whole, const Wait& wait) {
  EXPECT_TRUE(t.ok);
  std::vector<unsigned> expected = whole.values;
  expected.resize(wait.last + 1);
  expected.push_back(0x00);
  EXPECT_EQ(values(t), expected);
  if (!t.ok || values(t) != expected) return std::nullopt;
  return t.patterns.back().first - t.patterns[wait.last].first;
}

WholeJob WaitBreak::whole_job() {
  WholeJob whole;
  EXPECT_EQ(write_job("", {}).status, 0);
  const VcdTrace t = trace();
  EXPECT_TRUE(t.ok);
  whole.values = values(t);
  for (size_t i = 0; i + 1 < t.patterns.size(); ++i) {
    const uint64_t gap = t.patterns[i + 1].first - t.patterns[i].first;
    if (gap >= 10 * NS_PER_MS) whole.waits.push_back({i, gap / NS_PER_MS * NS_PER_MS});
  }
  return whole;
}

TEST_F(WaitBreak, SignalJustBeforeTheSleepOfAWaitEndsItAtOnce) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  const WholeJob whole = whole_job();
  ASSERT_EQ(whole.waits.size(), 1104u) << "1097 program cycles and 7 mode entries";
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.signal + " in sleep " + std::to_string(c.sleep));
    const Wait& wait = whole.waits[c.sleep - 1];
    expect_stopped(write_job(",realtime", {hook(c)}), c);
    // Much sooner than the wait would have ended.
    const std::optional<uint64_t> released = released_after(trace(), whole, wait);
    ASSERT_TRUE(released);
    EXPECT_LT(*released, wait.length_ns / 2)
        << "released " << *released << " ns after the wait began";
    std::printf("  %s in sleep %u: released %.3f ms after the wait of %llu ms began\n",
                c.signal.c_str(), c.sleep, *released / 1e6,
                static_cast<unsigned long long>(wait.length_ns / NS_PER_MS));
  }
}

// The same on the stand-ins' virtual clock, which moves only as the process
// spends time on it: a sleep that the signal did not end would move it on by
// the sleep's whole length, a wait that ignored the signal by the wait's. So
// the time from the wait's start to the release, read off the trace, is the
// tool's own and not the machine's: within 2 ms.
TEST_F(WaitBreak, SignalJustBeforeTheSleepOfAWaitIsActedOnWithin2Ms) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  if (std::string(FERNWICK_GPIO_STANDIN).empty())
    GTEST_SKIP() << "the virtual clock comes with the stand-ins, not built with the sanitizers";
  const WholeJob whole = whole_job();
  ASSERT_EQ(whole.waits.size(), 1104u);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.signal + " in sleep " + std::to_string(c.sleep));
    const Wait& wait = whole.waits[c.sleep - 1];
    expect_stopped(
        write_job(",realtime", {"STANDIN_CLOCK=virtual", hook(c)}, "", FERNWICK_GPIO_STANDIN), c);
    const std::optional<uint64_t> released = released_after(trace(), whole, wait);
    ASSERT_TRUE(released);
    EXPECT_LT(*released, 2 * NS_PER_MS) << "released " << *released << " ns after the wait began";
  }
}

// Under strace: one sleep a wait, the last one cut short, and no other kind
// of sleep.
TEST_F(WaitBreak, EachWaitSleepsOnce) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  const std::string missing = missing_program("strace", "strace");
  if (!missing.empty()) GTEST_SKIP() << missing;
  std::string strace;
  shell("command -v strace", &strace);
  strace.pop_back();
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.signal + " in sleep " + std::to_string(c.sleep));
    const ToolResult r = write_job(",realtime", {hook(c)}, strace);
    if (r.status != c.status && r.err.find("ptrace") != std::string::npos)
      GTEST_SKIP() << "strace cannot trace here: " << r.err;
    expect_stopped(r, c);
    unsigned sleeps = 0, others = 0;
    for (const std::string& line : lines_of(read_file(file("calls.txt")))) {
      if (line.rfind("ppoll(NULL, 0, ", 0) == 0) {
        ++sleeps;
      } else if (line.rfind("clock_nanosleep", 0) == 0) {
        ++others;
      }
    }
    EXPECT_EQ(sleeps, c.sleep);
    EXPECT_EQ(others, 0u);
  }
}

}  // namespace
}  // namespace fernwick::testing

// The stand-ins' virtual clock (tests/standins/standin_clock.c): each case runs again
// in a child of this binary with the ppdev stand-in preloaded and
// STANDIN_CLOCK=virtual, and looks at the clock from inside.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/run_tool.h"

namespace fernwick::testing {
namespace {

constexpr const char* CHILD_VARIABLE = "FERNWICK_CLOCK_CHILD";
constexpr uint64_t SECOND = 1000000000;

uint64_t monotonic() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * SECOND + static_cast<uint64_t>(ts.tv_nsec);
}

timespec timespec_of(uint64_t ns) {
  return {static_cast<time_t>(ns / SECOND), static_cast<long>(ns % SECOND)};
}

volatile sig_atomic_t g_caught = 0;
extern "C" void catch_signal(int) {
  g_caught = 1;
}

class StandinClock : public ::testing::Test {
 protected:
  // True in the child, where the case itself runs; in this process the case
  // runs the child and takes its verdict.
  bool in_child() {
    if (getenv(CHILD_VARIABLE)) return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    ToolOptions options;
    options.env = {std::string(CHILD_VARIABLE) + "=1", "STANDIN_CLOCK=virtual"};
    options.preload = FERNWICK_PPDEV_STANDIN;
    const ToolResult r = run_program("/proc/self/exe", {"--gtest_filter=" + name}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[       OK ] " + name), std::string::npos) << r.out << r.err;
    return false;
  }
};

// Sleeps move the clock by what they ask, at once; readings cost a little.
TEST_F(StandinClock, SleepsMoveTheClockByWhatTheyAsk) {
  if (!in_child()) return;
  const uint64_t hour = 3600 * SECOND;
  uint64_t before = monotonic();
  const timespec relative = timespec_of(hour);
  ASSERT_EQ(nanosleep(&relative, nullptr), 0);
  uint64_t after = monotonic();
  EXPECT_GE(after - before, hour);
  EXPECT_LT(after - before, hour + SECOND / 1000);

  before = monotonic();
  ASSERT_EQ(clock_nanosleep(CLOCK_MONOTONIC, 0, &relative, nullptr), 0);
  EXPECT_GE(monotonic() - before, hour);

  const uint64_t deadline = monotonic() + hour;
  const timespec absolute = timespec_of(deadline);
  ASSERT_EQ(clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &absolute, nullptr), 0);
  after = monotonic();
  EXPECT_GE(after, deadline);
  EXPECT_LT(after, deadline + SECOND / 1000);
  // A deadline that has passed leaves the clock where it is.
  ASSERT_EQ(clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &absolute, nullptr), 0);
  EXPECT_LT(monotonic() - after, SECOND / 1000);

  // A spin on the clock comes to its deadline.
  const uint64_t spin_to = monotonic() + 100000;
  while (monotonic() < spin_to) {
  }
}

// ppoll with only a timeout moves the clock; a signal the call's mask lets
// through, pending already, ends it with EINTR and is taken, as in a real
// ppoll; a ppoll on a real descriptor is the real one.
TEST_F(StandinClock, PpollWaitsOnTheClockUnlessASignalOrADescriptorEndsIt) {
  if (!in_child()) return;
  struct sigaction action = {};
  action.sa_handler = catch_signal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  sigset_t usr1, open_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &open_mask), 0);
  sigdelset(&open_mask, SIGUSR1);

  const timespec minute = timespec_of(60 * SECOND);
  uint64_t before = monotonic();
  EXPECT_EQ(ppoll(nullptr, 0, &minute, &open_mask), 0);
  EXPECT_GE(monotonic() - before, 60 * SECOND);

  raise(SIGUSR1);  // blocked: pending until a mask lets it through
  EXPECT_EQ(g_caught, 0);
  before = monotonic();
  errno = 0;
  EXPECT_EQ(ppoll(nullptr, 0, &minute, &open_mask), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(g_caught, 1);
  EXPECT_LT(monotonic() - before, SECOND / 1000) << "the clock moved for an ended wait";
  sigprocmask(SIG_SETMASK, &open_mask, nullptr);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  pollfd p = {fds[0], POLLIN, 0};
  EXPECT_EQ(ppoll(&p, 1, &minute, nullptr), 1);
  EXPECT_EQ(p.revents, POLLIN);
  EXPECT_EQ(poll(&p, 1, 60000), 1);
  close(fds[0]);
  close(fds[1]);

  before = monotonic();
  EXPECT_EQ(poll(nullptr, 0, 60000), 0);
  EXPECT_GE(monotonic() - before, 60 * SECOND);
}

}  // namespace
}  // namespace fernwick::testing

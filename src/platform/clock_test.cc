#include "platform/clock.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <utility>
#include <vector>

#include "platform/signals.h"

namespace fernwick {
namespace {

TEST(Clock, WaitIsNeverEarly) {
  for (unsigned ms : {0u, 1u, 2u, 5u, 15u}) {
    SCOPED_TRACE(ms);
    const uint64_t start = monotonic_ns();
    wait_ms_realtime(ms);
    EXPECT_GE(monotonic_ns() - start, ms * 1000000ull);
  }
}

// The spin covers the lateness of all but the latest few recent sleeps.
TEST(SpinLength, FollowsHowLateRecentSleepsWoke) {
  struct Case {
    const char* what;
    std::vector<std::pair<unsigned, uint64_t>> runs;  // (sleeps, late by ns)
    uint64_t spin_ns;
  };
  const Case CASES[] = {
      {"nothing timed yet", {}, SpinLength::FIRST_NS},
      {"steady", {{32, 100000}}, 100000},
      {"the latest six are spared", {{26, 100000}, {6, 400000}}, 100000},
      {"a seventh is covered", {{25, 100000}, {7, 400000}}, 400000},
      {"a part window spares its share", {{7, 100000}, {1, 400000}}, 100000},
      {"older sleeps are forgotten", {{32, 300000}, {32, 50000}}, 50000},
      {"never below the least", {{32, 1000}}, SpinLength::MIN_NS},
      {"as late as counts", {{32, SpinLength::MAX_NS}}, SpinLength::MAX_NS},
      {"sleeps held up by other work", {{32, 100000}, {31, 1500000}}, 100000},
      {"only held-up sleeps", {{32, 5000000000ull}}, SpinLength::FIRST_NS},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    SpinLength spin;
    uint64_t wake = 1000000000;
    for (const auto& [sleeps, late] : c.runs) {
      for (unsigned i = 0; i < sleeps; ++i) {
        spin.slept(wake, wake + late);
        wake += 20000000000ull;
      }
    }
    EXPECT_EQ(spin.ns(), c.spin_ns);
  }
}

// A break that is pending when a wait begins ends it at once.
TEST(ClockDeathTest, BreakEndsAWaitAtOnce) {
  EXPECT_EXIT(
      {
        install_signal_handlers();
        std::raise(SIGQUIT);
        const uint64_t start = monotonic_ns();
        const bool whole = wait_ms_realtime(1000);
        _exit(!whole && monotonic_ns() - start < 500000000ull && take_break() == SIGQUIT ? 40 : 1);
      },
      ::testing::ExitedWithCode(40), "");
}

// A break that arrives while a long wait is under way ends it: a timer
// sends SIGTERM 5 ms into a 2 s wait, and the wait must return before its
// deadline, with the signal pending for the run.
TEST(ClockDeathTest, BreakArrivingDuringAWaitEndsItBeforeItsEnd) {
  EXPECT_EXIT(
      {
        install_signal_handlers();
        timer_t timer;
        sigevent event = {};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGTERM;
        if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) _exit(2);
        itimerspec when = {};
        when.it_value.tv_nsec = 5000000;
        const uint64_t deadline = monotonic_ns() + 2000000000ull;
        if (timer_settime(timer, 0, &when, nullptr) != 0) _exit(3);
        const bool whole = wait_until_ns(deadline);
        _exit(!whole && monotonic_ns() < deadline && take_break() == SIGTERM ? 40 : 1);
      },
      ::testing::ExitedWithCode(40), "");
}

// Inside a frame a pattern stands its time whatever comes: the break stays
// pending for the next look.
TEST(ClockDeathTest, StandingWaitLeavesABreakPending) {
  EXPECT_EXIT(
      {
        install_signal_handlers();
        std::raise(SIGQUIT);
        const uint64_t start = monotonic_ns();
        stand_until_ns(start + 3000000);
        const bool stood = monotonic_ns() - start >= 3000000;
        _exit(stood && break_pending() ? 40 : 1);
      },
      ::testing::ExitedWithCode(40), "");
}

}  // namespace
}  // namespace fernwick

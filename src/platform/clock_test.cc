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

// A break that arrives during a wait is acted on inside it, not after it.
TEST(ClockDeathTest, BreakIsActedOnWithinAWait) {
  EXPECT_EXIT(
      {
        install_signal_handlers();
        set_break_action([](int signal_number) { _exit(40 + signal_number); });
        std::raise(SIGQUIT);
        wait_ms_realtime(1000);
        _exit(0);
      },
      ::testing::ExitedWithCode(40 + SIGQUIT), "");
}

// A break that arrives while a long wait is under way is acted on within it:
// a timer sends SIGTERM 5 ms into a 2 s wait, and the break action must run
// before the wait's deadline.
TEST(ClockDeathTest, BreakArrivingDuringAWaitIsActedOnBeforeItsEnd) {
  EXPECT_EXIT(
      {
        install_signal_handlers();
        static uint64_t deadline = 0;
        set_break_action(
            [](int signal_number) { _exit(monotonic_ns() < deadline ? 40 + signal_number : 1); });
        timer_t timer;
        sigevent event = {};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGTERM;
        if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) _exit(2);
        itimerspec when = {};
        when.it_value.tv_nsec = 5000000;
        deadline = monotonic_ns() + 2000000000ull;
        if (timer_settime(timer, 0, &when, nullptr) != 0) _exit(3);
        wait_until_ns(deadline);
        _exit(0);
      },
      ::testing::ExitedWithCode(40 + SIGTERM), "");
}

// Inside a frame a pattern stands its time without a break being acted on;
// the break waits for the next service point.
TEST(ClockDeathTest, StandingWaitLeavesABreakPending) {
  EXPECT_EXIT(
      {
        install_signal_handlers();
        static bool stood = false;
        set_break_action([](int signal_number) { _exit(stood ? 40 + signal_number : 1); });
        std::raise(SIGQUIT);
        const uint64_t start = monotonic_ns();
        stand_until_ns(start + 3000000);
        stood = monotonic_ns() - start >= 3000000;
        service_point();
        _exit(0);
      },
      ::testing::ExitedWithCode(40 + SIGQUIT), "");
}

}  // namespace
}  // namespace fernwick

#include "platform/clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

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

}  // namespace
}  // namespace fernwick

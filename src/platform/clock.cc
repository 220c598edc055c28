#include "platform/clock.h"

#include <errno.h>
#include <sys/prctl.h>
#include <time.h>

#include "platform/signals.h"

namespace fernwick {

namespace {
constexpr uint64_t NS_PER_MS = 1000000;
// The last stretch before a deadline is spun: a sleep can wake late, a spin
// cannot. How late is the machine's: on a virtual machine a sleep of 10 to
// 15 ms wakes some 50 to 250 us after its time (the virtual CPU was halted),
// later than after a short sleep. Measured there, a spin of 175 us keeps a
// real-time write job within 0.2 % of its floor at under 1 % of a CPU; at
// 150 us the job runs later, at 200 us the spin costs 1 % of a CPU.
constexpr uint64_t SPIN_NS = 175000;

void sleep_then_spin(uint64_t deadline, bool serve_breaks) {
  // The default timer slack of 50 us would make every sleep wake that much
  // late; ask for wake-ups on time.
  static const bool slack_set = prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
  (void)slack_set;
  for (;;) {
    if (serve_breaks) service_point();
    const uint64_t now = monotonic_ns();
    if (now >= deadline) return;
    if (deadline - now <= SPIN_NS) continue;
    const uint64_t wake = deadline - SPIN_NS;
    if (serve_breaks) {
      // One sleep, which a signal ends at once; the loop serves it.
      sleep_unless_signal(wake);
    } else {
      const timespec ts = timespec_of_ns(wake);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
      }
    }
  }
}
}  // namespace

timespec timespec_of_ns(uint64_t ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ts;
}

uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000 + static_cast<uint64_t>(ts.tv_nsec);
}

void wait_until_ns(uint64_t deadline) {
  sleep_then_spin(deadline, true);
}

void wait_ms_realtime(unsigned ms) {
  wait_until_ns(monotonic_ns() + ms * NS_PER_MS);
}

void stand_until_ns(uint64_t deadline) {
  sleep_then_spin(deadline, false);
}

}  // namespace fernwick

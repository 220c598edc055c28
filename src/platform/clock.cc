#include "platform/clock.h"

#include <errno.h>
#include <sys/prctl.h>
#include <time.h>

#include "platform/signals.h"

namespace fernwick {

namespace {
constexpr uint64_t NS_PER_MS = 1000000;
// The last stretch before a deadline is spun: a sleep can wake late by a
// scheduler tick's slack, a spin cannot.
constexpr uint64_t SPIN_NS = 100000;

timespec to_timespec(uint64_t ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ts;
}

void sleep_then_spin(uint64_t deadline, bool serve_breaks) {
  // The default timer slack of 50 us would make every sleep wake that much
  // late; ask for wake-ups on time.
  static const bool slack_set = prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
  (void)slack_set;
  for (;;) {
    if (serve_breaks) service_point();
    const uint64_t now = monotonic_ns();
    if (now >= deadline) return;
    const uint64_t left = deadline - now;
    if (left <= SPIN_NS) continue;
    uint64_t wake = deadline - SPIN_NS;
    // Serving breaks, sleep at most 1 ms at a time.
    if (serve_breaks && wake - now > NS_PER_MS) wake = now + NS_PER_MS;
    const timespec ts = to_timespec(wake);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
      if (serve_breaks) service_point();
    }
  }
}
}  // namespace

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

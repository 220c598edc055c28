#include "platform/clock.h"

#include <errno.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>

#include "platform/signals.h"

namespace fernwick {

namespace {
constexpr uint64_t NS_PER_MS = 1000000;

// Waits between frames sleep 10 to 15 ms, patterns inside a frame stand far
// shorter; a machine wakes later after a long sleep, so each kind learns its
// own spin.
SpinLength g_between_frames;
SpinLength g_inside_frames;

// False when a break that `serve_breaks` lets end the wait is pending.
bool sleep_then_spin(uint64_t deadline, bool serve_breaks, SpinLength& spin) {
  // The default timer slack of 50 us would make every sleep wake that much
  // late; ask for wake-ups on time.
  static const bool slack_set = prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
  (void)slack_set;
  // Once a sleep has run its time the rest is spun, even if the spin learnt
  // from it is now shorter than what is left: a second sleep would wake late
  // again.
  bool slept_through = false;
  for (;;) {
    if (serve_breaks && break_pending()) return false;
    const uint64_t now = monotonic_ns();
    if (now >= deadline) return true;
    if (slept_through || deadline - now <= spin.ns()) continue;
    const uint64_t wake = deadline - spin.ns();
    if (serve_breaks) {
      // One sleep, which a signal ends at once; the loop sees it.
      sleep_unless_signal(wake);
    } else {
      const timespec ts = timespec_of_ns(wake);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
      }
    }
    const uint64_t woke = monotonic_ns();
    if (woke >= wake) {
      spin.slept(wake, woke);
      slept_through = true;
    }
  }
}
}  // namespace

void SpinLength::slept(uint64_t wake, uint64_t woke) {
  const uint64_t late = woke - wake;
  if (late > MAX_NS) return;
  late_ns_[next_] = static_cast<uint32_t>(late);
  next_ = (next_ + 1) % WINDOW;
  if (count_ < WINDOW) ++count_;
  std::array<uint32_t, WINDOW> sorted = late_ns_;
  // Until the window is full, the same share of it is left uncovered.
  const unsigned spared = count_ * SPARED / WINDOW;
  const auto covered = sorted.begin() + (count_ - 1 - spared);
  std::nth_element(sorted.begin(), covered, sorted.begin() + count_);
  spin_ns_ = std::max<uint64_t>(*covered, MIN_NS);
}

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

bool wait_until_ns(uint64_t deadline) {
  return sleep_then_spin(deadline, true, g_between_frames);
}

bool wait_ms_realtime(unsigned ms) {
  return wait_until_ns(monotonic_ns() + ms * NS_PER_MS);
}

void stand_until_ns(uint64_t deadline) {
  sleep_then_spin(deadline, false, g_inside_frames);
}

}  // namespace fernwick

// The monotonic clock, and waits that are never early and hardly ever late:
// they sleep to absolute deadlines for most of the time and spin only the
// last fraction of a millisecond.
//
// Two kinds of wait: one between frames, which a break signal ends at once
// so that the run can act on it, and one inside a frame, which a break does
// not end.
#pragma once

#include <time.h>

#include <array>
#include <cstdint>

namespace fernwick {

uint64_t monotonic_ns();
// A time in nanoseconds as the system calls take it.
timespec timespec_of_ns(uint64_t ns);

// Waits until the monotonic clock reads at least `deadline_ns`: true then;
// false, at once, when a break is pending (also one that came before).
bool wait_until_ns(uint64_t deadline_ns);
bool wait_ms_realtime(unsigned ms);

// The same wait, which a break does not end, for a pattern that must stand
// its time inside a frame.
void stand_until_ns(uint64_t deadline_ns);

// How long before its deadline a wait stops sleeping and spins. A sleep wakes
// late by an amount that belongs to the machine and drifts with its load: a
// few microseconds on a PC, 100 to 300 us on a virtual machine whose CPU was
// halted. The spin follows it: it is what all but the latest few of the last
// WINDOW sleeps woke within, so that a wait seldom ends late and the spin
// costs no more of a CPU than the machine's wake-ups ask for. A sleep that
// woke more than MAX_NS late waited for a CPU busy with other work; a spin
// would lose its CPU the same way, so such a sleep is not counted.
class SpinLength {
 public:
  static constexpr unsigned WINDOW = 32;
  static constexpr unsigned SPARED = 6;         // the latest wake-ups left uncovered
  static constexpr uint64_t FIRST_NS = 200000;  // before any sleep was timed
  static constexpr uint64_t MIN_NS = 10000;
  static constexpr uint64_t MAX_NS = 500000;

  uint64_t ns() const { return spin_ns_; }
  // A sleep to `wake` was over when the clock read `woke`.
  void slept(uint64_t wake, uint64_t woke);

 private:
  std::array<uint32_t, WINDOW> late_ns_{};
  unsigned count_ = 0;
  unsigned next_ = 0;
  uint64_t spin_ns_ = FIRST_NS;
};

}  // namespace fernwick

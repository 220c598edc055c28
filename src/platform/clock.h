// The monotonic clock, and waits that are never early and hardly ever late:
// they sleep to absolute deadlines for most of the time and spin only the
// last fraction of a millisecond.
//
// Two kinds of wait: one between frames, whose sleep a break signal ends at
// once so that the break is acted on, and one inside a frame, where a break
// must not be acted on.
#pragma once

#include <time.h>

#include <cstdint>

namespace fernwick {

uint64_t monotonic_ns();
// A time in nanoseconds as the system calls take it.
timespec timespec_of_ns(uint64_t ns);

// Waits until the monotonic clock reads at least `deadline_ns`, acting on a
// break as soon as its signal comes.
void wait_until_ns(uint64_t deadline_ns);
void wait_ms_realtime(unsigned ms);

// The same wait without acting on breaks, for a pattern that must stand its
// time inside a frame.
void stand_until_ns(uint64_t deadline_ns);

}  // namespace fernwick

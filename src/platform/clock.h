// The monotonic clock, and waits that are never early and hardly ever late:
// they sleep to absolute deadlines for most of the time and spin only the
// last fraction of a millisecond.
//
// Two kinds of wait: one between frames, which sleeps one millisecond step
// at a time so that a pending break is acted on, and one inside a frame,
// where a break must not be acted on.
#pragma once

#include <cstdint>

namespace fernwick {

uint64_t monotonic_ns();

// Waits until the monotonic clock reads at least `deadline_ns`, acting on a
// pending break at least once a millisecond.
void wait_until_ns(uint64_t deadline_ns);
void wait_ms_realtime(unsigned ms);

// The same wait without acting on breaks, for a pattern that must stand its
// time inside a frame.
void stand_until_ns(uint64_t deadline_ns);

}  // namespace fernwick

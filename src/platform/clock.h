// The monotonic clock, and a wait that is never early and hardly ever late:
// it sleeps to absolute deadlines for most of the time, one millisecond step
// at a time so that a pending break is acted on, and spins only the last
// fraction of a millisecond.
#pragma once

#include <cstdint>

namespace fernwick {

uint64_t monotonic_ns();
void wait_ms_realtime(unsigned ms);
// Waits until the monotonic clock reads at least `deadline_ns`.
void wait_until_ns(uint64_t deadline_ns);

}  // namespace fernwick

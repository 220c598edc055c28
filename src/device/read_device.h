// The read job's pass over the chip: one mode entry, then program memory
// (1024 reads), data EEPROM (64 reads, no new entry: the chip's address
// counter has run through 1024 increments and data decodes its low 6 bits)
// and the configuration area after one Load Configuration. Prints its
// progress and at most one protection warning. It cannot fail; it stops
// where the link stops (a break, a failed port), printing nothing more.
#pragma once

#include <cstdint>

#include "image/memory_image.h"
#include "link/link.h"

namespace fernwick {

// Bits of the configuration word; a clear bit means the area is protected.
constexpr uint16_t PROGRAM_PROTECT_BIT = 0x10;
constexpr uint16_t DATA_PROTECT_BIT = 0x80;

// False when the link stopped (link.stopped() says why).
bool read_device(Link& link, memory_image& image);

}  // namespace fernwick

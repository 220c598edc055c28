// The write job's pass over the chip: the whole-chip erase (from the
// configuration word, commands 1, 7, Begin Programming, 1, 7), then program
// memory, data EEPROM and the configuration area, each written and then
// verified, with a 15 ms wait after every Begin Programming. Every location
// whose read-back differs gets one error line.
#pragma once

#include "image/memory_image.h"
#include "link/link.h"

namespace fernwick {

constexpr unsigned PROGRAM_WAIT_MS = 15;

// Stops where the link stops (a break, a failed port; link.stopped() says
// so), printing nothing more, and returns false. Otherwise returns false
// when a word that can be programmed failed its verify:
// program memory, data memory, the ID words 0x2000-0x2003 or the
// configuration word 0x2007. Mismatches at the reserved words 0x2004-0x2006
// are printed but do not count; the PIC16F84A's read-only device ID at 0x2006
// is not compared at all.
bool write_device(Link& link, const memory_image& image);

}  // namespace fernwick

// The read job's order over the chip, and the look at its ID that opens both
// jobs.
//
// The probe is read-only: the mode entry, Load Configuration, six Increment
// Address, one read of 0x2006 (and the increment that follows every read),
// then the insertion pattern again, the chip unpowered. It sends no command
// that a chip of any family could take for an erase or a write, so that the
// chip's own family can be chosen before anything else reaches it. On a
// port with a VPP line, a VDD-first look that finds no chip of the table is
// followed by a VPP-first one: a chip set to its internal oscillator with
// MCLR off runs its program at the first and answers at the second.
//
// The read job then reads the chip with its family's pass (families/), a
// chip without ID as a PIC16x84, and tells the events which areas the
// configuration word shows protected, from the bits of the chip's row.
#pragma once

#include <cstdint>

#include "chips/chips.h"
#include "device/job_events.h"
#include "families/family.h"
#include "image/memory_image.h"
#include "link/link.h"

namespace fernwick {

// The word at 0x2006 goes to `id`, entered as `family` enters (the named
// chip's, or the 16x84's). False when the link stopped. With `look_again`,
// a VDD-first look that finds no chip of the table is followed by one with
// VDD and VPP rising together, as on a port with a VPP line: a chip that
// runs its program (internal oscillator, MCLR off) answers only that way.
bool probe_device_id(Link& link, const Family& family, uint16_t& id, bool look_again = false);

// The chip of `row` read into `image` with its family's pass. False when
// the link stopped (link.stopped() says why).
bool read_device(Link& link, memory_image& image, const ChipRow& row,
                 JobEvents& events = no_events());

}  // namespace fernwick

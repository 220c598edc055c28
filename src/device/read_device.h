// The read job's passes over the chip, and the write job's probe.
//
// The first pass is the PIC16x84's: one mode entry, then program memory
// (1024 reads), data EEPROM (64 reads, no new entry: the address counter has
// run through 1024 increments, and every chip's EEPROM decodes the low bits of
// that counter) and the configuration area 0x2000-0x2007 after one Load
// Configuration. Its word at 0x2006 tells the chip (chips/chips.h). A larger
// chip then gets a second pass for the rest: a new entry, Increment Address up
// to word 1024, its further program words; the counter then stands at the
// chip's size, EEPROM location 0, so on past the 64 bytes read to its further
// EEPROM bytes; and its configuration words beyond 0x2007, if any.
//
// Prints its progress and at most one protection warning, from the bits of
// the chip's row. It cannot fail; it stops where the link stops (a break, a
// failed port), printing nothing more.
#pragma once

#include <cstdint>

#include "chips/chips.h"
#include "image/memory_image.h"
#include "link/link.h"

namespace fernwick {

// `named`: the chip the user named, whose entry is used from the first
// pattern on; null for none. On a port with a VPP line a chip not named is
// probed first (probe_device_id) and the first pass enters as the chip the
// probe found wants. A named chip whose ID names another is read by
// the first pass alone (the job refuses it). What the ID and the name say
// goes to `identity`. False when the link stopped (link.stopped() says why).
bool read_device(Link& link, memory_image& image, const ChipRow* named, ChipIdentity& identity);

// The write job's look at the chip before anything is read from the file:
// mode entry, Load Configuration, six Increment Address, one read (and the
// increment that follows every read), then the insertion pattern again, the
// chip unpowered. The word at 0x2006 goes to `id`. Changes nothing on the
// chip. False when the link stopped. On a port with a VPP line, a VDD-first
// look that finds no chip of the table is followed by a VPP-first one: a
// chip set to its internal oscillator with MCLR off runs its program at the
// first and answers at the second.
bool probe_device_id(Link& link, Entry entry, uint16_t& id);

}  // namespace fernwick

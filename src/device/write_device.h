// The write job's pass over the chip, as its row says (chips/chips.h): the
// erase recipe from a fresh mode entry, then program memory, data EEPROM and
// the configuration area, each written and then verified. Every location
// whose read-back differs gets one error line.
//
// Writing a location: its load command and value, the row's program command,
// the row's wait, End Programming where the row has it, Increment Address;
// in the configuration area each word is also read back once after its
// cycle, unused. On a row of several latches, program memory goes an aligned
// group at a time: each word loaded and followed by Increment Address, the
// cycle started on the group's last word. A row that skips blanks sends only
// the Increment Address for a word (byte, group) that is already blank after
// the erase, and never programs the read-only device ID. Verify reads every
// location of each area, blank or not.
#pragma once

#include "chips/chips.h"
#include "device/family.h"
#include "device/job_report.h"
#include "image/memory_image.h"
#include "link/link.h"

namespace fernwick {

// Stops where the link stops (a break, a failed port; link.stopped() says
// so), printing nothing more, and returns false. Otherwise returns false
// when a word that can be programmed failed its verify: program memory, data
// memory, the ID words 0x2000-0x2003 or the configuration word 0x2007
// (compared under the row's mask). Mismatches at
// the reserved words 0x2004-0x2006 are printed but do not count; a chip's
// read-only device ID at 0x2006 is not compared at all.
// A row's family hook (device/family.h) may refuse the job before the erase,
// or change what is written, as `choice` says. Each pass that programs tells
// `report` how far it has got; each location verified goes to it too.
bool write_device(Link& link, const memory_image& image, const ChipRow& row,
                  JobReport& report = no_report(), const FamilyChoice& choice = {});

}  // namespace fernwick

// The write job's order over the chip, the same for every family
// (families/family.h): the family's mode entry and the cells it keeps from
// the factory, its erase, then program memory, data EEPROM and the
// configuration area, each programmed as the family does it and then read
// back and compared. Every location compared goes to the events, a
// difference included; run control prints what there is to print.
//
// A verify compares each word under the family's mask for it; the read-only
// device ID is not compared at all, and a difference at a reserved word
// (CellRole::kReserved) is reported but does not fail the job.
#pragma once

#include "chips/chips.h"
#include "device/job_events.h"
#include "families/family.h"
#include "image/memory_image.h"
#include "link/link.h"

namespace fernwick {

// Stops where the link stops (a break, a failed port; link.stopped() says
// so) and returns false. Otherwise returns false when the family refused
// the job before the erase, or a word that counts failed its verify.
// `image` is the file's; the family may change the words it keeps from the
// chip, which are then written and verified as the others.
bool write_device(Link& link, memory_image& image, const ChipRow& row, const Family& family,
                  JobEvents& events = no_events());
inline bool write_device(Link& link, memory_image& image, const ChipRow& row,
                         JobEvents& events = no_events()) {
  return write_device(link, image, row, family_of(row), events);
}

}  // namespace fernwick

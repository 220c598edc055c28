// The verify job's order over the chip, the same for every family: program
// mode entered, then each area read back as the family reads it and
// compared with the file, nothing erased or written. And the comparison itself, which the write
// job's verify shares.
//
// Only the words the file sets are compared, each under the family's mask
// for it (families/family.h), so that a chip holding more than the file (or
// a read-back of it) still holds the file. The read-only device ID is not
// compared; a difference at a reserved word (CellRole::kReserved) is
// reported but does not fail the job; the words a family keeps as the
// chip's own (Family::kept_words) are compared as the write job would have
// written them, or not at all.
#pragma once

#include <vector>

#include "chips/chips.h"
#include "device/job_events.h"
#include "families/family.h"
#include "image/memory_image.h"
#include "link/link.h"

namespace fernwick {

// Which words of each area a file sets, by their index in the area.
struct SetWords {
  std::vector<bool> program, data, config;

  std::vector<bool>& of(Area area) {
    return area == Area::kProgram ? program : area == Area::kData ? data : config;
  }
  const std::vector<bool>& of(Area area) const {
    return area == Area::kProgram ? program : area == Area::kData ? data : config;
  }
};

struct AreaVerify {
  bool good = true;  // no location that counts differs
  bool read = true;  // the link did not stop
};

// Reads the area's `count` words into `back` and compares them with `words`,
// every location, or where `compared` is given only those it marks. Each
// location compared goes to `events`.
AreaVerify verify_area(Link& link, const ChipRow& row, const Family& family, Area area,
                       const uint16_t* words, int count, uint16_t* back, JobEvents& events,
                       const std::vector<bool>* compared = nullptr);

// The verify job: every area read and compared with `image` where `sets`
// marks a word, the phases told to `events` (verifying, checked, verified).
// `chip` receives what was read. False where the link stopped
// (link.stopped() says why), or when a word that counts differs.
bool verify_device(Link& link, const memory_image& image, const SetWords& sets, const ChipRow& row,
                   const Family& family, memory_image& chip, JobEvents& events = no_events());

}  // namespace fernwick

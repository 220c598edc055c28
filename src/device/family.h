// What a family of chips does that its rows' fields cannot say, from the
// family's own small file: it defines one FamilyHooks and its rows point at
// it (ChipRow::family). Each hook may be null.
#pragma once

#include "chips/chips.h"
#include "image/memory_image.h"
#include "link/link.h"

namespace fernwick {

struct FamilyHooks {
  // The write job, on the chip in program mode before anything is erased:
  // may read the chip and change what is written and verified (`image`
  // starts as the file's), e.g. to keep a cell across the erase. False
  // refuses the job, having printed why (or where the link stopped): nothing
  // is erased.
  bool (*before_erase)(Link& link, const ChipRow& row, memory_image& image);
};

}  // namespace fernwick

// What a family of chips does that its rows' fields cannot say, from the
// family's own small file: it defines one FamilyHooks and its rows point at
// it (ChipRow::family). Each hook may be null.
//
// So far that is cells the chip holds from the factory which the write job's
// erase would destroy: the hook reads them before the erase and puts them
// into the image that is written after it, so the program and
// configuration passes write and verify them as any other word. What a
// verify compares in the configuration word is the row's
// config_verify_mask.
#pragma once

#include <cstdint>
#include <string_view>

#include "chips/chips.h"
#include "image/memory_image.h"
#include "link/link.h"

namespace fernwick {

// What the user says about the factory calibration a family keeps
// (FERNWICK_OSCCAL): the oscillator calibration word, and the bandgap bits.
struct FamilyChoice {
  enum Source : uint8_t {
    kChip,  // unset: the chip's own word
    kFile,  // "file": the file's word at that address
    kWord,  // a RETLW 0x34xx in hexadecimal: that word
    kLost,  // "lost": the user accepts that the chip's calibration is lost
  };
  Source source = kChip;
  uint16_t word = 0;
  // With a word, ",bg=N": the bandgap bits (BG1:BG0, 0-3) to write in
  // place of those the chip holds; -1 when not given.
  int bandgap = -1;
};

struct FamilyHooks {
  // The write job, on the chip in program mode before anything is erased
  // (the address counter at 0): may read the chip and change what is
  // written and verified (`image` starts as the file's), e.g. to keep a
  // cell across the erase. False refuses the job, having printed why (or
  // where the link stopped): nothing is erased.
  bool (*before_erase)(Link& link, const ChipRow& row, const FamilyChoice& choice,
                       memory_image& image);
};

// The 12F629, 12F675, 16F630 and 16F676 (device/calibration.cc): the RETLW
// 0x34xx in word 0x3FF and the bandgap bits 13-12 of 0x2007.
extern const FamilyHooks OSCILLATOR_CALIBRATION;

// FERNWICK_OSCCAL's value: empty, "file" or "lost" (any case), or a RETLW
// word in hexadecimal, 3400 to 34FF, with or without "0x", optionally
// followed by ",bg=N" with N from 0 to 3 (the bandgap bits, as a record of
// the chip's calibration gives them: "3480,bg=2"). False for anything else.
bool read_family_choice(std::string_view value, FamilyChoice& choice);

}  // namespace fernwick

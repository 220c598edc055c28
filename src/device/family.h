// The steps of a chip family that its row's fields cannot say: cells the
// chip holds from the factory that the write job's erase would destroy. A row
// points at its family's hooks (ChipRow::family); one small file of the
// family's own defines them.
//
// The write job runs them around its own pass (device/write_device.h):
// before_erase in a power cycle of its own, once the file has been read, so
// that a chip it refuses is never erased; after_erase then puts into the
// image the words the kept cells are written with, which the program and
// configuration passes write and verify as any other. What a verify
// compares in the configuration word is the row's config_verify_mask.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chips/chips.h"
#include "image/memory_image.h"
#include "link/link.h"

namespace fernwick {

// What the chip held before the erase.
struct KeptCells {
  uint16_t last_word = BLANK_WORD;  // the last program word
  uint16_t config = BLANK_WORD;     // 0x2007
  bool program_protected = false;   // then the last word read as 0
};

// What the user wants in the oscillator calibration word (FERNWICK_OSCCAL).
struct KeepChoice {
  enum Source : uint8_t {
    kChip,  // unset: the chip's own word
    kFile,  // "file": the file's word at that address
    kWord,  // a RETLW 0x34xx in hexadecimal: that word
  };
  Source source = kChip;
  uint16_t word = 0;
};

// What becomes of the write job after the look before the erase.
struct KeepPlan {
  bool refused = false;
  std::string refusal;             // for the console, when refused
  std::vector<std::string> notes;  // lines for standard error, without their line feed
};

struct FamilyHooks {
  // Enters program mode, reads the cells into `kept` and leaves the chip
  // unpowered in the insertion pattern. Changes nothing on the chip. False
  // when the link stopped.
  bool (*before_erase)(Link& link, const ChipRow& row, KeptCells& kept);
  // Puts into `image` (the file's) the words the kept cells are written
  // with after the erase, or refuses the chip and leaves `image` alone.
  KeepPlan (*after_erase)(const ChipRow& row, const KeptCells& kept, const KeepChoice& choice,
                          memory_image& image);
};

// The 12F629, 12F675, 16F630 and 16F676: the RETLW 0x34xx in word 0x3FF and
// the bandgap bits 13-12 of 0x2007.
extern const FamilyHooks OSCILLATOR_CALIBRATION;

// FERNWICK_OSCCAL's value: empty, "file" (any case), or a RETLW word in
// hexadecimal, 3400 to 34FF, with or without "0x". False for anything else.
bool read_keep_choice(std::string_view value, KeepChoice& choice);

}  // namespace fernwick

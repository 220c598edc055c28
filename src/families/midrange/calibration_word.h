// The recipe of the families whose chips leave the factory with a
// calibration word in the configuration space (the row's cell of role
// kCalibration): the 16F88x (0x2009), the 16F684 family and the 12F609
// family (0x2008). No user can measure the word again once it is gone, and a
// bulk erase takes it when the address counter points at it. So, around the
// midrange recipe (families/midrange/midrange.h):
//
// - keep_factory_cells, in the write job's first mode entry, before any
//   erase: the word is read, and the word to keep goes into the image's
//   calibration cell, which the verify then compares and the read job's
//   file carries. That is the chip's own word whatever the file holds there
//   (a note says when the file's differs), unless FERNWICK_OSCCAL says
//   otherwise: `file` takes the file's word, a word in hexadecimal (0 to
//   3FFF) that word, `lost` accepts a chip whose word reads blank. A chip
//   whose word reads blank (0x3FFF) is refused before the erase without one
//   of these. The word read goes to the job's events first
//   (FactoryCalibration), as every calibrated family's does: the run says
//   it ("calibration 0x2008 = 0x2345: kept") and records it.
// - erase: Load Configuration (the counter at 0x2000, never at the
//   calibration word), Bulk Erase Program, wait, Bulk Erase Data where the
//   chip has EEPROM, wait. Only when the user's word replaces a chip's own
//   is the counter taken to the calibration word first, so that the word
//   goes with the erase and can take the new value.
// - the configuration pass leaves the calibration cell alone, then reads
//   the word again; one that changed is written with the kept word (Load
//   Data, the family's cycle) and the run says so.
// - the read job: program memory, then from a new mode entry (the 16F88x
//   have no Reset Address) the EEPROM and the configuration area, the
//   calibration word included.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "families/midrange/midrange.h"

namespace fernwick {

// What the user says about a calibration word in the configuration space
// (FERNWICK_OSCCAL): empty, "file", "lost" (any case), or a word in
// hexadecimal, 0 to 3FFF, with or without "0x".
struct CalibrationChoice {
  enum Source : uint8_t { kChip, kFile, kWord, kLost };
  Source source = kChip;
  uint16_t word = 0;
};
bool read_calibration_choice(std::string_view value, CalibrationChoice& choice);

class CalibratedFamily : public MidrangeFamily {
 public:
  // `settle_ms`: a wait after the mode entry before the erase, which one
  // programmer gives the 16F684 family.
  CalibratedFamily(const MidrangeRecipe& recipe, unsigned settle_ms)
      : MidrangeFamily(recipe), settle_ms_(settle_ms) {}

  bool keep_factory_cells(Link& link, const ChipRow& row, memory_image& image,
                          JobEvents& events) const override;
  bool erase(Link& link, const ChipRow& row) const override;
  bool program_area(Link& link, const ChipRow& row, Area area, const uint16_t* words, int count,
                    JobEvents& events) const override;
  bool read_chip(Link& link, const ChipRow& row, memory_image& image) const override;
  std::vector<KeptWord> kept_words(const ChipRow& row) const override;
  std::span<const std::string_view> variables() const override;
  bool check_variables(std::string& error) const override;

 private:
  unsigned settle_ms_;
  // Set by keep_factory_cells for the rest of the same job: the word kept
  // is one the user gave (`given_`), in place of a word of the chip's own
  // that the erase must then take (`replace_`).
  mutable bool given_ = false;
  mutable bool replace_ = false;
};

}  // namespace fernwick

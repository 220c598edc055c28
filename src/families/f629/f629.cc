// The PIC12F629, 12F675, 16F630 and 16F676: programmed as the 16F62xA are
// (VDD and VPP rising together, the bulk erases from the configuration
// space, Begin Programming without erasing for every word that is not
// blank), with their factory calibration kept across the erase
// (families/f629/calibration.h) and 0x2007 compared without the bandgap
// bits. The family reads FERNWICK_OSCCAL.
#include <cstdlib>

#include "families/f629/calibration.h"
#include "families/midrange/midrange.h"
#include "platform/printable.h"

namespace fernwick {

namespace {

constexpr std::string_view OSCCAL = "FERNWICK_OSCCAL";
constexpr std::string_view VARIABLES[] = {OSCCAL};

std::string_view osccal_value() {
  const char* value = std::getenv("FERNWICK_OSCCAL");
  return value ? value : "";
}

class F629Family : public MidrangeFamily {
 public:
  F629Family()
      : MidrangeFamily({.entry = Entry::kTogether,
                        .erase = BULK_ERASE_FROM_CONFIG_SPACE,
                        .program_command = CMD_BEGIN_PROGRAMMING,
                        .skip_blank = true}) {}

  bool keep_factory_cells(Link& link, const ChipRow& row, memory_image& image,
                          JobEvents& events) const override {
    // Checked before the chip was powered against every family that reads
    // the variable: what only another family takes is refused here.
    FamilyChoice choice;
    if (std::string error; !read_family_choice(osccal_value(), choice)) {
      check_variables(error);
      events.refused("\a" + error);
      return false;
    }
    return keep_calibration(link, row, choice, image, events);
  }

  bool restore_factory_cells(Link& link, const ChipRow& row, const memory_image& image,
                             JobEvents& events) const override {
    return enter(link) && restore_calibration(link, row, image, recipe().program_command, events);
  }

  uint16_t verify_mask(const ChipRow& row, Area area, uint32_t address) const override {
    const uint16_t mask = MidrangeFamily::verify_mask(row, area, address);
    return address == CONFIG_WORD_ADDRESS ? static_cast<uint16_t>(mask & ~BANDGAP_BITS) : mask;
  }

  // The oscillator word stays the chip's unless the user gives one, or asks
  // for the file's (a file's word is then compared as any other). Given up
  // (`lost`), it is the chip's when the chip still holds one, the file's
  // when not: not compared.
  std::vector<KeptWord> kept_words(const ChipRow& row) const override {
    FamilyChoice choice;
    read_family_choice(osccal_value(), choice);
    const uint32_t last = row.map.program.device_end() - 1;
    switch (choice.source) {
      case FamilyChoice::kChip:
      case FamilyChoice::kLost:
        return {{Area::kProgram, last, false, 0}};
      case FamilyChoice::kWord:
        return {{Area::kProgram, last, true, choice.word}};
      case FamilyChoice::kFile:
        return {};
    }
    return {};
  }

  std::span<const std::string_view> variables() const override { return VARIABLES; }

  bool check_variables(std::string& error) const override {
    FamilyChoice choice;
    if (read_family_choice(osccal_value(), choice)) return true;
    error =
        "Error: FERNWICK_OSCCAL takes the chip's calibration word, a RETLW in hexadecimal (3400 "
        "to 34FF) with or without its bandgap bits (3480,bg=2), file, or lost ('" +
        printable(osccal_value()) + "')!\n";
    return false;
  }
};

}  // namespace

const Family& f629_family() {
  static const F629Family family;
  return family;
}

}  // namespace fernwick

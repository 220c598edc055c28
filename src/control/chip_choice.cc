#include "control/chip_choice.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/printable.h"

namespace fernwick {

bool chip_named(const ChipRow*& named) {
  named = nullptr;
  const char* value = std::getenv("FERNWICK_CHIP");
  if (value == nullptr || *value == '\0') return true;
  named = chip_by_name(value);
  if (named) return true;
  console_printf("%cError: FERNWICK_CHIP names no chip this tool knows ('%s'); it knows %s!\n", BEL,
                 printable(value).c_str(), chip_names().c_str());
  return false;
}

bool osccal_named(FamilyChoice& choice) {
  const char* value = std::getenv("FERNWICK_OSCCAL");
  if (read_family_choice(value ? value : "", choice)) return true;
  console_printf(
      "%cError: FERNWICK_OSCCAL takes the chip's calibration word, a RETLW in hexadecimal (3400 "
      "to 34FF), or file ('%s')!\n",
      BEL, printable(value).c_str());
  return false;
}

bool chip_known(const ChipIdentity& identity) {
  return identity.by_id != nullptr || identity.named;
}

// A word at 0x2006 that an empty socket, an unpowered chip or one that
// does not answer gives: all ones or all zeros.
bool no_id_read(uint16_t word) {
  return word == BLANK_WORD || word == 0;
}

void print_chip_found(const ChipIdentity& identity) {
  if (identity.by_id) {
    std::fprintf(stderr, "Chip: PIC%s, revision %u (device ID 0x%04X).\n", identity.by_id->name,
                 static_cast<unsigned>(identity.id_word & ~ID_MASK & 0x3FFF), identity.id_word);
    return;
  }
  const std::string taken = chip_known(identity) ? std::string("the PIC") + identity.row->name +
                                                       " that FERNWICK_CHIP names"
                                                 : "a PIC16x84 without ID";
  if (no_id_read(identity.id_word)) {
    std::fprintf(stderr, "Chip: no device ID read (0x%04X); taken as %s.\n", identity.id_word,
                 taken.c_str());
  } else {
    std::fprintf(stderr, "ID 0x%04X names no chip this tool knows: taken as %s.\n",
                 identity.id_word, taken.c_str());
  }
}

void print_chip_mismatch(const ChipIdentity& identity) {
  console_printf(
      "%cError: FERNWICK_CHIP names a PIC%s, but the chip's device ID 0x%04X is a PIC%s's! "
      "Nothing was written.\n",
      BEL, identity.row->name, identity.id_word, identity.by_id->name);
}

void print_file_does_not_fit(const HexLoad& load, const ChipRow& row, const AddressMap& map) {
  const auto last = [](const AreaPlace& area) {
    return static_cast<unsigned>(area.device_end() - 1);
  };
  console_printf(
      "%cError: The file has a word at 0x%04X, outside the PIC%s (program memory 0x%04X-0x%04X, "
      "configuration 0x%04X-0x%04X, EEPROM 0x%04X-0x%04X)! Nothing was written.\n",
      BEL, static_cast<unsigned>(load.first_outside), row.name,
      static_cast<unsigned>(map.program.device_base), last(map.program),
      static_cast<unsigned>(map.config.device_base), last(map.config),
      static_cast<unsigned>(map.data.device_base), last(map.data));
}

void print_naming_hint() {
  std::fprintf(stderr,
               "Hint: the chip gave no device ID, so it was taken as a PIC16x84; name another "
               "chip with FERNWICK_CHIP=NAME (%s).\n",
               chip_names().c_str());
}

}  // namespace fernwick

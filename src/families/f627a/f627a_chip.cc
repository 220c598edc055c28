/*
 * Runs a simulated chip's command in two steps. command() offers the code to common_command()
 * first and turns 8, 9 and 11 into a pending cycle; complete_cycle() later changes the cells by
 * that cycle's kind and address.
 */
#include "families/f627a/f627a_chip.h"

namespace fernwick {

namespace {

// A bulk erase begun with the address below here in the configuration
// space takes the user IDs too.
constexpr uint32_t USER_ID_ERASE_END = 0x2010;
constexpr uint32_t USER_ID_WORDS = 4;

}  // namespace

ChipPhysics::Frame F627aChip::command(Chip& chip, unsigned code, uint16_t& read_value) {
  if (Frame frame; common_command(chip, code, read_value, frame)) return frame;
  switch (code) {
    case 0x08:
      begin(chip, kWriteAnd, true);
      return Frame::kNone;
    case 0x09:
      begin(chip, kBulkErase, false);
      return Frame::kNone;
    case 0x0B:
      begin(chip, kBulkEraseData, false);
      return Frame::kNone;
    default:
      return Frame::kNone;
  }
}

void F627aChip::complete_cycle(Chip& chip) {
  const Pending& p = pending();
  const uint32_t base = chip.row().map.config.device_base;
  switch (p.kind) {
    case kWriteAnd:
      write(chip, p, true);
      return;
    case kBulkErase:
      // Asked before the configuration word is blanked below, which lifts the protection: asked
      // afterwards, it would leave a protected EEPROM standing.
      if (chip.data_protected()) blank_data(chip);
      blank_program(chip);
      if (in_config_space(chip, p.address) && p.address < USER_ID_ERASE_END)
        blank_config(chip, base, base + USER_ID_WORDS);
      blank_config(chip, CONFIG_WORD_ADDRESS, CONFIG_WORD_ADDRESS + 1);
      return;
    case kBulkEraseData:
      if (!chip.data_protected()) blank_data(chip);
      return;
  }
}

}  // namespace fernwick

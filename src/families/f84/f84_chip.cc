/*
 * Decodes a simulated chip's commands, the programming and erase ones into cycles that command()
 * only starts, tagged with a Kind, and that complete_cycle() later turns into changed cells by the
 * Kind it finds in pending().
 */
#include "families/f84/f84_chip.h"

namespace fernwick {

ChipPhysics::Frame F84Chip::command(Chip& chip, unsigned code, uint16_t& read_value) {
  // Asked on every code, ahead of the early return below, since it follows the order of successive
  // commands and must miss none.
  const bool chip_erase = erase_sequence(code);
  if (Frame frame; common_command(chip, code, read_value, frame)) return frame;
  switch (code) {
    case 0x08:
      if (chip_erase) {
        begin(chip, kChipErase, false);
      } else {
        begin(chip, kWrite, true);
      }
      return Frame::kNone;
    case 0x09:
      if (last_load() == Load::kProgram) begin(chip, kBulkProgram, false);
      return Frame::kNone;
    case 0x0B:
      if (last_load() == Load::kData) begin(chip, kBulkData, false);
      return Frame::kNone;
    case 0x18:
      begin(chip, kWriteAnd, true);
      return Frame::kNone;
    default:
      return Frame::kNone;
  }
}

void F84Chip::complete_cycle(Chip& chip) {
  const Pending& p = pending();
  const AreaPlace& config = chip.row().map.config;
  switch (p.kind) {
    case kWrite:
    case kWriteAnd:
      write(chip, p, p.kind == kWriteAnd);
      return;
    case kChipErase:
      blank_program(chip);
      blank_config(chip, config.device_base, config.device_end());
      blank_data(chip);
      return;
    case kBulkProgram:
      // Protection is looked up when the cycle ends: a protected chip still runs it, but keeps its
      // cells.
      if (!chip.program_protected()) blank_program(chip);
      return;
    case kBulkData:
      if (!chip.data_protected()) blank_data(chip);
      return;
  }
}

}  // namespace fernwick

#include "families/midrange/calibrated_chip.h"

namespace fernwick {

namespace {

constexpr uint32_t USER_ID_WORDS = 4;

// The chip's calibration word: its row's cell of that role.
uint32_t calibration_of(const Chip& chip) {
  for (const ConfigCell& cell : chip.row().map.cells)
    if (cell.role == CellRole::kCalibration) return cell.address;
  return 0;
}

}  // namespace

void CalibratedChip::new_chip(Chip& chip) {
  const AreaPlace& config = chip.row().map.config;
  chip.memory().config_memory[calibration_of(chip) - config.device_base] =
      chip.config().osccal & 0x3FFF;
}

bool CalibratedChip::knows(unsigned code) const {
  switch (code) {
    case 0x00:
    case 0x02:
    case 0x04:
    case 0x06:
    case 0x09:
    case 0x0A:
    case 0x18:
      return true;
    case 0x08:
      return facts_.internally_timed;
    case 0x03:
    case 0x05:
    case 0x0B:
      return facts_.has_eeprom;
    default:
      return false;
  }
}

ChipPhysics::Frame CalibratedChip::command(Chip& chip, unsigned code, uint16_t& read_value) {
  if (!knows(code)) return Frame::kNone;
  // A cycle that waits for End Programming ends unfinished at any other
  // command of the chip: its cells keep what they held.
  if (chip.cycle_until_end() && code != 0x0A) chip.abort_cycle();
  if (Frame frame; common_command(chip, code, read_value, frame)) return frame;
  switch (code) {
    case 0x08:
      begin(chip, kWriteAnd, true);
      break;
    case 0x18:
      begin(chip, kWriteAnd, true, true);
      break;
    case 0x0A:
      chip.end_cycle();
      break;
    case 0x09:
      begin(chip, kBulkErase, false);
      break;
    case 0x0B:
      begin(chip, kBulkEraseData, false);
      break;
  }
  return Frame::kNone;
}

void CalibratedChip::complete_cycle(Chip& chip) {
  const Pending& p = pending();
  const AreaPlace& config = chip.row().map.config;
  const uint32_t calibration = calibration_of(chip);
  switch (p.kind) {
    case kWriteAnd:
      write(chip, p, true);
      return;
    case kBulkErase:
      if (facts_.has_eeprom && chip.data_protected()) blank_data(chip);
      blank_program(chip);
      blank_config(chip, CONFIG_WORD_ADDRESS, calibration);
      if (in_config_space(chip, p.address))
        blank_config(chip, config.device_base, config.device_base + USER_ID_WORDS);
      if (p.address == calibration) blank_config(chip, calibration, calibration + 1);
      return;
    case kBulkEraseData:
      if (!chip.data_protected()) blank_data(chip);
      return;
  }
}

}  // namespace fernwick

#include "families/midrange/midrange_chip.h"

namespace fernwick {

namespace {

// The configuration word of any protected area is the one at 0x2007.
const ConfigCell* config_cell(const Chip& chip, uint32_t address) {
  const ConfigCell* cell = chip.row().map.cell(address);
  return cell != nullptr && cell->role == CellRole::kConfig ? cell : nullptr;
}

}  // namespace

void MidrangeChip::reset() {
  address_ = 0;
  if (!kept_) {
    for (uint16_t& latch : program_latch_) latch = 0x3FFF;
  }
  data_latch_ = 0xFF;
  last_load_ = Load::kNone;
  frame_load_ = Load::kNone;
  erase_step_ = 0;
}

bool MidrangeChip::erase_sequence(unsigned code) {
  const int step = erase_step_;
  erase_step_ = 0;
  if (address_ != CONFIG_WORD_ADDRESS) return code == 0x08 && step == 2;
  if (code == 0x01) erase_step_ = 1;
  if (code == 0x07 && step == 1) erase_step_ = 2;
  return code == 0x08 && step == 2;
}

void MidrangeChip::end_unfinished(Chip& chip, unsigned code) {
  if (!chip.cycle_until_end()) return;
  switch (code) {
    case 0x00:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x08:
    case 0x18:
    case 0x1F:
      chip.abort_cycle();
      return;
    default:
      return;
  }
}

bool MidrangeChip::in_config_space(const Chip& chip, uint32_t address) const {
  return address >= chip.row().map.config.device_base;
}

bool MidrangeChip::common_command(const Chip& chip, unsigned code, uint16_t& read_value,
                                  Frame& frame) {
  frame = Frame::kNone;
  switch (code) {
    case 0x00:
      address_ = chip.row().map.config.device_base;
      frame_load_ = Load::kProgram;
      frame = Frame::kLoad;
      return true;
    case 0x02:
      frame_load_ = Load::kProgram;
      frame = Frame::kLoad;
      return true;
    case 0x03:
      frame_load_ = Load::kData;
      frame = Frame::kLoad;
      return true;
    case 0x04:
      frame = read_program(chip, read_value);
      return true;
    case 0x05:
      frame = read_data(chip, read_value);
      return true;
    case 0x06: {
      // Program space and configuration space each wrap within themselves.
      const uint32_t space = chip.row().map.config.device_base;
      const uint32_t base = in_config_space(chip, address_) ? space : 0;
      address_ = base + (address_ - base + 1) % space;
      return true;
    }
    default:
      return false;
  }
}

void MidrangeChip::load(Chip&, uint16_t value) {
  if (frame_load_ == Load::kData) {
    data_latch_ = value & 0xFF;
    last_load_ = Load::kData;
  } else {
    program_latch_[latch_of(address_)] = value;
    last_load_ = Load::kProgram;
  }
}

ChipPhysics::Frame MidrangeChip::read_program(const Chip& chip, uint16_t& value) const {
  const AddressMap& map = chip.row().map;
  const memory_image& memory = chip.memory();
  if (!in_config_space(chip, address_)) {
    value = chip.program_protected()
                ? 0
                : memory.program_memory[address_ % static_cast<uint32_t>(map.program.words)];
    return Frame::kRead;
  }
  const uint32_t index = address_ - map.config.device_base;
  if (index >= static_cast<uint32_t>(map.config.words)) {
    value = 0x3FFF;
  } else if (address_ == DEVICE_ID_ADDRESS && chip.has_id()) {
    value = chip.device_id();
  } else if (const ConfigCell* cell = config_cell(chip, address_)) {
    value = static_cast<uint16_t>(memory.config_memory[index] | (0x3FFF & ~cell->mask));
  } else {
    value = memory.config_memory[index];
  }
  return Frame::kRead;
}

ChipPhysics::Frame MidrangeChip::read_data(const Chip& chip, uint16_t& value) const {
  // Bits 8-13 read as 1, except on a protected chip, which reads zeros.
  const memory_image& memory = chip.memory();
  value =
      chip.data_protected()
          ? 0
          : static_cast<uint16_t>(
                0x3F00 |
                memory.data_memory[address_ % static_cast<uint32_t>(chip.row().map.data.words)]);
  return Frame::kRead;
}

void MidrangeChip::begin(Chip& chip, int kind, bool word, bool until_end) {
  const ChipTimes& t = chip.row().cycle;
  const bool to_data = last_load_ == Load::kData;
  begin_timed(chip, kind, word ? (to_data ? t.data_ms : t.program_ms) : t.erase_ms, until_end);
}

void MidrangeChip::begin_timed(Chip& chip, int kind, unsigned ms, bool until_end) {
  pending_.kind = kind;
  pending_.to_data = last_load_ == Load::kData;
  pending_.address = address_;
  pending_.value = pending_.to_data ? data_latch_ : program_latch_[latch_of(address_)];
  if (latches_ > 1) {
    // The cycle takes the latches, which are blank again for the next group
    // unless the chip keeps them.
    for (int i = 0; i < latches_; ++i) {
      pending_.group[i] = program_latch_[i];
      if (!kept_) program_latch_[i] = 0x3FFF;
    }
  }
  chip.begin_cycle(ms, until_end);
}

void MidrangeChip::blank_program(Chip& chip) {
  memory_image& memory = chip.memory();
  for (int i = 0; i < chip.row().map.program.words; ++i)
    chip.write_cell(&memory.program_memory[i], static_cast<uint32_t>(i), 0x3FFF);
}

void MidrangeChip::blank_data(Chip& chip) {
  memory_image& memory = chip.memory();
  const AreaPlace& data = chip.row().map.data;
  for (int i = 0; i < data.words; ++i)
    chip.write_cell(&memory.data_memory[i], data.device_base + static_cast<uint32_t>(i), 0xFF);
}

void MidrangeChip::blank_config(Chip& chip, uint32_t from, uint32_t to) {
  memory_image& memory = chip.memory();
  const AreaPlace& config = chip.row().map.config;
  for (uint32_t a = from; a < to && a < config.device_end(); ++a) {
    if (a == DEVICE_ID_ADDRESS && chip.has_id()) continue;
    chip.write_cell(&memory.config_memory[a - config.device_base], a, 0x3FFF);
  }
}

void MidrangeChip::write(Chip& chip, const Pending& p, bool and_only) {
  memory_image& memory = chip.memory();
  const AddressMap& map = chip.row().map;
  if (p.to_data) {
    if (chip.data_protected()) return;
    const uint32_t index = p.address % static_cast<uint32_t>(map.data.words);
    const uint16_t old = memory.data_memory[index];
    chip.write_cell(&memory.data_memory[index], map.data.device_base + index,
                    and_only ? (old & p.value) : p.value);
    return;
  }
  if (!in_config_space(chip, p.address)) {
    if (chip.program_protected()) return;
    if (latches_ > 1) {
      write_group(chip, p, and_only);
      return;
    }
    const uint32_t index = p.address % static_cast<uint32_t>(map.program.words);
    const uint16_t old = memory.program_memory[index];
    chip.write_cell(&memory.program_memory[index], index, and_only ? (old & p.value) : p.value);
    return;
  }
  const uint32_t index = p.address - map.config.device_base;
  if (index >= static_cast<uint32_t>(map.config.words)) return;  // nothing is implemented there
  if (p.address == DEVICE_ID_ADDRESS && chip.has_id()) return;
  const uint16_t old = memory.config_memory[index];
  uint16_t value = and_only ? (old & p.value) : p.value;
  if (p.address == CONFIG_WORD_ADDRESS) {
    // The protection bits can be cleared here, never set.
    const uint16_t protection = chip.row().program_protect | chip.row().data_protect;
    value = static_cast<uint16_t>((value & ~protection) | (old & p.value & protection));
  }
  // The bits the chip does not have stay 1.
  if (const ConfigCell* cell = config_cell(chip, p.address))
    value = static_cast<uint16_t>(value | (0x3FFF & ~cell->mask));
  chip.write_cell(&memory.config_memory[index], p.address, value);
}

// The group of latches into its aligned words of program memory, when the
// cycle began on the group's last word (or on any, as the chip takes it);
// begun on any other, it writes nothing.
void MidrangeChip::write_group(Chip& chip, const Pending& p, bool and_only) {
  if (!any_word_ && latch_of(p.address) != latches_ - 1) return;
  memory_image& memory = chip.memory();
  const uint32_t first =
      (p.address % static_cast<uint32_t>(chip.row().map.program.words)) & ~(latches_ - 1u);
  for (int i = 0; i < latches_; ++i) {
    uint16_t* cell = &memory.program_memory[first + i];
    chip.write_cell(cell, first + i, and_only ? (*cell & p.group[i]) : p.group[i]);
  }
}

}  // namespace fernwick

#include "ports/sim/chip.h"

#include <algorithm>
#include <bit>

#include "ports/lines.h"

namespace fernwick {

namespace {

constexpr uint64_t NS_PER_MS = 1000000;
constexpr uint16_t CONFIG_SPACE = 0x2000;  // address bit 13: configuration space
constexpr uint16_t USER_ID_WORDS = 4;      // 0x2000-0x2003
// A bulk erase begun with the address here takes the user IDs too.
constexpr uint16_t USER_ID_ERASE_END = 0x2010;

}  // namespace

Chip::Chip(const ChipConfig& config)
    : config_(config),
      row_(config.row ? config.row : &chip_without_id()),
      device_id_(config.has_device_id ? config.device_id : row_->id) {
  fill_blank(memory_);
  for (auto& d : memory_.data_memory) d = 0xFF;
  if (row_->factory_osccal) memory_.program_memory[row_->sizes.program_words - 1] = config.osccal;
  if (const uint16_t bits = row_->factory_config_bits) {
    const int shift = std::countr_zero(bits);
    memory_.config_memory[CONFIG_WORD_INDEX] =
        static_cast<uint16_t>((BLANK_WORD & ~bits) | ((config.bandgap << shift) & bits));
  }
}

void Chip::load(const memory_image& image) {
  const ImageLayout& sizes = row_->sizes;
  for (int i = 0; i < sizes.program_words; ++i)
    memory_.program_memory[i] = image.program_memory[i] & 0x3FFF;
  for (int i = 0; i < sizes.config_words; ++i)
    memory_.config_memory[i] = image.config_memory[i] & 0x3FFF;
  for (int i = 0; i < sizes.data_bytes; ++i) memory_.data_memory[i] = image.data_memory[i] & 0xFF;
}

memory_image Chip::contents() const {
  memory_image image = memory_;
  if (has_id()) image.config_memory[DEVICE_ID_ADDRESS - CONFIG_BASE] = device_id_;
  return image;
}

bool Chip::rb7() const {
  if ((lines_ & LINE_READ) == 0) return (lines_ & LINE_DATA) != 0;
  if (driving_) return drive_level_;
  return true;  // pull-up
}

uint8_t Chip::read_status() const {
  return nack_status(config_.absent || rb7());
}

bool Chip::runs() const {
  return row_->runs_mask != 0 && (config_word() & row_->runs_mask) == row_->runs_value;
}

ChipAction Chip::action(unsigned code) const {
  for (const ChipCommand& command : row_->commands) {
    if (command.code == code) return command.action;
  }
  return ChipAction::kNone;
}

void Chip::reset_logic() {
  program_mode_ = false;
  address_ = 0;
  for (uint16_t& latch : program_latch_) latch = 0x3FFF;
  data_latch_ = 0xFF;
  last_load_ = LoadKind::kNone;
  erase_step_ = 0;
  frame_ = FrameKind::kCommand;
  frame_code_ = 0;
  frame_clocks_ = 0;
  frame_bits_ = 0;
  driving_ = false;
  cycle_ = Cycle{};  // a running cycle is aborted: its cell keeps the old value
}

namespace {

// MCLR at VPP under `pattern`: the VPP switch on (LINE_VPP, or LINE_POWER on
// a programmer without a VPP line) and MCLR not pulled to 0 V.
bool vpp_on_mclr(uint8_t pattern, bool vpp_line) {
  const uint8_t vpp_switch = vpp_line ? LINE_VPP : LINE_POWER;
  return (pattern & vpp_switch) != 0 && (pattern & LINE_RESET) == 0;
}

}  // namespace

bool Chip::mclr_at_vpp() const {
  return vpp_on_mclr(lines_, config_.vpp_line);
}

void Chip::set_lines(uint8_t pattern) {
  const uint8_t before = lines_;
  lines_ = pattern;
  if (config_.absent) return;

  // `vpp`: powered with MCLR at VPP, the state program/verify mode lives in.
  const bool vdd = (pattern & LINE_POWER) != 0;
  const bool vpp = vdd && vpp_on_mclr(pattern, config_.vpp_line);
  const bool vpp_before = (before & LINE_POWER) != 0 && vpp_on_mclr(before, config_.vpp_line);
  if (vdd) was_powered_ = true;
  if (!vdd) running_ = false;

  if (!vpp) {
    // VDD off or MCLR at 0 V: the chip sits in reset, or, with MCLR off in
    // its configuration, runs its program.
    reset_logic();
    if (vdd && runs()) running_ = true;
    return;
  }
  if (!vpp_before) {
    // MCLR rises to VPP, or VDD rises under it: program/verify mode only
    // with RB6 and RB7 low; otherwise (or while it runs) the chip ignores
    // RB6/RB7.
    reset_logic();
    program_mode_ = !running_ && (pattern & LINE_CLOCK) == 0 && !rb7();
    return;
  }
  if (!program_mode_ || busy()) return;

  const bool clock = (pattern & LINE_CLOCK) != 0;
  const bool clock_before = (before & LINE_CLOCK) != 0;
  if (clock && !clock_before) rising_edge();
  if (!clock && clock_before) falling_edge(rb7());
}

void Chip::rising_edge() {
  if (frame_ != FrameKind::kRead) return;
  const int k = frame_clocks_ + 1;  // this clock's number, 1..16
  if (k >= 2 && k <= 15) {
    driving_ = true;
    drive_level_ = ((read_value_ >> (k - 2)) & 1) != 0;
  } else if (k == 16) {
    driving_ = true;
    drive_level_ = false;  // stop bit
  }
}

void Chip::falling_edge(bool bit) {
  const int k = frame_clocks_++;
  switch (frame_) {
    case FrameKind::kCommand:
      frame_bits_ |= static_cast<unsigned>(bit) << k;
      if (frame_clocks_ == 6) {
        const unsigned code = frame_bits_;
        frame_clocks_ = 0;
        frame_bits_ = 0;
        execute(code);
      }
      break;
    case FrameKind::kLoad:
      frame_bits_ |= static_cast<unsigned>(bit) << k;
      if (frame_clocks_ == 16) {
        const uint16_t value = static_cast<uint16_t>((frame_bits_ >> 1) & 0x3FFF);
        frame_ = FrameKind::kCommand;
        frame_clocks_ = 0;
        frame_bits_ = 0;
        finish_load(value);
      }
      break;
    case FrameKind::kRead:
      if (frame_clocks_ == 16) {
        driving_ = false;
        frame_ = FrameKind::kCommand;
        frame_clocks_ = 0;
        frame_bits_ = 0;
      }
      break;
  }
}

uint16_t Chip::read_word() const {
  if ((address_ & CONFIG_SPACE) == 0) {
    return program_protected() ? 0 : memory_.program_memory[address_ % row_->sizes.program_words];
  }
  const int index = address_ - CONFIG_SPACE;
  if (index >= row_->sizes.config_words) return 0x3FFF;
  if (address_ == DEVICE_ID_ADDRESS && has_id()) return device_id_;
  if (address_ == CONFIG_WORD_ADDRESS) return config_word() | (0x3FFF & ~row_->config_mask);
  if (address_ == CONFIG2_ADDRESS)
    return memory_.config_memory[index] | (0x3FFF & ~row_->config2_mask);
  return memory_.config_memory[index];
}

void Chip::execute(unsigned code) {
  // The chip erase runs only for 1, 7, 8 in a row with the address at 0x2007.
  const int erase_step = erase_step_;
  erase_step_ = 0;
  const ChipAction act = action(code);
  // A cycle that waits for End Programming ends unfinished at any other
  // command: its cells keep what they held.
  if (cycle_.until_end && act != ChipAction::kEndProgramming && act != ChipAction::kNone)
    cycle_ = Cycle{};

  switch (act) {
    case ChipAction::kLoadConfiguration:
      address_ = CONFIG_SPACE;
      [[fallthrough]];
    case ChipAction::kLoadProgram:
    case ChipAction::kLoadData:
      frame_ = FrameKind::kLoad;
      frame_code_ = code;
      break;
    case ChipAction::kReadProgram:
      read_value_ = read_word();
      frame_ = FrameKind::kRead;
      break;
    case ChipAction::kReadData:
      // Bits 8-13 read as 1, except on a protected chip, which reads zeros.
      read_value_ =
          data_protected() ? 0 : (0x3F00 | memory_.data_memory[address_ % row_->sizes.data_bytes]);
      frame_ = FrameKind::kRead;
      break;
    case ChipAction::kIncrement:
      // Program space 0x0000-0x1FFF and configuration space 0x2000-0x3FFF
      // each wrap within themselves.
      address_ = static_cast<uint16_t>((address_ & CONFIG_SPACE) | ((address_ + 1) & 0x1FFF));
      break;
    case ChipAction::kChipEraseStep1:
      if (address_ == CONFIG_WORD_ADDRESS) erase_step_ = 1;
      break;
    case ChipAction::kChipEraseStep7:
      if (address_ == CONFIG_WORD_ADDRESS && erase_step == 1) erase_step_ = 2;
      break;
    case ChipAction::kEraseProgramCycle:
      begin_cycle(erase_step == 2 ? CycleKind::kChipErase : CycleKind::kWrite);
      break;
    case ChipAction::kProgramOnlyCycle:
      begin_cycle(CycleKind::kWriteAnd);
      break;
    case ChipAction::kBulkEraseLoadedProgram:
      if (last_load_ == LoadKind::kProgram) begin_cycle(CycleKind::kBulkProgram);
      break;
    case ChipAction::kBulkEraseLoadedData:
      if (last_load_ == LoadKind::kData) begin_cycle(CycleKind::kBulkData);
      break;
    case ChipAction::kBulkErase:
      begin_cycle(CycleKind::kBulkErase);
      break;
    case ChipAction::kBulkEraseData:
      begin_cycle(CycleKind::kBulkEraseData);
      break;
    case ChipAction::kProgramOnlyUntilEnd:
      begin_cycle(CycleKind::kWriteAnd);
      cycle_.until_end = true;
      break;
    case ChipAction::kEndProgramming:
      end_programming();
      break;
    case ChipAction::kChipEraseAll:
      begin_cycle(CycleKind::kChipEraseAll);
      break;
    case ChipAction::kNone:
      break;  // not a command of this chip: no frame follows
  }
}

void Chip::finish_load(uint16_t value) {
  if (action(frame_code_) == ChipAction::kLoadData) {
    data_latch_ = value & 0xFF;
    last_load_ = LoadKind::kData;
  } else {
    program_latch_[latch_of(address_)] = value;
    last_load_ = LoadKind::kProgram;
  }
}

unsigned Chip::cycle_ms(CycleKind kind, bool to_data) const {
  if (config_.tprog_ms != 0) return config_.tprog_ms;
  switch (kind) {
    case CycleKind::kWrite:
    case CycleKind::kWriteAnd:
      return to_data ? row_->cycle.data_ms : row_->cycle.program_ms;
    default:
      return row_->cycle.erase_ms;
  }
}

void Chip::begin_cycle(CycleKind kind) {
  if (clock_) now_ns_ = std::max(now_ns_, clock_());
  cycle_.kind = kind;
  cycle_.to_data = last_load_ == LoadKind::kData;
  cycle_.address = address_;
  cycle_.value = cycle_.to_data ? data_latch_ : program_latch_[latch_of(address_)];
  cycle_.end_ns = now_ns_ + cycle_ms(kind, cycle_.to_data) * NS_PER_MS;
  if (row_->write_latches > 1) {
    // The cycle takes the latches, which are blank again for the next group.
    for (int i = 0; i < row_->write_latches; ++i) {
      cycle_.group[i] = program_latch_[i];
      program_latch_[i] = 0x3FFF;
    }
  }
}

void Chip::end_programming() {
  if (!cycle_.until_end) return;
  if (clock_) now_ns_ = std::max(now_ns_, clock_());
  // Ended before its time, the cycle has not programmed its cells.
  if (now_ns_ >= cycle_.end_ns) {
    complete_cycle();
  } else {
    cycle_ = Cycle{};
  }
}

void Chip::advance_ns(uint64_t ns) {
  now_ns_ += ns;
  if (busy() && now_ns_ >= cycle_.end_ns) complete_cycle();
}

bool Chip::is_bad(uint16_t device_address) const {
  return std::find(config_.bad.begin(), config_.bad.end(), device_address) != config_.bad.end();
}

void Chip::write_cell(uint16_t* cell, uint16_t device_address, uint16_t value) {
  if (is_bad(device_address) || *cell == value) return;
  *cell = value;
  ++changes_;
}

void Chip::blank_program() {
  for (int i = 0; i < row_->sizes.program_words; ++i) {
    write_cell(&memory_.program_memory[i], static_cast<uint16_t>(i), 0x3FFF);
  }
}

void Chip::blank_data() {
  for (int i = 0; i < row_->sizes.data_bytes; ++i) {
    write_cell(&memory_.data_memory[i], static_cast<uint16_t>(DATA_BASE + i), 0xFF);
  }
}

void Chip::complete_cycle() {
  const Cycle c = cycle_;
  cycle_ = Cycle{};
  switch (c.kind) {
    case CycleKind::kNone:
      return;
    case CycleKind::kChipErase:
      blank_program();
      for (int i = 0; i < row_->sizes.config_words; ++i) {
        const uint16_t a = static_cast<uint16_t>(CONFIG_BASE + i);
        if (a == DEVICE_ID_ADDRESS && has_id()) continue;
        write_cell(&memory_.config_memory[i], a, 0x3FFF);
      }
      blank_data();
      return;
    case CycleKind::kBulkProgram:
      if (!program_protected()) blank_program();
      return;
    case CycleKind::kBulkData:
      if (!data_protected()) blank_data();
      return;
    case CycleKind::kBulkErase:
      if (data_protected()) blank_data();
      blank_program();
      if ((c.address & CONFIG_SPACE) != 0 && c.address < USER_ID_ERASE_END) {
        for (uint16_t i = 0; i < USER_ID_WORDS; ++i) {
          write_cell(&memory_.config_memory[i], static_cast<uint16_t>(CONFIG_BASE + i), 0x3FFF);
        }
      }
      write_cell(&memory_.config_memory[CONFIG_WORD_INDEX], CONFIG_WORD_ADDRESS, 0x3FFF);
      return;
    case CycleKind::kBulkEraseData:
      if (!data_protected()) blank_data();
      return;
    case CycleKind::kChipEraseAll:
      blank_program();
      blank_data();
      for (int i = CONFIG_WORD_INDEX; i < row_->sizes.config_words; ++i)
        write_cell(&memory_.config_memory[i], static_cast<uint16_t>(CONFIG_BASE + i), 0x3FFF);
      if ((c.address & CONFIG_SPACE) != 0) {
        for (uint16_t i = 0; i < USER_ID_WORDS; ++i) {
          write_cell(&memory_.config_memory[i], static_cast<uint16_t>(CONFIG_BASE + i), 0x3FFF);
        }
      }
      return;
    case CycleKind::kWrite:
    case CycleKind::kWriteAnd:
      break;
  }

  const bool and_only = c.kind == CycleKind::kWriteAnd;
  if (c.to_data) {
    if (data_protected()) return;
    const int index = c.address % row_->sizes.data_bytes;
    const uint16_t old = memory_.data_memory[index];
    write_cell(&memory_.data_memory[index], static_cast<uint16_t>(DATA_BASE + index),
               and_only ? (old & c.value) : c.value);
    return;
  }
  if ((c.address & CONFIG_SPACE) == 0) {
    if (program_protected()) return;
    if (row_->write_latches > 1) {
      write_group(c);
      return;
    }
    const int index = c.address % row_->sizes.program_words;
    const uint16_t old = memory_.program_memory[index];
    write_cell(&memory_.program_memory[index], static_cast<uint16_t>(index),
               and_only ? (old & c.value) : c.value);
    return;
  }
  const int index = c.address - CONFIG_SPACE;
  if (index >= row_->sizes.config_words) return;  // nothing is implemented there
  if (c.address == DEVICE_ID_ADDRESS && has_id()) return;
  const uint16_t old = memory_.config_memory[index];
  uint16_t value = and_only ? (old & c.value) : c.value;
  if (c.address == CONFIG_WORD_ADDRESS) {
    // The protection bits can be cleared here, never set; the bits the chip
    // does not have stay 1.
    const uint16_t protection = row_->program_protect | row_->data_protect;
    value = static_cast<uint16_t>((value & ~protection) | (old & c.value & protection));
    value = static_cast<uint16_t>(value | (0x3FFF & ~row_->config_mask));
  }
  if (c.address == CONFIG2_ADDRESS)
    value = static_cast<uint16_t>(value | (0x3FFF & ~row_->config2_mask));
  write_cell(&memory_.config_memory[index], c.address, value);
}

// The group of latches into its aligned words of program memory, when the
// cycle began on the group's last word; begun on any other, it writes
// nothing.
void Chip::write_group(const Cycle& c) {
  const int latches = row_->write_latches;
  if (latch_of(c.address) != latches - 1) return;
  const int first = (c.address % row_->sizes.program_words) & ~(latches - 1);
  for (int i = 0; i < latches; ++i) {
    uint16_t* cell = &memory_.program_memory[first + i];
    const uint16_t value = c.kind == CycleKind::kWriteAnd ? (*cell & c.group[i]) : c.group[i];
    write_cell(cell, static_cast<uint16_t>(first + i), value);
  }
}

}  // namespace fernwick

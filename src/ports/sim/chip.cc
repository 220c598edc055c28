/*
 * Simulates the chip's side of the serial programming protocol. set_lines compares each pattern
 * with the one before and passes clock edges on: falling_edge gathers bits into frames, execute
 * acts on a finished command, and finish_load fills a latch. For a read, rising_edge puts the bits
 * on RB7, where read_status picks them up. A programming command only starts a cycle; the cells
 * change when advance_ns reaches its end, and until then clock edges are lost. Dropping VDD or
 * MCLR clears all of this state but not the memory.
 */
#include "ports/sim/chip.h"

#include <algorithm>

#include "ports/lines.h"

namespace fernwick {

namespace {

// 64 bits wide so that the product with the unsigned tprog_ms in begin_cycle is computed in 64
// bits.
constexpr uint64_t NS_PER_MS = 1000000;
constexpr uint16_t CONFIG_SPACE = 0x2000;  // address bit 13: configuration space
constexpr uint16_t CONFIG_WORD_ADDRESS = 0x2007;
constexpr uint16_t DEVICE_ID_ADDRESS = 0x2006;
// Configuration word bits that only a chip erase sets again.
constexpr uint16_t PROTECTION_BITS = 0x0090;  // bit 4 program, bit 7 data memory

// Commands as the chip decodes them (low 6 bits).
enum : unsigned {
  C_LOAD_CONFIGURATION = 0,
  C_CHIP_ERASE_1 = 1,
  C_LOAD_PROGRAM = 2,
  C_LOAD_DATA = 3,
  C_READ_PROGRAM = 4,
  C_READ_DATA = 5,
  C_INCREMENT_ADDRESS = 6,
  C_CHIP_ERASE_7 = 7,
  C_BEGIN_PROGRAMMING = 8,
  C_BULK_ERASE_PROGRAM = 9,
  C_BULK_ERASE_DATA = 11,
  // All six bits are compared, so 24 (011000) is distinct from 8 (001000).
  C_BEGIN_PROGRAMMING_ONLY = 24,
};

}  // namespace

Chip::Chip(const ChipConfig& config) : config_(config) {
  fill_blank(memory_);
  // Data cells hold just their 8 bits; the ones in bits 8-13 of a data read are added by execute.
  for (auto& d : memory_.data_memory) d = 0xFF;
}

// Writes the cells directly: neither the bad list nor the protection bits hold it back, so a bad
// cell can be given any value to be stuck at. A configuration word with protection bits clear
// takes effect at once. The logic and a running cycle are left alone.
void Chip::load(const memory_image& image) {
  for (int i = 0; i < PROGRAM_WORDS; ++i)
    memory_.program_memory[i] = image.program_memory[i] & 0x3FFF;
  for (int i = 0; i < CONFIG_WORDS; ++i) memory_.config_memory[i] = image.config_memory[i] & 0x3FFF;
  for (int i = 0; i < DATA_BYTES; ++i) memory_.data_memory[i] = image.data_memory[i] & 0xFF;
}

memory_image Chip::contents() const {
  memory_image image = memory_;
  // Index 6 is 0x2006 - 0x2000. The ID lives in the configuration, so whatever load() put in that
  // cell is hidden here, as it is in read_word.
  if (config_.has_device_id) image.config_memory[6] = config_.device_id;
  return image;
}

// The level on RB7. While D2 is clear the host's drive wins, even in the middle of a read frame,
// so the host must set LINE_READ to see the chip's bits.
bool Chip::rb7() const {
  if ((lines_ & LINE_READ) == 0) return (lines_ & LINE_DATA) != 0;
  if (driving_) return drive_level_;
  return true;  // pull-up
}

uint8_t Chip::read_status() const {
  return nack_status(config_.absent || rb7());
}

void Chip::reset_logic() {
  program_mode_ = false;
  address_ = 0;
  program_latch_ = 0x3FFF;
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

void Chip::set_lines(uint8_t pattern) {
  const uint8_t before = lines_;
  // Stored before anything else, because rb7() below must see the new pattern: data changed in the
  // same write as a falling clock is latched at its new level.
  lines_ = pattern;
  // An empty socket only remembers the pattern; was_powered_ stays false.
  if (config_.absent) return;

  const bool vdd = (pattern & LINE_POWER) != 0;
  const bool vpp = vdd && (pattern & LINE_RESET) == 0;
  const bool vpp_before = (before & LINE_POWER) != 0 && (before & LINE_RESET) == 0;
  if (vdd) was_powered_ = true;

  if (!vpp) {
    // VDD off or MCLR at 0 V: the chip sits in reset.
    reset_logic();
    return;
  }
  if (!vpp_before) {
    // MCLR rises to VPP: program/verify mode only with RB6 and RB7 low;
    // otherwise the chip runs its program and ignores RB6/RB7.
    reset_logic();
    // Decided once, at this rise, and kept until the next reset. With LINE_READ set the pull-up
    // makes RB7 high, so the mode is not entered. For example 0x18 (power, reset) followed by 0x10
    // enters it; followed by 0x12 (clock high) it does not.
    program_mode_ = (pattern & LINE_CLOCK) == 0 && !rb7();
    return;
  }
  // An edge that arrives during a cycle is dropped, not delayed: lines_ has already moved on, so
  // the next call will not see it again.
  if (!program_mode_ || busy()) return;

  const bool clock = (pattern & LINE_CLOCK) != 0;
  const bool clock_before = (before & LINE_CLOCK) != 0;
  if (clock && !clock_before) rising_edge();
  if (!clock && clock_before) falling_edge(rb7());
}

void Chip::rising_edge() {
  if (frame_ != FrameKind::kRead) return;
  // frame_clocks_ counts falling edges, so the clock now rising is one ahead of it. Clock 1 drives
  // nothing, clock 2 sends bit 0 and clock 15 sends bit 13.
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
        // Cleared before execute, which may switch frame_ to a load or read whose count has to
        // start at 0.
        frame_clocks_ = 0;
        frame_bits_ = 0;
        execute(code);
      }
      break;
    case FrameKind::kLoad:
      frame_bits_ |= static_cast<unsigned>(bit) << k;
      if (frame_clocks_ == 16) {
        // Drops the first and last of the 16 bits. A frame latched as 0x0002 gives the value 1.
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
    // Addresses past the implemented words repeat them, and a protected chip reads as zeros.
    // Configuration words below stay readable either way.
    return program_protected() ? 0 : memory_.program_memory[address_ % PROGRAM_WORDS];
  }
  const int index = address_ - CONFIG_SPACE;
  if (index >= CONFIG_WORDS) return 0x3FFF;
  if (address_ == DEVICE_ID_ADDRESS && config_.has_device_id) return config_.device_id;
  return memory_.config_memory[index];
}

void Chip::execute(unsigned code) {
  // The chip erase runs only for 1, 7, 8 in a row with the address at 0x2007.
  const int erase_step = erase_step_;
  // Cleared by every command, unknown ones included, so anything between 1, 7 and 8 breaks the
  // sequence. That is also why 8 need not check the address again: changing it takes a command or
  // a reset.
  erase_step_ = 0;

  switch (code) {
    case C_LOAD_CONFIGURATION:
      // The address moves at the command, before its frame; the value then lands in the program
      // latch. Seven increments lead on to 0x2007, and only a reset leads back to program space.
      address_ = CONFIG_SPACE;
      [[fallthrough]];
    case C_LOAD_PROGRAM:
    case C_LOAD_DATA:
      frame_ = FrameKind::kLoad;
      frame_code_ = code;
      break;
    case C_READ_PROGRAM:
      // The word is fixed when the command ends; the frame's clocks merely shift it out.
      read_value_ = read_word();
      frame_ = FrameKind::kRead;
      break;
    case C_READ_DATA:
      // Bits 8-13 read as 1, except on a protected chip, which reads zeros.
      read_value_ = data_protected() ? 0 : (0x3F00 | memory_.data_memory[address_ % DATA_BYTES]);
      frame_ = FrameKind::kRead;
      break;
    case C_INCREMENT_ADDRESS:
      // Program space 0x0000-0x1FFF and configuration space 0x2000-0x3FFF
      // each wrap within themselves.
      address_ = static_cast<uint16_t>((address_ & CONFIG_SPACE) | ((address_ + 1) & 0x1FFF));
      break;
    case C_CHIP_ERASE_1:
      if (address_ == CONFIG_WORD_ADDRESS) erase_step_ = 1;
      break;
    case C_CHIP_ERASE_7:
      if (address_ == CONFIG_WORD_ADDRESS && erase_step == 1) erase_step_ = 2;
      break;
    case C_BEGIN_PROGRAMMING:
      begin_cycle(erase_step == 2 ? CycleKind::kChipErase : CycleKind::kWrite);
      break;
    case C_BEGIN_PROGRAMMING_ONLY:
      begin_cycle(CycleKind::kWriteAnd);
      break;
    case C_BULK_ERASE_PROGRAM:
      // A bulk erase needs a load of its own kind since the last reset, and the latest load
      // decides; otherwise the command is ignored and no cycle starts.
      if (last_load_ == LoadKind::kProgram) begin_cycle(CycleKind::kBulkProgram);
      break;
    case C_BULK_ERASE_DATA:
      if (last_load_ == LoadKind::kData) begin_cycle(CycleKind::kBulkData);
      break;
    default:
      break;  // not a command of this chip: no frame follows
  }
}

void Chip::finish_load(uint16_t value) {
  if (frame_code_ == C_LOAD_DATA) {
    data_latch_ = value & 0xFF;
    last_load_ = LoadKind::kData;
  } else {
    program_latch_ = value;
    last_load_ = LoadKind::kProgram;
  }
}

void Chip::begin_cycle(CycleKind kind) {
  // The maximum keeps the chip's time from running backwards if the clock reads earlier than what
  // advance_ns has already added up.
  if (clock_) now_ns_ = std::max(now_ns_, clock_());
  cycle_.kind = kind;
  // The last load chooses the target, not the address. With no load since the reset, a write goes
  // to the program side with the latch's initial 0x3FFF.
  cycle_.to_data = last_load_ == LoadKind::kData;
  cycle_.address = address_;
  cycle_.value = cycle_.to_data ? data_latch_ : program_latch_;
  cycle_.end_ns = now_ns_ + config_.tprog_ms * NS_PER_MS;
}

void Chip::advance_ns(uint64_t ns) {
  now_ns_ += ns;
  // A cycle ends only here, so even with tprog_ms = 0 the chip is busy until the next call.
  if (busy() && now_ns_ >= cycle_.end_ns) complete_cycle();
}

bool Chip::is_bad(uint16_t device_address) const {
  return std::find(config_.bad.begin(), config_.bad.end(), device_address) != config_.bad.end();
}

void Chip::write_cell(uint16_t* cell, uint16_t device_address, uint16_t value) {
  if (!is_bad(device_address)) *cell = value;
}

void Chip::complete_cycle() {
  const Cycle c = cycle_;
  // Cleared before the switch so that every early return below, such as the one for a protected
  // chip, still leaves the chip ready for commands.
  cycle_ = Cycle{};
  switch (c.kind) {
    case CycleKind::kNone:
      return;
    // The one cycle that ignores protection. It also returns the configuration word to 0x3FFF,
    // which lifts the protection, unless that cell is listed as bad.
    case CycleKind::kChipErase:
      for (int i = 0; i < PROGRAM_WORDS; ++i) {
        write_cell(&memory_.program_memory[i], static_cast<uint16_t>(i), 0x3FFF);
      }
      for (int i = 0; i < CONFIG_WORDS; ++i) {
        const uint16_t a = static_cast<uint16_t>(CONFIG_BASE + i);
        if (a == DEVICE_ID_ADDRESS && config_.has_device_id) continue;
        write_cell(&memory_.config_memory[i], a, 0x3FFF);
      }
      for (int i = 0; i < DATA_BYTES; ++i) {
        write_cell(&memory_.data_memory[i], static_cast<uint16_t>(DATA_BASE + i), 0xFF);
      }
      return;
    case CycleKind::kBulkProgram:
      if (program_protected()) return;
      for (int i = 0; i < PROGRAM_WORDS; ++i) {
        write_cell(&memory_.program_memory[i], static_cast<uint16_t>(i), 0x3FFF);
      }
      return;
    case CycleKind::kBulkData:
      if (data_protected()) return;
      for (int i = 0; i < DATA_BYTES; ++i) {
        write_cell(&memory_.data_memory[i], static_cast<uint16_t>(DATA_BASE + i), 0xFF);
      }
      return;
    case CycleKind::kWrite:
    case CycleKind::kWriteAnd:
      break;
  }

  // A plain write replaces the cell, with no erase needed first; the other kind can only clear
  // bits: old 0x3F0F with latch 0x00FF leaves 0x000F.
  const bool and_only = c.kind == CycleKind::kWriteAnd;
  if (c.to_data) {
    if (data_protected()) return;
    const int index = c.address % DATA_BYTES;
    const uint16_t old = memory_.data_memory[index];
    write_cell(&memory_.data_memory[index], static_cast<uint16_t>(DATA_BASE + index),
               and_only ? (old & c.value) : c.value);
    return;
  }
  if ((c.address & CONFIG_SPACE) == 0) {
    if (program_protected()) return;
    const int index = c.address % PROGRAM_WORDS;
    const uint16_t old = memory_.program_memory[index];
    write_cell(&memory_.program_memory[index], static_cast<uint16_t>(index),
               and_only ? (old & c.value) : c.value);
    return;
  }
  const int index = c.address - CONFIG_SPACE;
  if (index >= CONFIG_WORDS) return;  // nothing is implemented there
  if (c.address == DEVICE_ID_ADDRESS && config_.has_device_id) return;
  const uint16_t old = memory_.config_memory[index];
  uint16_t value = and_only ? (old & c.value) : c.value;
  // For example with old 0x3FEF (bit 4 clear), writing 0x3FFF gives 0x3F6F from the first part and
  // 0x0080 from the second, so 0x3FEF again: bit 4 stays clear.
  if (c.address == CONFIG_WORD_ADDRESS) {
    // The protection bits can be cleared here, never set.
    value = static_cast<uint16_t>((value & ~PROTECTION_BITS) | (old & c.value & PROTECTION_BITS));
  }
  write_cell(&memory_.config_memory[index], c.address, value);
}

}  // namespace fernwick

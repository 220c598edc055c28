#include "ports/sim/chip.h"

#include <algorithm>

#include "ports/lines.h"

namespace fernwick {

namespace {

constexpr uint64_t NS_PER_MS = 1000000;
constexpr uint32_t LOW_VOLTAGE_KEY = 0x4D434850;  // "MCHP"
constexpr int KEY_CLOCKS = 33;

}  // namespace

Chip::Chip(const ChipConfig& config)
    : config_(config),
      row_(config.row ? config.row : &chip_without_id()),
      device_id_(config.has_device_id ? config.device_id : row_->id) {
  fill_blank(memory_);
  for (auto& d : memory_.data_memory) d = 0xFF;
  physics_ = make_chip_physics(*this);
  physics_->new_chip(*this);
}

void Chip::load(const memory_image& image) {
  const AddressMap map = file_map();
  for (int i = 0; i < map.program.words; ++i)
    memory_.program_memory[i] = image.program_memory[i] & map.program.mask;
  for (int i = 0; i < map.config.words; ++i)
    memory_.config_memory[i] = image.config_memory[i] & map.config.mask;
  for (int i = 0; i < map.data.words; ++i)
    memory_.data_memory[i] = image.data_memory[i] & map.data.mask;
}

memory_image Chip::contents() const {
  memory_image image = memory_;
  // The device ID is word 6 of the configuration area in every family
  // (0x2006, 0x8006).
  if (has_id()) image.config_memory[DEVICE_ID_ADDRESS - CONFIG_BASE] = device_id_;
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

bool Chip::runs() const {
  return row_->runs_mask != 0 && (config_word() & row_->runs_mask) == row_->runs_value;
}

void Chip::reset_logic() {
  program_mode_ = false;
  frame_ = FrameKind::kCommand;
  frame_clocks_ = 0;
  frame_bits_ = 0;
  driving_ = false;
  key_clocks_ = 0;
  key_bits_ = 0;
  cycle_ = Cycle{};  // a running cycle is aborted: its cells keep their old values
  physics_->reset();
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
  if (physics_->low_voltage()) {
    if (vpp) physics_->saw_vpp(*this);
    if (vdd && !vpp) {
      held_low(before, pattern);
      return;
    }
  }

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

void Chip::held_low(uint8_t before, uint8_t pattern) {
  const bool held_before = (before & LINE_POWER) != 0 && (before & LINE_RESET) != 0;
  if (!held_before) reset_logic();  // VDD just came on, or MCLR just fell
  if (busy()) return;
  const bool clock = (pattern & LINE_CLOCK) != 0;
  const bool clock_before = (before & LINE_CLOCK) != 0;
  if (!program_mode_) {
    if (!clock && clock_before && key_clocks_ < KEY_CLOCKS) {
      key_bits_ |= static_cast<uint64_t>(rb7()) << key_clocks_;
      if (++key_clocks_ == KEY_CLOCKS) program_mode_ = (key_bits_ & 0xFFFFFFFF) == LOW_VOLTAGE_KEY;
    }
    return;
  }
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
        frame_clocks_ = 0;
        frame_bits_ = 0;
        switch (physics_->command(*this, code, read_value_)) {
          case ChipPhysics::Frame::kNone:
            break;  // not a command of this chip: no frame follows
          case ChipPhysics::Frame::kLoad:
            frame_ = FrameKind::kLoad;
            break;
          case ChipPhysics::Frame::kRead:
            frame_ = FrameKind::kRead;
            break;
        }
      }
      break;
    case FrameKind::kLoad:
      frame_bits_ |= static_cast<unsigned>(bit) << k;
      if (frame_clocks_ == 16) {
        const uint16_t value = static_cast<uint16_t>((frame_bits_ >> 1) & 0x3FFF);
        frame_ = FrameKind::kCommand;
        frame_clocks_ = 0;
        frame_bits_ = 0;
        physics_->load(*this, value);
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

void Chip::begin_cycle(unsigned ms, bool until_end) {
  if (clock_) now_ns_ = std::max(now_ns_, clock_());
  const unsigned time_ms = config_.tprog_ms != 0 ? config_.tprog_ms : ms;
  cycle_ = {.running = true, .until_end = until_end, .end_ns = now_ns_ + time_ms * NS_PER_MS};
}

void Chip::end_cycle() {
  if (!cycle_until_end()) return;
  if (clock_) now_ns_ = std::max(now_ns_, clock_());
  // Ended before its time, the cycle has not programmed its cells.
  if (now_ns_ >= cycle_.end_ns) {
    complete_cycle();
  } else {
    cycle_ = Cycle{};
  }
}

void Chip::complete_cycle() {
  cycle_ = Cycle{};
  physics_->complete_cycle(*this);
}

void Chip::advance_ns(uint64_t ns) {
  now_ns_ += ns;
  // A cycle ends only here, so even with tprog_ms = 0 the chip is busy until the next call.
  if (busy() && now_ns_ >= cycle_.end_ns) complete_cycle();
}

bool Chip::is_bad(uint32_t device_address) const {
  return std::find(config_.bad.begin(), config_.bad.end(), device_address) != config_.bad.end();
}

void Chip::write_cell(uint16_t* cell, uint32_t device_address, uint16_t value) {
  if (is_bad(device_address) || *cell == value) return;
  *cell = value;
  ++changes_;
}

}  // namespace fernwick

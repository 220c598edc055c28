// A chip in the programmer's socket, any row of the table of chips
// (chips/chips.h), modelled at the level of the port lines. It is driven only
// by the patterns the host writes to the data lines, the status reads and the
// passage of time, so a sequence that would fail on a real chip fails here
// too. The core here holds what every family shares: power, MCLR and program
// mode, the frames bit by bit, the timing of a programming cycle, memory in
// the image layout and the cells that never change (bad=). What each command
// does, what a cycle writes or erases and the address space are its family's
// physics (ports/sim/chip_physics.h), which take the row's facts and its
// address map; the row's recipe for the host the chip never looks at.
//
// Wiring (programmer side):
//   D0 LINE_DATA   drives RB7 (data), unless D2 is set
//   D1 LINE_CLOCK  drives RB6 (clock)
//   D2 LINE_READ   releases the drive of RB7 so the chip can drive it
//   D3 LINE_RESET  pulls MCLR to 0 V
//   D4 LINE_POWER  VDD on, and VPP on MCLR while D3 is clear
//   LINE_VPP       with ChipConfig::vpp_line, VPP on MCLR while D3 is clear;
//                  LINE_POWER is then VDD alone
//   nAck (status bit 6) reads RB7; a pull-up makes it 1 when nothing drives it
//
// Program/verify mode is entered when the chip comes to have VDD on and
// MCLR at VPP, with RB6 and RB7 low, from any other state: MCLR rising to
// VPP with VDD on, VDD rising with MCLR already at VPP (VPP first, on a
// programmer with a VPP line), or both in one pattern. The address is then
// 0. In the mode the chip latches RB7 on every falling edge of RB6: a 6-bit
// command (LSB first), then for a load a 16-clock frame whose bits 1..14 are
// the value, for a read a 16-clock frame it drives itself (bit k-2 from
// rising edge k, k = 2..15; 0 at the 16th; released after the 16th falling
// edge). A programming cycle takes the time its physics gives (the row's);
// meanwhile the chip ignores the serial lines. An externally timed one
// instead runs on with the lines decoded until its physics ends it (End
// Programming), which completes it once its time is up. Power loss or MCLR
// low resets the logic and aborts a running cycle; memory keeps its contents
// and only completed cycles ever change it.
//
// A chip of the enhanced midrange (its physics' low_voltage()) enters by
// its key instead: with VDD on and MCLR held at 0 V, the first 33 falling
// clock edges since VDD came on (or MCLR fell) latch RB7, and the chip is
// in program/verify mode, address 0, if the first 32 of them were
// 0x4D434850, least significant bit first; the 33rd bit is not looked at.
// Any other key leaves it out of the mode until VDD goes off or MCLR moves;
// a key of the wrong length shifts every frame after it. In the mode the
// frames are decoded as above with MCLR held low; MCLR released (which on
// this programmer is VPP), or VDD off, leaves it. VPP on such a chip's MCLR
// marks it damaged (the physics' saw_vpp()); it still answers as every
// 16F1xxx does to VPP, so that the tool can be caught doing it.
//
// A chip whose stored configuration makes it run (the row's runs_mask and
// runs_value: internal oscillator, MCLR pin off) starts its program whenever
// VDD is on and MCLR is not at VPP, and then ignores MCLR rising to VPP until
// VDD goes off: VDD and VPP rising together (0x08 -> 0x10) still enter (the
// model's choice: on a real programmer that depends on the circuit), and so
// does VPP before VDD (0x08 -> 0x20 -> 0x30 with a VPP line); VDD before
// VPP does not.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "chips/chips.h"
#include "image/memory_image.h"
#include "ports/sim/chip_physics.h"

namespace fernwick {

struct ChipConfig {
  const ChipRow* row = nullptr;  // null: the PIC16x84 without ID (16F84)
  bool absent = false;           // no chip in the socket: nAck floats high
  // The programmer switches VPP with LINE_VPP, LINE_POWER is VDD alone.
  bool vpp_line = false;
  unsigned tprog_ms = 0;  // every cycle's time; 0: the row's times
  // 0x2006 is a read-only device ID with this value. A row with an ID has
  // one anyway (its ID, revision 0); on the 16F84 row this makes a 16F84A.
  bool has_device_id = false;
  uint16_t device_id = 0;
  std::vector<uint16_t> bad;  // device word addresses of cells that never change
  // A chip whose row has a factory calibration leaves the factory with it:
  // this word (a RETLW) in its last program word, and BG1:BG0 = `bandgap` in
  // bits 13-12 of 0x2007. A bulk erase destroys both.
  uint16_t osccal = 0x3480;
  uint16_t bandgap = 2;
};

class Chip {
 public:
  // A new chip: program and configuration words 0x3FFF, data bytes 0xFF,
  // and whatever its family's factory puts there.
  explicit Chip(const ChipConfig& config);

  // Memory in the image layout: 14-bit words, data bytes in the low 8 bits.
  // load() takes the image's values as the chip would hold them (masked).
  void load(const memory_image& image);
  memory_image contents() const;

  void set_lines(uint8_t pattern);
  // The status byte in the BIOS form (see ports/lines.h).
  uint8_t read_status() const;
  // Lets time pass; a programming cycle whose time is up completes.
  void advance_ns(uint64_t ns);
  // Time acts on the chip only through a programming cycle, timed from when
  // it begins. A chip that follows a clock reads it then, catching up to it
  // (the reading is on the chip's own time line); between cycles its owner
  // need not tell it the time.
  void follow_clock(std::function<uint64_t()> clock) { clock_ = std::move(clock); }

  uint64_t now_ns() const { return now_ns_; }
  uint8_t lines() const { return lines_; }  // the pattern on the programmer's lines
  bool in_program_mode() const { return program_mode_; }
  // A cycle that ends by itself is running: the serial lines are ignored.
  bool busy() const { return cycle_.running && !cycle_.until_end; }
  uint32_t address() const { return physics_->address(); }
  const ChipRow& row() const { return *row_; }
  // MCLR stands at VPP (with VDD on or not).
  bool mclr_at_vpp() const;
  bool running() const { return running_; }
  // True once VDD has been switched on (with a chip in the socket).
  bool was_powered() const { return was_powered_; }
  // Counts the cells that completed cycles have changed: the memory differs
  // from what it was when the count was last read only if the count does.
  uint64_t changes() const { return changes_; }
  // The chip leaves the factory with a calibration (osccal=, bandgap=).
  bool factory_calibrated() const { return physics_->factory_calibrated(); }
  bool factory_bandgap() const { return physics_->factory_bandgap(); }
  // The areas its chip file keeps (load() and contents() cover them).
  AddressMap file_map() const { return physics_->file_map(row_->map); }
  // The chip takes no VPP on its MCLR, and has had it (ever, or in this
  // run).
  bool damaged() const { return physics_->damaged(*this); }
  bool damaged_in_run() const { return physics_->damaged_in_run(); }

  // For the family's physics (ports/sim/chip_physics.h).
  const ChipConfig& config() const { return config_; }
  memory_image& memory() { return memory_; }
  const memory_image& memory() const { return memory_; }
  bool has_id() const { return config_.has_device_id || row_->has_id(); }
  uint16_t device_id() const { return device_id_; }
  uint16_t config_word() const {
    // Word 7 of the configuration area: 0x2007, or CONFIG1 at 0x8007.
    return memory_.config_memory[CONFIG_WORD_ADDRESS - CONFIG_BASE];
  }
  bool program_protected() const {
    return (config_word() & row_->program_protect) != row_->program_protect;
  }
  bool data_protected() const { return (config_word() & row_->data_protect) != row_->data_protect; }
  // A cell takes `value`, unless it is one that never changes (bad=).
  void write_cell(uint16_t* cell, uint32_t device_address, uint16_t value);
  // Starts a cycle of `ms` (the simulator's tprog= instead, if given); the
  // physics' complete_cycle() runs when it is up. One that runs `until_end`
  // leaves the serial lines decoded, and ends only by end_cycle().
  void begin_cycle(unsigned ms, bool until_end = false);
  bool cycle_running() const { return cycle_.running; }
  bool cycle_until_end() const { return cycle_.running && cycle_.until_end; }
  // Ends a cycle that runs until it is ended: completed if its time is up,
  // otherwise its cells keep what they held.
  void end_cycle();
  // Aborts a running cycle: its cells keep what they held.
  void abort_cycle() { cycle_ = Cycle{}; }

 private:
  enum class FrameKind { kCommand, kLoad, kRead };
  struct Cycle {
    bool running = false;
    bool until_end = false;
    uint64_t end_ns = 0;
  };

  void reset_logic();
  // The enhanced midrange with VDD on and MCLR held at 0 V: the key, then
  // the frames.
  void held_low(uint8_t before, uint8_t pattern);
  void rising_edge();
  void falling_edge(bool bit);
  void complete_cycle();
  bool runs() const;
  bool rb7() const;
  bool is_bad(uint32_t device_address) const;

  ChipConfig config_;
  const ChipRow* row_;
  uint16_t device_id_;
  memory_image memory_;
  std::unique_ptr<ChipPhysics> physics_;
  uint64_t now_ns_ = 0;
  uint8_t lines_ = 0;
  bool was_powered_ = false;
  uint64_t changes_ = 0;

  bool running_ = false;  // running its program; cleared only when VDD goes off

  // Logic, reset whenever VDD is off or MCLR is low.
  bool program_mode_ = false;
  FrameKind frame_ = FrameKind::kCommand;
  int frame_clocks_ = 0;     // falling edges so far in this frame
  unsigned frame_bits_ = 0;  // bits latched so far, LSB first
  uint16_t read_value_ = 0;  // the word a read frame sends
  bool driving_ = false;     // the chip drives RB7
  bool drive_level_ = false;
  int key_clocks_ = 0;     // falling edges of the low-voltage key so far
  uint64_t key_bits_ = 0;  // their bits, LSB first
  Cycle cycle_;
  std::function<uint64_t()> clock_;
};

}  // namespace fernwick

// The serial programming link of the PIC16x8x, clocked bit by bit over the
// programmer's lines (ports/lines.h), whichever backend carries them.
// Everything above this layer speaks in whole commands and data words;
// everything below is the Port interface.
//
// Frames (the chip latches RB7 on each falling edge of RB6):
//   command   6 clocks, code bits 0..5, least significant first
//   data out  16 clocks: start bit 0, value bits 0..13, bit 14 as stop bit
//   data in   16 clocks with LINE_READ set; samples 2..15 are bits 0..13
// Each clock is two patterns: clock high with the bit, then clock low with the
// same bit. Every frame ends with two status reads whose results are dropped.
//
// The link stops between frames, never inside one: before each frame and
// each wait it looks for a pending break (platform/signals.h) and for the
// port's failure, and after each wait for a wait that a break ended. Once it
// has stopped, every step returns false at once without a port call, and
// stopped() says why; the job above returns, and run control acts on it.
//
// The enhanced midrange (16F1xxx) takes no VPP on MCLR: it enters by a key
// with MCLR held at 0 V, and every frame then keeps LINE_RESET set:
//   sending  0x1A/0x1B (clock high, bit) then 0x18/0x19 (clock low, bit)
//   reading  0x1E (clock high) then 0x1C (clock low), the sample after it
//
// The command codes are the chips' (chips/chips.h).
//
// Powered patterns carry LINE_POWER, and LINE_VPP too on a port with a VPP
// line (Port::has_vpp_line): every frame then stands on 0x30 where it
// stands on 0x10 without one. The mode entries, in patterns:
//
//                    without a VPP line          with one
//   VDD first        0x18, 10 ms, 0x10           0x18, 10 ms, 0x30
//   VPP first        0x08, 10 ms, 0x10           0x08, 10 ms, 0x20, 1 ms,
//   (Entry::kTogether)  (both rise together)     0x30, 1 ms
//
// The VPP-first entry unpowers the chip for 10 ms, raises VPP on MCLR with
// VDD off and RB6/RB7 low, and VDD 1 ms later: the chips ask for at least
// 5 us between VPP and VDD and between VDD and the first command, and 1 ms
// is the least a wait gives. A chip set to its internal oscillator with
// MCLR off then enters program mode instead of starting its program.
// Without a VPP line both rise together, today's nearest, and whether VPP
// wins depends on the circuit.
//
// On a port with a VPP line VDD never falls while VPP stands on MCLR: a
// pattern that turns VDD off from such a state is preceded by 0x18 (VPP
// off, MCLR pulled to 0 V, VDD still on); the port's release does the same.
//
// Each frame goes to the port in one call, so a backend that batches (USB)
// can send whole frames, and the reads of many words, in few transfers; the
// samples are looked at only once the port has collected them.
#pragma once

#include <cstdint>

#include "chips/chips.h"
#include "ports/lines.h"
#include "ports/mclr_guard.h"
#include "ports/port.h"

namespace fernwick {

constexpr uint8_t INSERTION_PATTERN = LINE_RESET;

constexpr unsigned MODE_ENTRY_MS = 10;

// The low-voltage entry: with VDD on and MCLR held at 0 V (0x18), the key
// "MCHP" on RB7, least significant bit first, one bit a clock, and one clock
// more: 33 clocks. The chip takes it after VDD has stood POWER_UP_MS and
// wants KEY_SETTLE_MS before the first command (the sources give 250 us and
// 300 us; a wait here is whole milliseconds). Leaving, VDD goes off first
// with MCLR still held (0x08) for POWER_DOWN_MS, and only then may the lines
// drop to 0x00 (ports/mclr_guard.h): one step from 0x18 to 0x00 leaves it to the circuit whether
// MCLR is let go while VDD is still up.
constexpr uint32_t LOW_VOLTAGE_KEY = 0x4D434850;
constexpr int LOW_VOLTAGE_KEY_CLOCKS = 33;
constexpr unsigned POWER_UP_MS = MODE_ENTRY_MS;
constexpr unsigned KEY_SETTLE_MS = 1;

// Why the link stopped.
enum class LinkStop { kNone, kBreak, kFailed };

class Link {
 public:
  explicit Link(Port& port)
      : port_(port),
        vpp_line_(port.has_vpp_line()),
        powered_(vpp_line_ ? LINE_POWER | LINE_VPP : LINE_POWER),
        frame_lines_(powered_) {}

  // Each step returns true once made; false when the link has stopped (see
  // above): the step was not made, or not to its end.
  bool set_lines(uint8_t pattern);
  bool wait_ms(unsigned ms);

  // Clocks the low six bits of `code`.
  bool send_command(uint16_t code);
  // Clocks one data frame built from value << 1 (bit 15 never reaches the line).
  bool send_data(uint16_t value);
  // Clocks one data frame in; the result lies in 0..0x3FFF (0 once stopped).
  uint16_t read_data();
  // For each of `count` locations: `read_command`, a data frame in, and
  // Increment Address; the words (0..0x3FFF) go to words[0..count-1]. The
  // same frames as that many read_data calls, with the samples collected
  // once at the end.
  bool read_words(uint16_t read_command, uint16_t* words, int count);
  // Program/verify mode at address 0, with the patterns above; with
  // Entry::kLowVoltage, enter_low_voltage().
  bool enter_program_mode(Entry entry = Entry::kVddFirst);
  // Low-voltage program/verify mode at address 0: a chip this link powered
  // before goes unpowered first (0x08 for POWER_DOWN_MS), then 0x18 for
  // POWER_UP_MS, the key, KEY_SETTLE_MS. From here every frame keeps
  // LINE_RESET set, until enter_program_mode().
  bool enter_low_voltage();
  // Out of low-voltage mode: 0x08 for POWER_DOWN_MS, the chip unpowered
  // with MCLR still held at 0 V.
  bool leave_low_voltage();
  // The frames keep LINE_RESET set (the low-voltage mode).
  bool keeps_reset() const { return (frame_lines_ & LINE_RESET) != 0; }

  LinkStop stopped() const { return stop_; }
  // The port switches VPP with a line of its own.
  bool has_vpp_line() const { return vpp_line_; }

 private:
  // False once stopped; looks for a break and the port's failure first.
  bool going_on();
  // After a port call: false when the port failed in it.
  bool made();
  bool clock_out(uint64_t bits, int count);
  // Queues one data frame in; its 18 samples go to samples[0..17].
  bool read_frame(uint8_t* samples);
  // One pattern to the port, behind VPP's drop where one is due.
  void put(uint8_t pattern);
  Port& port_;
  const bool vpp_line_;
  const uint8_t powered_;  // LINE_POWER, and LINE_VPP on a port with a VPP line
  uint8_t last_ = 0;       // the last pattern given to the port
  LinkStop stop_ = LinkStop::kNone;
  // The lines every pattern of a frame carries: powered_, or in the
  // low-voltage mode LINE_POWER and LINE_RESET.
  uint8_t frame_lines_;
};

}  // namespace fernwick

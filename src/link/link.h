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
// A pending break is acted on only between frames, never inside one.
//
// The command codes are the chips' (chips/chips.h).
//
// Each frame goes to the port in one call, so a backend that batches (USB)
// can send whole frames, and the reads of many words, in few transfers; the
// samples are looked at only once the port has collected them.
#pragma once

#include <cstdint>

#include "chips/chips.h"
#include "ports/lines.h"
#include "ports/port.h"

namespace fernwick {

constexpr uint8_t INSERTION_PATTERN = LINE_RESET;

constexpr unsigned MODE_ENTRY_MS = 10;

constexpr char RELEASE_MESSAGE[] = "Now it is safe time to pull PIC out.\n";

class Link {
 public:
  explicit Link(Port& port) : port_(port) {}

  void set_lines(uint8_t pattern) { port_.set_lines(pattern); }
  void wait_ms(unsigned ms) { port_.wait_ms(ms); }

  // Clocks the low six bits of `code`.
  void send_command(uint16_t code);
  // Clocks one data frame built from value << 1 (bit 15 never reaches the line).
  void send_data(uint16_t value);
  // Clocks one data frame in; the result lies in 0..0x3FFF.
  uint16_t read_data();
  // For each of `count` locations: `read_command`, a data frame in, and
  // Increment Address; the words (0..0x3FFF) go to words[0..count-1]. The
  // same frames as that many read_data calls, with the samples collected
  // once at the end.
  void read_words(uint16_t read_command, uint16_t* words, int count);
  // Program/verify mode at address 0: 0x18 for 10 ms, then 0x10; or with
  // Entry::kTogether 0x08 for 10 ms, then 0x10.
  void enter_program_mode(Entry entry = Entry::kVddFirst);
  // All lines low, then the message that the chip may be removed.
  void release_device();

 private:
  void clock_out(unsigned bits, int count);
  // Queues one data frame in; its 18 samples go to samples[0..17].
  void read_frame(uint8_t* samples);
  Port& port_;
};

}  // namespace fernwick

// The programmer's lines as every backend sees them. A pattern is one byte,
// bit n driving line n; a backend's pin map decides which pin carries each
// line and at which level. The specified wiring puts them on data lines
// D0..D4 of a parallel port, and the input on nAck.
//
//   bit 4      3           2          1           0
//       POWER  RESET       READ       CLOCK       DATA
//       VDD,   MCLR held   RB7 left   RB6         bit to RB7
//       VPP    at 0 V      to chip
//
// The input comes back in the status form the PC BIOS printer service
// returns: (raw & 0xF8) ^ 0x48, where raw is the parallel port's status
// register, so the chip's RB7 (raw bit 6, nAck) reads inverted:
//
//   bit 7 busy (inverted)  bit 6 ACK (inverted)  bit 5 paper out
//   bit 4 selected         bit 3 error (inverted) bits 2..0 masked to 0
#pragma once

#include <cstdint>

namespace fernwick {

constexpr uint8_t LINE_DATA = 0x01;   // D0: bit to the chip (RB7)
constexpr uint8_t LINE_CLOCK = 0x02;  // D1: clock (RB6)
constexpr uint8_t LINE_READ = 0x04;   // D2: release RB7 so the chip can drive it
constexpr uint8_t LINE_RESET = 0x08;  // D3: hold MCLR at 0 V
constexpr uint8_t LINE_POWER = 0x10;  // D4: VDD on, and VPP on MCLR unless reset

// Status bit that carries the chip's RB7: clear means the chip sends a 1.
constexpr uint8_t STATUS_ACK = 0x40;

constexpr uint8_t bios_status(uint8_t raw) {
  return static_cast<uint8_t>((raw & 0xF8) ^ 0x48);
}

// The status of a programmer whose printer side is never busy (raw bit 7,
// Busy as the port inverts it, set), with `nack` the level on nAck (raw bit 6).
constexpr uint8_t nack_status(bool nack) {
  return bios_status(nack ? 0xC0 : 0x80);
}

}  // namespace fernwick

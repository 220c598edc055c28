// The programmer's lines as every backend sees them. A pattern is one byte,
// bit n driving line n; a backend's pin map decides which pin carries each
// line and at which level. The specified wiring puts them on data lines
// D0..D4 of a parallel port, and the input on nAck.
//
//   bit 7..6  5          4        3          2         1      0
//       0     VPP        POWER    RESET      READ      CLOCK  DATA
//             VPP on     VDD (and MCLR held  RB7 left  RB6    bit to RB7
//             MCLR       VPP, see at 0 V     to chip
//                        below)
//
// LINE_VPP exists only on a programmer whose pin map names a pin for it (a
// separate switch for VPP). Without it, LINE_POWER switches VDD and VPP
// together, VPP reaching MCLR while LINE_RESET is clear, and no pattern
// sets bit 5. With it, LINE_POWER is VDD alone, and MCLR gets VPP only while
// LINE_VPP is set and LINE_RESET clear: the link can then raise VPP before
// VDD for the chips that want it.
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
constexpr uint8_t LINE_VPP = 0x20;    // VPP on MCLR unless reset: a map that names it
// Every line a pattern may set.
constexpr uint8_t LINE_ALL = 0x3F;
constexpr unsigned LINE_PATTERNS = LINE_ALL + 1;

// A programmer with a VPP line never lets VDD fall while VPP stands on
// MCLR: a pattern that turns VDD off from `last` with VPP on is preceded by
// this one, VPP off and MCLR pulled to 0 V with VDD still on. 0: none is
// needed (no VPP in `last`, VDD not on in `last`, or `next` keeps VDD).
constexpr uint8_t vpp_drop_before(uint8_t last, uint8_t next) {
  const bool vpp_and_vdd = (last & LINE_VPP) != 0 && (last & LINE_POWER) != 0;
  return vpp_and_vdd && (next & LINE_POWER) == 0 ? static_cast<uint8_t>(LINE_POWER | LINE_RESET)
                                                 : 0;
}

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

// The baud rate an FTDI chip takes from the value and index of its
// SET_BAUDRATE request, for the stand-ins that model the chip: in eighths of
// the reference clock's period, with the bit-bang ticks a baud.
#pragma once

#include <cstdint>

struct FtdiDivisor {
  uint64_t d8;         // the divisor, in eighths
  uint64_t reference;  // the reference clock, Hz
  uint64_t per_baud;   // bit-bang ticks a baud
};

// A tick is d8 / (8 * reference * per_baud) s.
inline FtdiDivisor ftdi_divisor(uint16_t value, uint16_t index, bool high_speed) {
  static const unsigned EIGHTHS[8] = {0, 4, 2, 1, 3, 5, 6, 7};  // by fraction code
  const unsigned code = ((value >> 14) & 3) | ((high_speed ? (index >> 8) & 1 : index & 1) << 2);
  const unsigned n = value & 0x3FFF;
  uint64_t d8 = n * 8 + EIGHTHS[code];
  if (n == 0 && code == 0) d8 = 8;
  if (n == 1 && code == 0) d8 = 12;
  const bool fast = high_speed && (index & 0x200);
  return {d8, fast ? 12000000u : 3000000u, fast ? 5u : 16u};
}

// What the pins showed of a run on a chip that must never have VPP on its
// MCLR (the enhanced midrange, 16F1xxx), decoded from the line patterns
// alone with the tests' own reading of the low-voltage entry:
//
// - no pattern powers the chip with LINE_RESET clear (VPP on MCLR), and none
//   sets a line beyond the five (a separate VPP line);
// - every time VDD comes on, from an unpowered 0x08, it comes on as 0x18
//   and the first 33 clocks carry the key 0x4D434850, least significant bit
//   first, then a 0, all with LINE_RESET and LINE_POWER set; only then come
//   commands, each a 6-bit frame, those that carry a word followed by 16
//   clocks (driven by the host for a load, released with LINE_READ for a
//   read);
// - every time VDD goes off it goes off to 0x08 (MCLR still held), which
//   stands at least 10 ms before the lines drop to 0x00.
//
// The patterns come from the ppdev stand-in's log (PPDEV_STANDIN_LOG with
// PPDEV_STANDIN_TIMES), or from a trace (FERNWICK_TRACE).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/pin_log.h"

namespace fernwick::testing {

struct LowVoltagePins {
  std::vector<std::string> faults;            // each breach, with its time and pattern
  size_t power_ups = 0;                       // VDD switched on
  size_t entries = 0;                         // of them, entered with the key as above
  std::vector<unsigned> commands;             // the codes, in order, after the entries
  uint64_t shortest_power_up = UINT64_MAX;    // 0x18 before the key's first clock
  uint64_t shortest_settle = UINT64_MAX;      // the key's last clock to the next
  uint64_t shortest_power_down = UINT64_MAX;  // 0x08 after VDD, before 0x00
  bool ends_powered = false;                  // the last pattern has LINE_POWER
  // The index in `commands` of the first Bulk Erase (9), or -1: nothing
  // before it can have erased anything.
  long first_erase() const;
};

LowVoltagePins check_low_voltage(const std::vector<PinChange>& changes);

// The patterns the ppdev stand-in logged (PPWDATA lines with times), in
// order; failed writes left out.
std::vector<PinChange> ppdev_log_patterns(const std::string& log_text);

// The patterns of a trace file (FERNWICK_TRACE), in ns.
std::vector<PinChange> trace_patterns(const std::string& vcd_text);

}  // namespace fernwick::testing

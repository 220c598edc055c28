// The pin log of the USB stand-in for the FTDI chip (FTDI_STANDIN_PINLOG),
// read back: the programmer's lines each time they changed, on the model's
// clock, and the stand-in's notes. What the pins show can then be checked
// against the chip's timing, whatever the backend did to get there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fernwick::testing {

struct PinChange {
  uint64_t ns;    // when the lines took this value (model ns)
  uint8_t lines;  // LINE_* bits
};

struct PinNote {
  uint64_t ns;
  std::string text;  // "open FT232R ...", "signal 2", "close lines 00", ...
};

struct PinLog {
  std::vector<PinChange> changes;
  std::vector<PinNote> notes;
};

PinLog read_pin_log(const std::string& path);

// What the serial frames on the pins show of the chip's timing.
struct PinTiming {
  size_t commands = 0;                          // 6-bit commands decoded
  size_t program_waits = 0;                     // cycles begun (commands 8, 24, 9, 11)
  uint64_t shortest_program_wait = UINT64_MAX;  // from a cycle's command to the next clock rise
  size_t mode_entries = 0;                     // powered in reset, then out of reset (0x18 -> 0x10)
  uint64_t shortest_mode_entry = UINT64_MAX;   // how long 0x18 stood before
  uint64_t shortest_command_gap = UINT64_MAX;  // a command's last falling edge to its data frame
  uint64_t shortest_setup = UINT64_MAX;    // data stable before a falling clock edge (data driven)
  uint64_t shortest_hold = UINT64_MAX;     // and after it
  uint64_t shortest_pattern = UINT64_MAX;  // any pattern, from its change to the next
};

// Decodes the frames of the changes between the first and the last.
PinTiming pin_timing(const PinLog& log);

}  // namespace fernwick::testing

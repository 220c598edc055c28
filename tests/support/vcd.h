// Reads back a trace file of the tool: the output-line patterns over time and
// the final level of each wire.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fernwick::testing {

struct VcdTrace {
  bool ok = false;
  // Pattern on the five lines (LINE_DATA = bit 0 ... LINE_POWER = bit 4) after
  // each time step at which one of them changed, with the time stamp. The
  // first is the lines' initial values ($dumpvars), which every trace has.
  std::vector<std::pair<uint64_t, unsigned>> patterns;
  std::map<std::string, int> final_values;  // wire name -> 0/1
  std::string timescale;
};

VcdTrace parse_vcd(const std::string& text);

}  // namespace fernwick::testing

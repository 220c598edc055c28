/*
 * Splits the trace at white space and reads it in one pass: the header maps identifiers to wire
 * names, then value changes update a running pattern of the five lines. Changes under one time
 * stamp are merged into one entry.
 */
#include "support/vcd.h"

#include <sstream>

namespace fernwick::testing {

VcdTrace parse_vcd(const std::string& text) {
  static const std::map<std::string, unsigned> kLineBits = {{"LINE_DATA", 0x01},
                                                            {"LINE_CLOCK", 0x02},
                                                            {"LINE_READ", 0x04},
                                                            {"LINE_RESET", 0x08},
                                                            {"LINE_POWER", 0x10}};
  VcdTrace trace;
  std::map<std::string, std::string> names;  // identifier -> wire name
  std::istringstream in(text);
  std::string token;
  unsigned pattern = 0;
  bool changed = false;
  uint64_t time = 0;
  bool in_header = true;
  // Runs before `time` moves on, as a stamp precedes its changes, and once more after the loop for
  // the last step. With LINE_DATA and LINE_CLOCK both rising after #5, it adds {5, 0x03}.
  auto flush_step = [&] {
    if (changed) trace.patterns.push_back({time, pattern});
    changed = false;
  };
  while (in >> token) {
    if (in_header) {
      if (token == "$var") {
        std::string type, width, id, name;
        in >> type >> width >> id >> name;
        names[id] = name;
      } else if (token == "$timescale") {
        std::string t;
        while (in >> t && t != "$end") trace.timescale += t;
      } else if (token == "$enddefinitions") {
        in_header = false;
      }
      continue;
    }
    if (token[0] == '#') {
      flush_step();
      time = std::stoull(token.substr(1));
      continue;
    }
    // Skips the keyword alone, so the values inside $dumpvars count as ordinary changes.
    if (token[0] == '$') continue;  // $dumpvars, $end
    if (token[0] != '0' && token[0] != '1') continue;
    const int value = token[0] - '0';
    auto it = names.find(token.substr(1));
    // An undeclared identifier ends the parse with `ok` still false and the current step not
    // added.
    if (it == names.end()) return trace;
    trace.final_values[it->second] = value;
    auto bit = kLineBits.find(it->second);
    if (bit != kLineBits.end()) {
      pattern = value ? (pattern | bit->second) : (pattern & ~bit->second);
      changed = true;
    }
  }
  flush_step();
  trace.ok = !names.empty();
  return trace;
}

}  // namespace fernwick::testing

#include "support/pin_log.h"

#include <algorithm>
#include <cstdlib>

#include "ports/lines.h"
#include "support/frame_decoder.h"
#include "support/run_tool.h"

namespace fernwick::testing {

PinLog read_pin_log(const std::string& path) {
  PinLog log;
  for (const std::string& line : lines_of(read_file(path))) {
    if (line.rfind("# ", 0) == 0) {
      char* end = nullptr;
      const uint64_t ns = std::strtoull(line.c_str() + 2, &end, 10);
      log.notes.push_back({ns, *end == ' ' ? std::string(end + 1) : std::string()});
    } else if (!line.empty()) {
      char* end = nullptr;
      const uint64_t ns = std::strtoull(line.c_str(), &end, 10);
      log.changes.push_back({ns, static_cast<uint8_t>(std::strtoul(end, nullptr, 16))});
    }
  }
  return log;
}

PinTiming pin_timing(const PinLog& log) {
  PinTiming t;
  const std::vector<PinChange>& c = log.changes;
  for (size_t i = 1; i < c.size(); ++i)
    t.shortest_pattern = std::min(t.shortest_pattern, c[i].ns - c[i - 1].ns);

  FrameDecoder frames;
  if (!c.empty()) frames.next(c[0].lines);
  uint64_t last_fall = 0;
  bool pending_wait = false, pending_gap = false;
  uint64_t data_changed = 0;  // when the data line last changed
  bool hold_open = false;     // a falling edge waits for the next data change
  uint64_t hold_from = 0;
  for (size_t i = 1; i < c.size(); ++i) {
    const uint8_t before = c[i - 1].lines, now = c[i].lines;
    const uint64_t at = c[i].ns;
    const FrameDecoder::Event event = frames.next(now);
    if (event == FrameDecoder::Event::kModeEntry) {
      ++t.mode_entries;
      t.shortest_mode_entry = std::min(t.shortest_mode_entry, at - c[i - 1].ns);
    }
    if ((now & (LINE_POWER | LINE_RESET)) != LINE_POWER) {
      pending_wait = pending_gap = hold_open = false;
      continue;
    }
    const bool driven = !(now & LINE_READ);
    if ((before ^ now) & LINE_DATA) {
      if (hold_open && driven) t.shortest_hold = std::min(t.shortest_hold, at - hold_from);
      hold_open = false;
      data_changed = at;
    }
    if (frames.rose()) {
      if (pending_wait) t.shortest_program_wait = std::min(t.shortest_program_wait, at - last_fall);
      if (pending_gap) t.shortest_command_gap = std::min(t.shortest_command_gap, at - last_fall);
      pending_wait = pending_gap = false;
    }
    if (!frames.fell()) continue;
    if (driven) {
      t.shortest_setup = std::min(t.shortest_setup, at - data_changed);
      hold_open = true;
      hold_from = at;
    }
    last_fall = at;
    if (event != FrameDecoder::Event::kCommand) continue;
    ++t.commands;
    const unsigned code = frames.code();
    if (FrameDecoder::begins_cycle(code)) {
      ++t.program_waits;
      pending_wait = true;
    }
    if (FrameDecoder::loads(code) || FrameDecoder::reads(code)) pending_gap = true;
  }
  return t;
}

}  // namespace fernwick::testing

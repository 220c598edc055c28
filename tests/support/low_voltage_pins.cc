#include "support/low_voltage_pins.h"

#include <cstdio>
#include <sstream>

#include "ports/lines.h"
#include "support/vcd.h"

namespace fernwick::testing {

namespace {

constexpr uint32_t KEY = 0x4D434850;  // "MCHP"
constexpr int KEY_CLOCKS = 33;
constexpr uint64_t POWER_DOWN_NS = 10000000;
constexpr uint8_t HELD = LINE_POWER | LINE_RESET;

// The 16F1xxx's codes that carry a word: loads (configuration, program,
// data) and reads (program, data).
bool loads(unsigned code) {
  return code == 0x00 || code == 0x02 || code == 0x03;
}
bool reads(unsigned code) {
  return code == 0x04 || code == 0x05;
}

std::string at(uint64_t ns, uint8_t pattern) {
  char text[64];
  std::snprintf(text, sizeof text, " at %llu ns (0x%02X)", static_cast<unsigned long long>(ns),
                pattern);
  return text;
}

}  // namespace

long LowVoltagePins::first_erase() const {
  for (size_t i = 0; i < commands.size(); ++i)
    if (commands[i] == 0x09) return static_cast<long>(i);
  return -1;
}

LowVoltagePins check_low_voltage(const std::vector<PinChange>& changes) {
  LowVoltagePins pins;
  enum class State { kOff, kKey, kEntered, kLost } state = State::kOff;
  uint8_t last = 0;
  uint64_t power_on_ns = 0, power_off_ns = 0, key_end_ns = 0;
  bool powered_before = false;  // VDD went off since the last 0x00: 0x08 must stand
  bool first_after_key = false;
  int clocks = 0;
  uint64_t bits = 0;
  enum class Frame { kCommand, kOut, kIn } frame = Frame::kCommand;

  for (const PinChange& change : changes) {
    const uint8_t p = change.lines;
    const uint64_t ns = change.ns;
    if ((p & LINE_POWER) && !(p & LINE_RESET)) pins.faults.push_back("VPP on MCLR" + at(ns, p));
    if (p & ~(HELD | LINE_DATA | LINE_CLOCK | LINE_READ))
      pins.faults.push_back("a line beyond the five" + at(ns, p));
    const bool was_on = last & LINE_POWER, on = p & LINE_POWER;

    if (!was_on && on) {
      ++pins.power_ups;
      if ((last & LINE_RESET) == 0 || (p & ~HELD) != 0)
        pins.faults.push_back("VDD on from other than 0x08 to 0x18" + at(ns, p));
      state = State::kKey;
      power_on_ns = ns;
      clocks = 0;
      bits = 0;
    } else if (was_on && !on) {
      if (state == State::kKey && clocks > 0)
        pins.faults.push_back("the key cut short after " + std::to_string(clocks) + " clocks" +
                              at(ns, p));
      if (p != LINE_RESET) pins.faults.push_back("VDD off other than to 0x08" + at(ns, p));
      power_off_ns = ns;
      powered_before = true;
      state = State::kOff;
    } else if (!on && p == 0 && last != 0 && powered_before) {
      const uint64_t stood = ns - power_off_ns;
      if (stood < pins.shortest_power_down) pins.shortest_power_down = stood;
      if (stood < POWER_DOWN_NS) pins.faults.push_back("0x08 stood too short" + at(ns, p));
      powered_before = false;
    }

    if (on && (state == State::kKey || state == State::kEntered)) {
      const bool rose = !(last & LINE_CLOCK) && (p & LINE_CLOCK);
      const bool fell = (last & LINE_CLOCK) && !(p & LINE_CLOCK);
      if (rose && state == State::kKey && clocks == 0) {
        const uint64_t wait = ns - power_on_ns;
        if (wait < pins.shortest_power_up) pins.shortest_power_up = wait;
      }
      if (rose && first_after_key) {
        first_after_key = false;
        const uint64_t wait = ns - key_end_ns;
        if (wait < pins.shortest_settle) pins.shortest_settle = wait;
      }
      if (fell && state == State::kKey) {
        if (p & LINE_READ) pins.faults.push_back("the key read" + at(ns, p));
        bits |= static_cast<uint64_t>(p & LINE_DATA) << clocks;
        if (++clocks == KEY_CLOCKS) {
          if (bits == KEY) {
            ++pins.entries;
            state = State::kEntered;
            key_end_ns = ns;
            first_after_key = true;
            frame = Frame::kCommand;
            clocks = 0;
            bits = 0;
          } else {
            char text[64];
            std::snprintf(text, sizeof text, "a key of 0x%09llX",
                          static_cast<unsigned long long>(bits));
            pins.faults.push_back(text + at(ns, p));
            state = State::kLost;
          }
        }
      } else if (fell && state == State::kEntered) {
        const bool reading = p & LINE_READ;
        if (reading != (frame == Frame::kIn))
          pins.faults.push_back("the read line the wrong way" + at(ns, p));
        bits |= static_cast<uint64_t>(p & LINE_DATA) << clocks;
        ++clocks;
        if (frame == Frame::kCommand && clocks == 6) {
          const unsigned code = static_cast<unsigned>(bits);
          pins.commands.push_back(code);
          frame = loads(code) ? Frame::kOut : reads(code) ? Frame::kIn : Frame::kCommand;
          clocks = 0;
          bits = 0;
        } else if (frame != Frame::kCommand && clocks == 16) {
          frame = Frame::kCommand;
          clocks = 0;
          bits = 0;
        }
      }
    }
    last = p;
  }
  if (state == State::kKey && clocks > 0)
    pins.faults.push_back("the key cut short after " + std::to_string(clocks) + " clocks");
  pins.ends_powered = (last & LINE_POWER) != 0;
  return pins;
}

std::vector<PinChange> ppdev_log_patterns(const std::string& log_text) {
  std::vector<PinChange> changes;
  std::istringstream in(log_text);
  std::string line;
  while (std::getline(in, line)) {
    unsigned value = 0;
    unsigned long long ns = 0;
    char rest = 0;
    if (std::sscanf(line.c_str(), "PPWDATA 0x%x @%llu%c", &value, &ns, &rest) == 2)
      changes.push_back({ns, static_cast<uint8_t>(value)});
  }
  return changes;
}

std::vector<PinChange> trace_patterns(const std::string& vcd_text) {
  const VcdTrace trace = parse_vcd(vcd_text);
  const uint64_t scale = trace.timescale.find("us") != std::string::npos ? 1000 : 1;
  std::vector<PinChange> changes;
  for (const auto& [time, pattern] : trace.patterns)
    changes.push_back({time * scale, static_cast<uint8_t>(pattern)});
  return changes;
}

}  // namespace fernwick::testing

#include "control/calibration_record.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/state_log.h"

namespace fernwick {

namespace {

constexpr char LOG_NAME[] = "calibration";
constexpr uint16_t RETLW_MASK = 0x3F00;
constexpr uint16_t RETLW = 0x3400;

StateLog the_log() {
  return StateLog(state_folder(), LOG_NAME);
}

std::string now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm utc = {};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

// "0xHHHH" at `at` of `text`, `at` moved past it.
bool hex_at(const std::string& text, size_t& at, unsigned& value) {
  // Exactly four digits are taken; a fifth stays at `at` for the caller to reject. On failure `at`
  // is unmoved, but `value` may already be overwritten.
  if (at + 6 > text.size() || text.compare(at, 2, "0x") != 0) return false;
  value = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  at += 6;
  return true;
}

// What follows "calibration " in a record; nullopt when it is no values.
std::optional<CalibrationValues> read_values(const std::string& text) {
  CalibrationValues values;
  size_t at = 0;
  unsigned first = 0;
  if (!hex_at(text, at, first)) return std::nullopt;
  if (text.compare(at, 3, " = ") == 0) {
    // Each turn starts with `at` on a " = " that has already been matched, before the loop or at
    // its end, so skipping three characters stays inside the text.
    for (unsigned address = first;;) {
      unsigned word = 0;
      at += 3;
      if (!hex_at(text, at, word) || word > 0x3FFF) return std::nullopt;
      values.words.push_back({address, static_cast<uint16_t>(word)});
      if (at == text.size()) break;
      if (text.compare(at, 2, ", ") != 0) return std::nullopt;
      at += 2;
      if (!hex_at(text, at, address) || text.compare(at, 3, " = ") != 0) return std::nullopt;
    }
  } else {
    if (first > 0x3FFF) return std::nullopt;
    values.word = static_cast<uint16_t>(first);
    constexpr char BANDGAP[] = ", bandgap ";
    if (text.compare(at, sizeof BANDGAP - 1, BANDGAP) == 0) {
      at += sizeof BANDGAP - 1;
      // The bandgap is one digit from 0 to 3 and must end the text.
      if (at + 1 != text.size() || text[at] < '0' || text[at] > '3') return std::nullopt;
      values.bandgap = text[at] - '0';
      at += 1;
    }
    if (at != text.size()) return std::nullopt;
  }
  return values;
}

}  // namespace

bool holds_calibration(const CalibrationValues& values) {
  // A single word counts only as a RETLW instruction, whatever its low byte: 0x3480 passes, while
  // an erased 0x3FFF masks to 0x3F00 and fails.
  if (values.words.empty()) return (values.word & RETLW_MASK) == RETLW;
  // One erased word disqualifies the whole list.
  for (const CalibrationWord& w : values.words)
    if (w.word == 0x3FFF) return false;
  return true;
}

std::string calibration_text(const CalibrationValues& values) {
  if (!values.words.empty()) {
    std::string out = "calibration";
    const char* between = " ";
    for (const CalibrationWord& w : values.words) {
      char text[24];
      std::snprintf(text, sizeof text, "%s0x%04X = 0x%04X", between,
                    static_cast<unsigned>(w.address), w.word);
      out += text;
      between = ", ";
    }
    return out;
  }
  char text[48];
  std::snprintf(text, sizeof text, "calibration 0x%04X", values.word);
  std::string out = text;
  if (values.bandgap >= 0) out += ", bandgap " + std::to_string(values.bandgap);
  return out;
}

std::string calibration_setting(const CalibrationValues& values) {
  // The setting has room for one word, so a longer list gives an empty string. A list of one loses
  // its address here.
  if (values.words.size() > 1) return "";
  char text[40];
  if (values.words.size() == 1) {
    std::snprintf(text, sizeof text, "FERNWICK_OSCCAL=%04X", values.words[0].word);
    return text;
  }
  std::snprintf(text, sizeof text, "FERNWICK_OSCCAL=%04X", values.word);
  std::string out = text;
  if (values.bandgap >= 0) out += ",bg=" + std::to_string(values.bandgap);
  return out;
}

std::string record_line(const CalibrationRecord& record) {
  return record.date + " PIC" + record.chip + " " + calibration_text(record.values);
}

std::optional<CalibrationRecord> read_record_line(const std::string& line) {
  char day[11], time[9], chip[16];
  int end = 0;
  // sscanf does not count %n in its result, so three matches alone do not prove that "calibration"
  // followed the chip; `end` still at 0 shows that it did not. The widths leave room for each
  // terminating null.
  if (std::sscanf(line.c_str(), "%10s %8s UTC PIC%15s calibration %n", day, time, chip, &end) !=
          3 ||
      end == 0)
    return std::nullopt;
  const std::optional<CalibrationValues> values = read_values(line.substr(end));
  if (!values) return std::nullopt;
  CalibrationRecord record;
  record.date = std::string(day) + " " + time + " UTC";
  record.chip = chip;
  // A blank in the sscanf format matches any run of white space, and hex_at takes lower-case
  // digits, so a line with 0x34ab parses but is refused here, since the formatter writes 0x34AB.
  record.values = *values;
  // Only the line the tool writes, blank by blank.
  if (record_line(record) != line) return std::nullopt;
  return record;
}

// Values are logged without a holds_calibration check; last_calibration does that filtering when
// it reads.
bool record_calibration(const std::string& chip, const CalibrationValues& values,
                        std::string& error) {
  return the_log().append(record_line({now_text(), chip, values}), error);
}

std::optional<CalibrationRecord> last_calibration(const std::string& chip) {
  std::vector<std::string> lines;
  std::string error;
  if (!the_log().lines(lines, error)) return std::nullopt;
  // Searched from the end, so a later record wins, but one with erased values is passed over for
  // an older good one. The chip name must match exactly, case included. A log that can't be read
  // gives the same nullopt as no record, its error text dropped.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::optional<CalibrationRecord> record = read_record_line(*line);
    if (record && record->chip == chip && holds_calibration(record->values)) return record;
  }
  return std::nullopt;
}

std::string calibration_record_path() {
  return the_log().path();
}

}  // namespace fernwick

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

}  // namespace

std::string calibration_text(const CalibrationValues& values) {
  char text[48];
  std::snprintf(text, sizeof text, "calibration 0x%04X", values.word);
  std::string out = text;
  if (values.bandgap >= 0) out += ", bandgap " + std::to_string(values.bandgap);
  return out;
}

std::string calibration_setting(const CalibrationValues& values) {
  char text[40];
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
  unsigned word = 0, bandgap = 0;
  int end = 0, with_bandgap = 0;
  const int fields =
      std::sscanf(line.c_str(), "%10s %8s UTC PIC%15s calibration 0x%4x%n, bandgap %u%n", day, time,
                  chip, &word, &end, &bandgap, &with_bandgap);
  if (fields == 5 && static_cast<size_t>(with_bandgap) == line.size() && bandgap <= 3) {
    end = with_bandgap;
  } else if (fields != 4 || static_cast<size_t>(end) != line.size()) {
    return std::nullopt;
  }
  if (word > 0x3FFF) return std::nullopt;
  CalibrationRecord record;
  record.date = std::string(day) + " " + time + " UTC";
  record.chip = chip;
  record.values = {static_cast<uint16_t>(word), fields == 5 ? static_cast<int>(bandgap) : -1};
  return record;
}

bool record_calibration(const std::string& chip, const CalibrationValues& values,
                        std::string& error) {
  return the_log().append(record_line({now_text(), chip, values}), error);
}

std::optional<CalibrationRecord> last_calibration(const std::string& chip) {
  std::vector<std::string> lines;
  std::string error;
  if (!the_log().lines(lines, error)) return std::nullopt;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::optional<CalibrationRecord> record = read_record_line(*line);
    if (record && record->chip == chip && (record->values.word & RETLW_MASK) == RETLW)
      return record;
  }
  return std::nullopt;
}

std::string calibration_record_path() {
  return the_log().path();
}

}  // namespace fernwick

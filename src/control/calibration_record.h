// The user's record of the factory calibrations the tool has read: each
// write of a calibrated chip appends, before the erase, the values it read
// with the date and the chip, so that they are somewhere however the run
// ends (a SIGKILL, a power cut). One line a record, in the user's state
// folder (platform/state_log.h), as
//   2027-01-04 21:05:09 UTC PIC12F675 calibration 0x3480, bandgap 2
//   2027-01-04 21:06:12 UTC PIC16F886 calibration 0x2009 = 0x2C5A
//   2027-01-04 21:07:40 UTC PIC16F1847 calibration 0x8009 = 0x1D2A, 0x800A = 0x0F3C
// (the 12F629 family's word at 0x3FF and its bandgap bits; the other
// families' words of the configuration space, each with its address), and
// the last one for a chip kind can be read back, as a suggestion when a
// chip's calibration reads lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/job_events.h"

namespace fernwick {

struct CalibrationValues {
  uint16_t word = 0;  // the oscillator calibration, 0x3FF's RETLW 0x34xx
  int bandgap = -1;   // BG1:BG0, bits 13-12 of 0x2007, as 0-3; -1 for a chip without
  // A chip whose calibration is in the configuration space: its words, in
  // place of the two above.
  std::vector<CalibrationWord> words = {};
};

// Whether the values are a calibration at all: a RETLW at 0x3FF, or words
// of the configuration space none of which reads blank.
bool holds_calibration(const CalibrationValues& values);

struct CalibrationRecord {
  std::string date;  // "2027-01-04 21:05:09 UTC"
  std::string chip;  // "12F675"
  CalibrationValues values;
};

// "calibration 0x3480, bandgap 2" ("calibration 0x3480" without bandgap
// bits), "calibration 0x2009 = 0x2C5A", "calibration 0x8009 = 0x1D2A,
// 0x800A = 0x0F3C": the values as every text shows them.
std::string calibration_text(const CalibrationValues& values);
// "FERNWICK_OSCCAL=3480,bg=2" ("FERNWICK_OSCCAL=3480", and for one word of
// the configuration space "FERNWICK_OSCCAL=2C5A"): the setting that writes
// them back. Words that no job writes (the 16F1xxx's two) have none: empty.
std::string calibration_setting(const CalibrationValues& values);

// The record's line and back; nullopt for a line that is no record.
std::string record_line(const CalibrationRecord& record);
std::optional<CalibrationRecord> read_record_line(const std::string& line);

// Appends the values read from a chip of kind `chip` now; false, with the
// reason, when the record cannot be written.
bool record_calibration(const std::string& chip, const CalibrationValues& values,
                        std::string& error);
// The last record for `chip` that holds a calibration (one that was not
// lost yet when it was read); nullopt for none.
std::optional<CalibrationRecord> last_calibration(const std::string& chip);
// Where the record is kept, for the texts.
std::string calibration_record_path();

}  // namespace fernwick

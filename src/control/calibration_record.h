// The user's record of the factory calibrations the tool has read: each
// write of a calibrated chip appends, before the erase, the values it read
// with the date and the chip, so that they are somewhere however the run
// ends (a SIGKILL, a power cut). One line a record, in the user's state
// folder (platform/state_log.h), as
//   2027-01-04 21:05:09 UTC PIC12F675 calibration 0x3480, bandgap 2
// and the last one for a chip kind can be read back, as a suggestion when a
// chip's calibration reads lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fernwick {

struct CalibrationValues {
  uint16_t word = 0;  // the oscillator calibration, 0x3FF's RETLW 0x34xx
  int bandgap = -1;   // BG1:BG0, bits 13-12 of 0x2007, as 0-3; -1 for a chip without
};

struct CalibrationRecord {
  std::string date;  // "2027-01-04 21:05:09 UTC"
  std::string chip;  // "12F675"
  CalibrationValues values;
};

// "calibration 0x3480, bandgap 2" ("calibration 0x3480" without bandgap
// bits): the values as every text shows them.
std::string calibration_text(const CalibrationValues& values);
// "FERNWICK_OSCCAL=3480,bg=2" ("FERNWICK_OSCCAL=3480"): the setting that
// writes them back.
std::string calibration_setting(const CalibrationValues& values);

// The record's line and back; nullopt for a line that is no record.
std::string record_line(const CalibrationRecord& record);
std::optional<CalibrationRecord> read_record_line(const std::string& line);

// Appends the values read from a chip of kind `chip` now; false, with the
// reason, when the record cannot be written.
bool record_calibration(const std::string& chip, const CalibrationValues& values,
                        std::string& error);
// The last record for `chip` whose word is a RETLW (a calibration that was
// not lost yet when it was read); nullopt for none.
std::optional<CalibrationRecord> last_calibration(const std::string& chip);
// Where the record is kept, for the texts.
std::string calibration_record_path();

}  // namespace fernwick

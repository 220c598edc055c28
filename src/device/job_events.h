// What a job on the chip tells its caller, as it goes: the phases of the
// read and write jobs, how far a programming pass has got, every location a
// verify compares, and what a family has to say (a note, or the refusal of a
// job before anything is erased). The device layer and the families print
// nothing: run control turns these into the tool's texts (control/run_report.h).
// They are called between frames, never inside one. The default events do
// nothing.
//
// This is the one header of device/ that the families (families/) include.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/address_map.h"

namespace fernwick {

// One location of a verify pass.
struct Checked {
  unsigned address;  // device word address
  uint16_t wrote;    // what the image asked for, under the verify's mask
  uint16_t read;     // what the chip gave back, under the verify's mask
  bool differs;
  bool counts;  // a difference fails the job (not a reserved word)
  // For a location compared under fewer bits than the area's (0x2007 under
  // its user bits): those bits; 0 otherwise.
  uint16_t under = 0;
  uint16_t read_whole = 0;  // what the chip gave back, under its area's mask
  Area area = Area::kProgram;
};

// A calibration word of the configuration space and where it is.
struct CalibrationWord {
  uint32_t address;  // device word address
  uint16_t word;
};

// A chip's factory calibration as a family found it before the erase, and
// what the job does with it. Every family with such cells tells it the same
// way, and run control prints it, and adds it to the user's calibration
// record, the same way for all of them.
struct FactoryCalibration {
  enum State : uint8_t {
    kKept,        // the chip's own is written back
    kReplaced,    // FERNWICK_OSCCAL gives other values
    kLost,        // what the chip holds is no calibration any more
    kUnreadable,  // the chip is protected: its word reads 0
  };
  const char* chip = "";  // the row's name
  // The 12F629 family's: its oscillator calibration word, at the last
  // program address, and the bandgap bits (0-3) read.
  uint16_t word = 0;
  int bandgap = -1;  // -1 for a family without
  // The other families': their calibration words in the configuration
  // space, each with its address (the 16F88x's 0x2009, the 16F1xxx's 0x8009
  // and 0x800A), in place of `word` and `bandgap`.
  std::vector<CalibrationWord> words = {};
  State state = kKept;
  // The erase takes the cells, and the family writes these back right
  // after it (word < 0: none, the calibration being given up).
  bool erased = false;
  int restore_word = -1;
  int restore_bandgap = -1;
};

class JobEvents {
 public:
  virtual ~JobEvents() = default;

  // The read job: the pass begins (the chip just entered program mode);
  // every area is read, and the configuration word shows these protected.
  virtual void reading() {}
  virtual void read_done(bool /*program_protected*/, bool /*data_protected*/) {}

  // The write job, in this order: the erase; then for each area its
  // programming pass, its verify (each location checked) and its end.
  virtual void erasing() {}
  virtual void erased() {}
  virtual void writing(Area) {}
  virtual void verifying(Area) {}
  virtual void checked(const Checked&) {}
  virtual void verified(Area) {}
  // `done` of `total` locations of the pass that runs are written.
  virtual void progress(unsigned /*done*/, unsigned /*total*/) {}

  // The factory calibration a family read before the erase; once the erase
  // has begun, the job is cut short at the chip's cost until the family has
  // written it back (calibration_restored).
  virtual void calibration(const FactoryCalibration&) {}
  virtual void calibration_restored() {}

  // A family's line for standard error (a note or a warning, no line feed).
  virtual void note(const std::string&) {}
  // A family refuses the job before anything is erased: the console's text.
  virtual void refused(const std::string&) {}
};

// The events the steps are given when the caller wants none.
JobEvents& no_events();

}  // namespace fernwick

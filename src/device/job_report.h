// What the device steps tell beyond their own texts: every location a verify
// compares, how far a programming pass has got, and when the erase begins. Run control decides what
// becomes of it (a summary of the mismatches on standard error, progress on a
// terminal); the steps only call these, between frames. The default report
// does nothing.
#pragma once

#include <cstdint>

namespace fernwick {

// One location of a verify pass, under the mask it was compared with.
struct Checked {
  unsigned address;  // device word address: program, 0x2000.., 0x2100..
  uint16_t wrote;    // what the image asked for
  uint16_t read;     // what the chip gave back
  bool differs;
  bool counts;  // a difference fails the job (not a reserved word)
  // For a location compared under fewer bits than the area's (0x2007 under
  // its user bits): those bits, and the word read whole; 0 otherwise.
  uint16_t under = 0;
  uint16_t read_whole = 0;
};

class JobReport {
 public:
  virtual ~JobReport() = default;
  virtual void checked(const Checked&) {}
  // `done` of `total` locations of the pass that runs are written.
  virtual void progress(unsigned /*done*/, unsigned /*total*/) {}
  // The write job's erase begins: from here a job cut short leaves the chip
  // holding a part of the file.
  virtual void erase_begins() {}
};

// The report the steps call when they are given none.
JobReport& no_report();

}  // namespace fernwick

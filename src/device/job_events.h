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

  // A family's line for standard error (a note or a warning, no line feed).
  virtual void note(const std::string&) {}
  // A family refuses the job before anything is erased: the console's text.
  virtual void refused(const std::string&) {}
};

// The events the steps are given when the caller wants none.
JobEvents& no_events();

}  // namespace fernwick

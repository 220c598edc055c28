// A family of chips as one module: what the tool does differently from one
// family to the next, behind one small interface. The jobs' order (device/:
// the probe, the read job, the write job with its verify) is the same for
// every family and calls these; a row names its family by a FamilyId
// (chips/chips.h) and family_of() gives the module.
//
// Each family lives in a folder of its own under families/, named by its
// rows: the tool's recipe for it (a Family), and in a file apart the
// simulated chip's physics (ports/sim/chip_physics.h), which shares no code
// with the recipe, so that a wrong recipe or row fails verify on the
// simulator instead of passing on both sides. families.cc is the one file
// that knows every recipe, chip_physics.cc every physics.
//
// Every step returns false where the link stopped (link.stopped() says why)
// and prints nothing: what there is to say goes to the JobEvents.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chips/chips.h"
#include "device/job_events.h"
#include "image/memory_image.h"
#include "link/link.h"

namespace fernwick {

// A word the family keeps as the chip's own in place of the file's (the
// 12F629 family's oscillator calibration), as the verify job takes it: not
// compared at all, or compared with the word the user gave for it.
struct KeptWord {
  Area area;
  uint32_t address;  // device word address
  bool compared;
  uint16_t word;  // when compared
};

class Family {
 public:
  virtual ~Family() = default;

  // How the family enters program mode (the probe of an unnamed chip
  // enters as the 16x84's does), and the entry itself: program/verify mode
  // at address 0, whatever the lines held before.
  virtual Entry entry() const = 0;
  virtual bool enter(Link& link) const { return link.enter_program_mode(entry()); }

  // In program mode at address 0, before anything is erased: reads the
  // cells the chip holds from the factory that the erase would destroy and
  // puts them into `image` (the file's), which the passes then write and
  // verify as any other word. False refuses the job (`events.refused` says
  // why) or the link stopped: nothing is erased then.
  virtual bool keep_factory_cells(Link& /*link*/, const ChipRow& /*row*/, memory_image& /*image*/,
                                  JobEvents& /*events*/) const {
    return true;
  }
  // From where keep_factory_cells left the chip: every area erased,
  // protection lifted.
  virtual bool erase(Link& link, const ChipRow& row) const = 0;
  // Right after the erase, before any other word: the factory cells that
  // keep_factory_cells put into `image` and the erase took, written back
  // (events.calibration_restored() once they are on the chip). Also the
  // run's way out of a job cut short between the erase and there, from
  // whatever state the chip is in then. A family whose erase takes none has
  // nothing to do.
  virtual bool restore_factory_cells(Link& /*link*/, const ChipRow& /*row*/,
                                     const memory_image& /*image*/, JobEvents& /*events*/) const {
    return true;
  }
  // From where the step before left the chip: the area's first `count`
  // words programmed from `words`, as the family loads its latches and
  // starts and ends its cycles. Tells `events` how far it has got.
  virtual bool program_area(Link& link, const ChipRow& row, Area area, const uint16_t* words,
                            int count, JobEvents& events) const = 0;
  // From a fresh mode entry: the area's first `count` words into `words`.
  virtual bool read_area(Link& link, const ChipRow& row, Area area, uint16_t* words,
                         int count) const = 0;
  // The read job's pass, in program mode just entered at address 0: every
  // area of the chip into `image`.
  virtual bool read_chip(Link& link, const ChipRow& row, memory_image& image) const = 0;
  // The bits a verify compares of the word at `address` in `area`.
  virtual uint16_t verify_mask(const ChipRow& row, Area area, uint32_t address) const = 0;
  // The words keep_factory_cells would keep from the chip, as the user's
  // choice stands (checked before the chip was powered).
  virtual std::vector<KeptWord> kept_words(const ChipRow& /*row*/) const { return {}; }

  // The environment variables the family reads (FERNWICK_OSCCAL), checked
  // before the chip is powered: false, with `error` the console's line
  // ("Error: ...!\n", without the alert), for a value it does not take.
  virtual std::span<const std::string_view> variables() const { return {}; }
  virtual bool check_variables(std::string& /*error*/) const { return true; }
};

// The module of a family.
const Family& family_of(FamilyId id);
inline const Family& family_of(const ChipRow& row) {
  return family_of(row.family);
}

// Every family's check_variables, in the table's order; false at the first
// that fails where no other family that reads the same variables takes
// the value.
bool check_family_variables(std::string& error);

// A variable that some family reads, set (not empty), that `family` does not
// read; empty when there is none. A job on a chip of `family` refuses it
// rather than leave the user thinking it was acted on.
std::string_view variable_not_read(const Family& family);

// The rows whose family reads `variable`.
std::vector<const ChipRow*> rows_reading(std::string_view variable);

}  // namespace fernwick

// The run's report of a job (device/job_events.h): the job's texts on the
// console as the events come (the phases, a line for each location that
// failed its verify, each pass's closing "Done." over its "Verifying...",
// the protection warning of the read job, a family's refusal), a family's
// notes on standard error; while a pass programs, a count after its text on
// a terminal, at most four times a second; at the end of a write job whose
// verify found differences, a summary for standard error: the count per
// area, the first few locations with what was written and what was read,
// and, when the chip gave back the same blank or zero word everywhere, the
// question whether a chip is in the socket at all; and whether the erase
// began, for a job cut short. A family's warnings and errors on standard
// error begin with the alert (BEL), as the tool's all do; its notes do not.
// A factory calibration read before the erase, whatever the family, is
// said on standard error in one form ("calibration 0x3480, bandgap 2:
// kept", "calibration 0x2009 = 0x2C5A: kept") and added to the user's
// calibration record (control/calibration_record.h); a refusal of a chip
// whose calibration is lost shows the last one recorded for that chip kind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/job_events.h"

namespace fernwick {

class RunReport : public JobEvents {
 public:
  static constexpr uint64_t PROGRESS_EVERY_NS = 250'000'000;
  static constexpr size_t LISTED = 8;  // locations named in the summary

  // The verify job's texts for its passes: "Verifying PIC program memory... "
  // and "Done.\n" in place of the write job's "Verifying..." and the
  // backspaces over it.
  void verify_job() { verify_job_ = true; }
  // Called as the erase begins, before its text: the run's lines for
  // standard error about what is about to be written.
  void before_erase(std::function<void()> lines) { before_erase_ = std::move(lines); }

  void reading() override;
  void read_done(bool program_protected, bool data_protected) override;
  void erasing() override;
  void erased() override;
  void writing(Area area) override;
  void verifying(Area area) override;
  void checked(const Checked& c) override;
  void verified(Area area) override;
  void progress(unsigned done, unsigned total) override;
  void note(const std::string& line) override;
  void refused(const std::string& text) override;
  void calibration(const FactoryCalibration& c) override;
  void calibration_restored() override;

  // The factory calibration the erase has taken and the family has not
  // written back yet: what a job cut short now must give back.
  const FactoryCalibration* calibration_at_risk() const {
    return at_risk_ ? &calibration_ : nullptr;
  }

  // The job began to erase the chip: a job cut short from here on leaves
  // it partly written.
  bool chip_changed() const { return erased_; }

  // The summary's lines, each with its line feed; empty when nothing differed.
  std::string summary() const;

  // Tests: the progress as it would be shown, with the clock given.
  std::string progress_text(unsigned done, unsigned total, uint64_t now_ns);

 private:
  struct Tally {
    unsigned checked = 0;
    unsigned differ = 0;
  };
  std::vector<Checked> listed_;
  Tally program_, data_, config_;
  unsigned all_blank_ = 0, all_zero_ = 0, read_ = 0;
  uint64_t shown_ns_ = 0;  // when the progress was last shown, or its pass began
  bool printed_ = false;   // the verify that runs has printed an error line
  bool erased_ = false;    // the erase has begun
  bool verify_job_ = false;
  std::function<void()> before_erase_;
  FactoryCalibration calibration_;
  bool have_calibration_ = false;
  bool at_risk_ = false;
};

}  // namespace fernwick

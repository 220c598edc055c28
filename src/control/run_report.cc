#include "control/run_report.h"

#include <cstdio>
#include <optional>

#include "control/calibration_record.h"
#include "image/memory_image.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace fernwick {

namespace {

std::string value(Area area, uint16_t word) {
  char text[8];
  std::snprintf(text, sizeof text, area == Area::kData ? "%02Xh" : "%04Xh", word);
  return text;
}

std::string tally(unsigned differ, unsigned checked, const char* what) {
  return std::to_string(differ) + " of " + std::to_string(checked) + " " + what;
}

// Twelve backspaces back over "Verifying...", then "Done." and blanks (or
// tabs) that cover the rest of it.
constexpr char BACK[] = "\b\b\b\b\b\b\b\b\b\b\b\b";

}  // namespace

void RunReport::reading() {
  console_write("\nReading PIC memory... ");
}

void RunReport::read_done(bool program_protected, bool data_protected) {
  console_write("Done.\n\n");
  if (program_protected && data_protected) {
    console_printf("%cWarning: Program & Data are protected!\n\n", BEL);
  } else if (data_protected) {
    console_printf("%cWarning: Data is protected!\n\n", BEL);
  } else if (program_protected) {
    console_printf("%cWarning: Program is protected!\n\n", BEL);
  }
}

void RunReport::erasing() {
  if (before_erase_) before_erase_();
  erased_ = true;
  at_risk_ = have_calibration_ && calibration_.erased && calibration_.restore_word >= 0;
  console_write("Erasing PIC memory... ");
}

void RunReport::erased() {
  console_write("Done.\n");
}

void RunReport::writing(Area area) {
  switch (area) {
    case Area::kProgram:
      console_write("Writing PIC program memory... ");
      break;
    case Area::kData:
      console_write("Writing PIC data memory... ");
      break;
    case Area::kConfig:
      console_write("Writing PIC configuration memory... ");
      break;
  }
}

void RunReport::verifying(Area area) {
  printed_ = false;
  if (!verify_job_) {
    console_write("Verifying...");
    return;
  }
  switch (area) {
    case Area::kProgram:
      console_write("Verifying PIC program memory... ");
      break;
    case Area::kData:
      console_write("Verifying PIC data memory... ");
      break;
    case Area::kConfig:
      console_write("Verifying PIC configuration memory... ");
      break;
  }
}

// The pass's closing text: back over "Verifying..." to "Done." and what
// covers the rest of it. An error line begins with a line feed and ends
// without one, so on a terminal the backspaces would overwrite the end of
// the last error line and its value; there the text then takes a line of
// its own instead. Through a pipe the bytes are always the same.
void RunReport::verified(Area area) {
  if (verify_job_) {
    console_write(area == Area::kConfig ? "Done.\n\n" : "Done.\n");
    return;
  }
  const char* rest = area == Area::kProgram ? "       \n"
                     : area == Area::kData  ? "\t\t\t \n"
                                            : "\t\t\t \n\n";
  if (printed_ && console_is_terminal()) {
    console_write(std::string("\nDone.") + rest);
  } else {
    console_write(std::string(BACK) + "Done." + rest);
  }
}

void RunReport::note(const std::string& line) {
  const bool alert = line.rfind("Warning:", 0) == 0 || line.rfind("Error:", 0) == 0;
  std::fprintf(stderr, "%s%s\n", alert ? "\a" : "", line.c_str());
}

void RunReport::refused(const std::string& text) {
  console_write(text);
  // A calibration lost already: the last one recorded for the kind of chip
  // may be this chip's.
  if (!have_calibration_ || calibration_.state != FactoryCalibration::kLost) return;
  if (const std::optional<CalibrationRecord> last = last_calibration(calibration_.chip)) {
    const std::string setting = calibration_setting(last->values);
    const std::string given = setting.empty() ? "" : " (" + setting + ")";
    std::fprintf(stderr,
                 "The last calibration recorded for a PIC%s, on %s: %s%s, if it was this "
                 "chip's.\n",
                 calibration_.chip, last->date.c_str(), calibration_text(last->values).c_str(),
                 given.c_str());
  }
}

void RunReport::calibration(const FactoryCalibration& c) {
  calibration_ = c;
  have_calibration_ = true;
  const CalibrationValues values = {c.word, c.bandgap, c.words};
  switch (c.state) {
    case FactoryCalibration::kKept:
      std::fprintf(stderr, "%s: kept\n", calibration_text(values).c_str());
      break;
    case FactoryCalibration::kReplaced:
      std::fprintf(stderr, "%s: replaced as FERNWICK_OSCCAL says\n",
                   calibration_text(values).c_str());
      break;
    case FactoryCalibration::kLost:
      std::fprintf(stderr, "%s: lost already\n", calibration_text(values).c_str());
      break;
    case FactoryCalibration::kUnreadable:
      // A protected chip's word reads 0; its bandgap bits read as they are.
      if (c.bandgap >= 0)
        std::fprintf(stderr, "calibration unreadable (code protected), bandgap %d\n", c.bandgap);
      return;
  }
  // In the record before anything is erased, however the run ends.
  if (std::string error; !record_calibration(c.chip, values, error)) {
    std::fprintf(stderr, "Note: the calibration record could not be written (%s).\n",
                 error.c_str());
  }
}

void RunReport::calibration_restored() {
  at_risk_ = false;
}

void RunReport::checked(const Checked& c) {
  if (c.differs) {
    console_printf("\n%cError! Word at address %Xh bad (%*Xh).", BEL, c.address,
                   c.area == Area::kData ? 2 : 4, c.read_whole);
    printed_ = true;
  }
  Tally& area = c.area == Area::kData ? data_ : c.area == Area::kConfig ? config_ : program_;
  ++area.checked;
  ++read_;
  const uint16_t blank = c.area == Area::kData ? 0x00FF : BLANK_WORD;
  const uint16_t read = c.under ? c.read_whole : c.read;
  if (read == blank) ++all_blank_;
  if (read == 0) ++all_zero_;
  if (!c.differs) return;
  ++area.differ;
  if (listed_.size() < LISTED) listed_.push_back(c);
}

std::string RunReport::progress_text(unsigned done, unsigned total, uint64_t now_ns) {
  // A pass begins: its first count waits its turn too.
  if (done <= 1) {
    shown_ns_ = now_ns;
    return "";
  }
  if (done >= total || now_ns - shown_ns_ < PROGRESS_EVERY_NS) return "";
  shown_ns_ = now_ns;
  return std::to_string(done) + "/" + std::to_string(total);
}

void RunReport::progress(unsigned done, unsigned total) {
  if (!console_is_terminal()) return;
  const std::string text = progress_text(done, total, monotonic_ns());
  if (!text.empty()) console_status(text);
}

std::string RunReport::summary() const {
  const unsigned differ = program_.differ + data_.differ + config_.differ;
  if (differ == 0) return "";
  std::string out = "Verify: " + tally(program_.differ, program_.checked, "program words") + ", " +
                    tally(data_.differ, data_.checked, "data bytes") + " and " +
                    tally(config_.differ, config_.checked, "configuration words") +
                    " differ from the file.\n";
  for (const Checked& c : listed_) {
    char address[8];
    std::snprintf(address, sizeof address, "%04Xh", c.address);
    // A word compared under some of its bits shows as read, with those bits.
    const std::string read =
        c.under ? value(c.area, c.read_whole) + " (under " + value(c.area, c.under) + ")"
                : value(c.area, c.read);
    out += "  " + std::string(address) + ": written " + value(c.area, c.wrote) + ", read " + read +
           (c.counts ? "" : " (a reserved word: not a failure)") + "\n";
  }
  if (differ > listed_.size()) {
    out += "  and " + std::to_string(differ - listed_.size()) + " more.\n";
  }
  if (read_ > 0 && (all_blank_ == read_ || all_zero_ == read_)) {
    out += all_blank_ == read_
               ? "Every location read back blank (3FFFh, data FFh): is a chip in the socket, the "
                 "right way round, and is the programmer powered?\n"
               : "Every location read back 0000h: is a chip in the socket, and is the programmer "
                 "powered? (An input line stuck low reads so too.)\n";
  }
  return out;
}

}  // namespace fernwick

#include "control/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "control/calibration_record.h"
#include "control/chip_choice.h"
#include "control/command_line.h"
#include "control/file_lines.h"
#include "control/release.h"
#include "control/run_report.h"
#include "device/read_device.h"
#include "device/verify_device.h"
#include "device/write_device.h"
#include "families/family.h"
#include "hexfile/hex_format.h"
#include "hexfile/hex_reader.h"
#include "hexfile/hex_writer.h"
#include "image/memory_image.h"
#include "link/link.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/printable.h"
#include "platform/shutdown.h"
#include "platform/signals.h"
#include "ports/factory.h"
#include "ports/mclr_guard.h"
#include "ports/signal_hook.h"

namespace fernwick {

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_HELP = 1;
constexpr int EXIT_FAILED = 2;

void print_help() {
  console_write("This program is intended for use with programmer ");
  console_write("for 16x8x PIC family.\n\n");
  console_write("Run \"fernwick /<port> -<option> <file>\", where:\n");
  console_write("<port>   is 1 for LPT1, 2 for LPT2, 3 for LPT3, 4 for LPT4;\n");
  console_write("<option> is r for reading PIC memory, w for writing;\n");
  console_write("<file>   is Intel hex-format file with program, data & configuration.\n\n");
  console_write("WARNING: Pull PIC in & out only when appropriate message will appear!\n");
  console_write("         Don't touch PIC when LED indicator is on!\n");
}

// Every word of the chip's areas blank, as an erased chip or an empty
// socket reads (an EEPROM byte in its low 8 bits).
bool only_blank(const memory_image& image, const AddressMap& map) {
  const auto blank = [](const uint16_t* words, const AreaPlace& place) {
    for (int i = 0; i < place.words; ++i)
      if ((words[i] & place.mask) != place.blank) return false;
    return true;
  };
  return blank(image.program_memory, map.program) && blank(image.config_memory, map.config) &&
         blank(image.data_memory, map.data);
}

// The read job looks at a chip that showed no ID a second time, VDD and VPP
// together, only where no chip could be meant that such a look might harm:
// never for a chip the user names (FERNWICK_CHIP), a 16F1xxx among them,
// nor where the run enters in low voltage (FERNWICK_CHIP=LVP), the 16F1xxx
// taking no VPP.
bool may_look_again(const ChipNamed& named) {
  return named.row == nullptr && !named.low_voltage();
}

// After the help and the usage message, on standard error: the way from the
// command line to the port settings of the other kinds of programmer.
constexpr char SETTINGS_POINTER[] =
    "-v compares a chip with a file (fernwick /1 -v prog.hex). A USB chip, GPIO lines or the "
    "simulated programmer take the place of a port through FERNWICK_LPT1 (ftdi:, gpio:CHIP,PINS "
    "or sim:FILE): see man fernwick.";
constexpr char USAGE_POINTER[] =
    "See fernwick -h for the command line and man fernwick for the rest; a USB chip, GPIO lines "
    "or the simulated programmer are set in FERNWICK_LPT1 (ftdi:, gpio:CHIP,PINS or sim:FILE).";

// One line on standard error, after a message on standard output that it
// explains.
void error_line(const std::string& text) {
  if (!text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
}

// After a hex-file error: a file that is no INHX8M file at all is named for
// what it is. Only a regular file can be read again from its start.
void name_foreign_file(int fd, const std::string& path) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string head(64 * 1024, '\0');
  const ssize_t n = pread(fd, head.data(), head.size(), 0);
  if (n < 0) return;
  head.resize(static_cast<size_t>(n));
  error_line(foreign_file_line(look_at_file(head), printable(path)));
}

bool is_folder(FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

// The map with its configuration area reaching over the calibration cells
// beyond it (the 16F1xxx's 0x8009 on), so that a file's words there are
// placed, to be left out, rather than taken as a file that does not fit.
AddressMap with_calibration(const AddressMap& map) {
  AddressMap placing = map;
  for (const ConfigCell& cell : map.cells) {
    if (cell.role == CellRole::kCalibration && cell.address >= map.config.device_end())
      placing.config.words = static_cast<int>(cell.address - map.config.device_base + 1);
  }
  return placing;
}

// The calibration words are the factory's, and never written: a file's words
// there are blanked again, with one line on standard error.
void leave_out_calibration(const AddressMap& map, memory_image& image, const std::string& file) {
  std::string where;
  for (const ConfigCell& cell : map.cells) {
    if (cell.role != CellRole::kCalibration || cell.address < map.config.device_end()) continue;
    uint16_t& word = image.config_memory[cell.address - map.config.device_base];
    if ((word & 0x3FFF) == BLANK_WORD) continue;
    char text[16];
    std::snprintf(text, sizeof text, "%s0x%04X", where.empty() ? "" : ", ",
                  static_cast<unsigned>(cell.address));
    where += text;
    word = BLANK_WORD;
  }
  if (!where.empty())
    std::fprintf(stderr,
                 "Note: %s sets the chip's calibration (%s), which the tool never writes; left "
                 "out.\n",
                 printable(file).c_str(), where.c_str());
}

// After a port failure whose last release could not be confirmed.
constexpr char STILL_POWERED[] =
    "The PIC may still be powered: unplug the programmer before you pull PIC out.\n";

// One run of the tool and everything it holds.
class Run {
 public:
  [[noreturn]] void start(int argc, char** argv);

  // The one way out.
  [[noreturn]] void shutdown(int status);

 private:
  // The steps of the way out, each taken at most once.
  enum Step : unsigned {
    STEP_RELEASED = 1,
    STEP_PORT_CLOSED = 2,
    STEP_OUTPUT_REMOVED = 4,
    STEP_TERMINAL_RESTORED = 8,
  };
  bool take(Step step) {
    if (steps_done_ & step) return false;
    steps_done_ |= step;
    return true;
  }

  // Acts on a pending break or signal, if there is one: only ever from the
  // run's own steps, with no port call under way.
  void serve_break() {
    if (const int signal_number = take_break()) on_break(signal_number);
  }
  // Console output, then the break that may have kept it from being shown.
  void say(const std::string& text) {
    console_write(text);
    serve_break();
  }
  [[noreturn]] void on_break(int signal_number);
  // The job returned where the link stopped: its break or its port's failure.
  [[noreturn]] void on_stop();
  [[noreturn]] void on_port_failure();
  void give_back_calibration();
  void report_port_failure();
  // On standard error, after a write job cut short once its erase began.
  void note_partly_written();

  void attach_port(std::unique_ptr<Port> port);
  bool release_device();
  bool release_at_end();
  bool open_port_for_insertion();
  bool wait_for_insertion();
  bool insert_chip();
  int read_key_or_break();
  void add_run_file(const FileIdentity& identity) { run_files_.files.push_back(identity); }
  // `look_again`: the read job's second look, VDD and VPP together, where
  // the first finds no chip.
  ChipIdentity probe_chip(const ChipNamed& named, bool look_again = false);
  // After the look at the ID: false, with the reason printed and the chip
  // released, when the run stops there.
  bool chip_may_be_worked(const ChipIdentity& chip, const ChipNamed& named);
  int read_job();
  int write_job();
  int verify_job();
  // The job's input file opened; false after its error.
  bool open_input(std::unique_ptr<FILE, int (*)(FILE*)>& in);
  // The whole file read, before the chip is powered: false after its error,
  // or the empty file's.
  bool read_input(FILE* in, HexRecords& file);
  // The chip found worked on, and the records placed for it: false after a
  // refusal (a variable its family does not read, a file that does not fit)
  // or an error, the chip released. `sets`, for the verify job, receives the
  // words the file sets.
  bool place_input(const HexRecords& file, const ChipIdentity& chip, SetWords* sets);

  int port_index_ = 0;
  std::string file_;
  RunFiles run_files_;
  std::unique_ptr<Port> port_;  // null until opened: guard_, and the port inside it
  MclrGuard* guard_ = nullptr;
  // The chip takes no VPP on MCLR: the guard holds it low from the start.
  bool hold_mclr_low_ = false;
  std::unique_ptr<Link> link_;
  OutputFile out_;  // the read job's
  memory_image image_;
  RunReport report_;              // the write job's
  const ChipRow* row_ = nullptr;  // the chip the write job works on

  bool powered_ = false;       // a job has started work on the chip
  bool reported_ = false;      // the port's failure has been reported
  std::optional<int> status_;  // set by the first shutdown
  unsigned steps_done_ = 0;
};

// The way out, in its fixed order. A break that is still pending is taken
// first: it came before the end and decides it. Each step is marked before
// it runs, so none runs twice.
void Run::shutdown(int status) {
  serve_break();
  disarm_breaks();
  if (!status_) status_ = status;
  // Every way out that powered the chip has released it already; should one
  // not have, it happens here, without the message.
  if (port_ && powered_ && take(STEP_RELEASED) && !port_->release()) {
    report_port_failure();
    console_write(STILL_POWERED);
    status_ = EXIT_FAILED;
  }
  // The trace completed, then the simulated chip saved. A chip file that
  // could not be saved is the job's result lost: no success then.
  if (take(STEP_PORT_CLOSED) && port_ && !port_->close() && *status_ == EXIT_DONE) {
    status_ = EXIT_FAILED;
  }
  if (take(STEP_OUTPUT_REMOVED)) out_.abandon();
  if (take(STEP_TERMINAL_RESTORED)) keyboard_end_session();
  end_process(*status_);
}

void Run::on_break(int signal_number) {
  const bool ctrl_break = signal_number == SIGINT || signal_number == SIGQUIT;
  if (ctrl_break) {
    console_write("\nCtrl+Break pressed. Program aborting...\n\n");
  } else if (signal_number == SIGHUP) {
    console_write("\nHangup. Program aborting...\n\n");
  } else if (signal_number == SIGTERM) {
    console_write("\nTerminated. Program aborting...\n\n");
  } else {
    console_printf("\n%s. Program aborting...\n\n", strsignal(signal_number));
  }
  give_back_calibration();
  const bool released = release_device();
  note_partly_written();
  shutdown(!released ? EXIT_FAILED : ctrl_break ? EXIT_DONE : 128 + signal_number);
}

// A job cut short between the erase and the write-back of the factory
// calibration the erase took: the run writes it back while the port
// answers (after the erase's time, for an erase cut short that may still
// run), and otherwise says what it was and how to give it back.
void Run::give_back_calibration() {
  const FactoryCalibration* at_risk = report_.calibration_at_risk();
  if (!at_risk || !row_ || !port_) return;
  const CalibrationValues values = {static_cast<uint16_t>(at_risk->restore_word),
                                    at_risk->restore_bandgap};
  bool back = false;
  if (port_->failure().empty()) {
    Link link(*port_);
    back = link.wait_ms(row_->waits.erase_ms) &&
           family_of(*row_).restore_factory_cells(link, *row_, image_, report_);
  }
  if (back) {
    error_write(calibration_text(values) + ": written back\n");
  } else {
    error_write("The PIC" + std::string(row_->name) + "'s " + calibration_text(values) +
                " was erased and could not be written back: write the chip again with " +
                calibration_setting(values) + " to give it back.\n");
  }
}

void Run::note_partly_written() {
  if (!report_.chip_changed()) return;
  error_write(
      "The write was stopped after the erase began: the PIC holds a partly written "
      "program and must be written again (fernwick /" +
      std::to_string(port_index_ + 1) + " -w " + printable(file_) + ").\n");
}

void Run::on_stop() {
  if (link_ && link_->stopped() == LinkStop::kFailed) on_port_failure();
  serve_break();
  on_port_failure();  // a link that stopped for no reason the run can see
}

// "stopped answering", once, with the port's reason.
void Run::report_port_failure() {
  if (!reported_) {
    reported_ = true;
    const std::string reason =
        port_ && !port_->failure().empty() ? port_->failure() : "the release was not confirmed";
    console_printf("%cError: LPT%d stopped answering: %s!\n", BEL, port_index_ + 1, reason.c_str());
  }
}

// A port that failed inside a job: no release message, whatever its last
// release gives.
void Run::on_port_failure() {
  disarm_breaks();
  report_port_failure();
  give_back_calibration();
  if (port_ && take(STEP_RELEASED) && !port_->release() && powered_) console_write(STILL_POWERED);
  note_partly_written();
  ignore_terminal_stops(false);
  shutdown(EXIT_FAILED);
}

// Every call of the run reaches the port through its guard, which keeps VPP
// off a chip that takes none once the run knows it has one.
void Run::attach_port(std::unique_ptr<Port> port) {
  auto guard = std::make_unique<MclrGuard>(std::move(port));
  guard_ = guard.get();
  if (hold_mclr_low_) guard_->hold_mclr_low();
  port_ = std::move(guard);
  link_ = std::make_unique<Link>(*port_);
}

// All lines low on the port this run opened, confirmed on the pins, then
// the release message: the one place it is printed. Before the port is
// open there is nothing to release, and nothing is opened for it: the
// message stands alone. A release that cannot be confirmed is the port's
// failure, reported here; false then.
bool Run::release_device() {
  steps_done_ |= STEP_RELEASED;
  if (fernwick::release_device(port_.get())) {
    ignore_terminal_stops(false);
    return true;
  }
  report_port_failure();
  if (powered_) console_write(STILL_POWERED);
  return false;
}

// Released on the normal way out: from here on a break changes nothing.
bool Run::release_at_end() {
  disarm_breaks();
  return release_device();
}

// Opens the port and puts it into the insertion pattern; on failure prints
// the error and its hint. The caller then ends the run.
bool Run::open_port_for_insertion() {
  PortChoice choice = open_port(port_index_, run_files_);
  if (!choice.port) {
    say(choice.message);
    if (!choice.hint.empty()) say(choice.hint + "\n");
    if (choice.file_error != 0) error_line(chip_file_line(choice.file, choice.file_error));
    return false;
  }
  attach_port(std::move(choice.port));
  if (!link_->set_lines(INSERTION_PATTERN)) on_stop();
  return true;
}

// A key; a break that ends the wait is acted on here.
int Run::read_key_or_break() {
  for (;;) {
    const int key = read_key();
    if (key != KEY_BREAK) return key;
    serve_break();
  }
}

// The insertion prompt; false when the input ended before ENTER.
bool Run::wait_for_insertion() {
  say("Pull PIC into the socket. Press ENTER when ready.\n");
  keyboard_begin_session();
  for (;;) {
    const int key = read_key_or_break();
    if (key == KEY_ENTER) return true;
    if (key == KEY_END_OF_INPUT) return false;
  }
}

// The port opened and the chip in its socket; false, with the reason
// printed, when the run ends here instead.
bool Run::insert_chip() {
  serve_break();
  if (!open_port_for_insertion()) return false;
  if (!wait_for_insertion()) {
    say("Operation aborted.\n");
    return false;
  }
  return true;
}

// A look at the chip's ID, which leaves it unpowered in the insertion
// pattern again; entered as the named chip's family enters (the enhanced
// midrange's low-voltage key for FERNWICK_CHIP=LVP), or the 16x84's.
ChipIdentity Run::probe_chip(const ChipNamed& named, bool look_again) {
  const Family& family = named.any_low_voltage ? family_of(FamilyId::kEnhanced)
                         : named.row           ? family_of(*named.row)
                                               : family_of(chip_without_id());
  powered_ = true;
  uint16_t id = 0;
  if (!probe_device_id(*link_, family, id, look_again)) on_stop();
  serve_break();
  powered_ = false;
  return identify_chip(id, named.row);
}

// A chip of the enhanced midrange that the look with VPP found has had
// about 13 V on its MCLR: nothing more reaches it but the release, which
// lets VDD fall with MCLR held. One that the low-voltage key was sent to
// must have answered it with an ID of its family.
bool Run::chip_may_be_worked(const ChipIdentity& chip, const ChipNamed& named) {
  const bool low_voltage_id = chip.by_id && chip.by_id->family == FamilyId::kEnhanced;
  if (!named.low_voltage() && low_voltage_id) {
    guard_->hold_mclr_low();
    print_vpp_on_low_voltage_chip(chip);
  } else if (named.low_voltage() && !low_voltage_id) {
    print_no_low_voltage_answer(chip.id_word);
  } else if (chip.mismatch) {
    print_chip_mismatch(chip);
    release_at_end();
    print_name_check(chip);
    return false;
  } else {
    return true;
  }
  release_at_end();
  return false;
}

int Run::read_job() {
  if (!out_.open(file_)) {
    const int e = errno;
    console_printf("%cError: Cannot open output file!\n", BEL);
    error_line(output_file_line(file_, e));
    return EXIT_FAILED;
  }
  // The file would be mixed with the messages (and written over by them at
  // the stream's own offset).
  for (const auto& [fd, stream] :
       {std::pair{STDOUT_FILENO, "standard output, where the messages go"},
        std::pair{STDERR_FILENO, "standard error, where the errors go"}}) {
    if (out_.same_file_as(fd)) {
      out_.abandon();
      console_printf("%cError: Cannot open output file!\n", BEL);
      error_line("Cannot write " + printable(file_) + ": it is " + stream + ". Name another file.");
      return EXIT_FAILED;
    }
  }
  FileIdentity identity;
  if (out_.identify(identity)) add_run_file(identity);
  ChipNamed named;
  if (!chip_named(named)) return EXIT_FAILED;
  hold_mclr_low_ = named.low_voltage();
  if (!insert_chip()) return EXIT_FAILED;
  ignore_terminal_stops(true);
  const ChipIdentity chip = probe_chip(named, may_look_again(named));
  if (!chip_may_be_worked(chip, named)) return EXIT_FAILED;
  powered_ = true;
  RunReport report;
  if (!read_device(*link_, image_, *chip.row, report)) on_stop();
  serve_break();
  print_chip_found(chip);
  print_configuration(*chip.row, image_);
  print_vpp_hint(chip, link_->has_vpp_line(), "FERNWICK_LPT" + std::to_string(port_index_ + 1));
  print_calibration_read(*chip.row, image_);
  if (!chip.by_id && only_blank(image_, chip.row->map)) {
    error_line(
        "Nothing but blank words (3FFFh) was read: no chip in the socket, a chip that runs its "
        "program instead of entering program mode, or a read line that does not reach the "
        "programmer (a blank PIC16x84 reads so too).");
  }
  TextWriter writer(out_.stream());
  bool written = write_hex_file(writer, image_, chip.row->map);
  if (written && !out_.commit()) {
    print_writing_error();
    error_line("Cannot write " + printable(file_) + ": " + out_.failure() + ".");
    written = false;
  }
  // A break while the file was written failed the writer, its text unshown.
  serve_break();
  return release_at_end() && written ? EXIT_DONE : EXIT_FAILED;
}

bool Run::open_input(std::unique_ptr<FILE, int (*)(FILE*)>& in) {
  in.reset(std::fopen(file_.c_str(), "r"));
  int e = errno;
  if (in && is_folder(in.get())) {
    in.reset();
    e = EISDIR;
  }
  if (!in) {
    console_printf("%cError: Cannot open input file!\n", BEL);
    error_line(input_file_line(file_, e));
    return false;
  }
  FileIdentity identity;
  if (identify_open_file(fileno(in.get()), identity)) add_run_file(identity);
  return true;
}

bool Run::read_input(FILE* in, HexRecords& file) {
  // The whole file is read before the chip is powered: an error in it ends
  // the run with the chip untouched.
  TextReader reader(in);
  file = read_hex_file(reader);
  // A break while the file was read ended it early, its error unshown.
  serve_break();
  if (file.records < 0) {
    name_foreign_file(fileno(in), file_);
    return false;
  }
  if (file.records == 0) {
    console_printf("%cHex-file empty! Nothing to do.\n", BEL);
    return false;
  }
  return true;
}

bool Run::place_input(const HexRecords& file, const ChipIdentity& chip, SetWords* sets) {
  if (const std::string_view variable = variable_not_read(family_of(*chip.row));
      !variable.empty()) {
    print_variable_not_read(variable, *chip.row);
    release_at_end();
    // A chip that gave no ID may be one of those the variable is for.
    if (!chip_known(chip)) print_naming_hint();
    return false;
  }
  // The records placed where this chip keeps its areas: what fits is known
  // only now.
  const AddressMap& map = chip.row->map;
  fill_blank(image_);
  const HexLoad loaded = place_hex_records(file, with_calibration(map), image_);
  leave_out_calibration(map, image_, file_);
  if (loaded.any_outside && chip_known(chip)) {
    print_file_does_not_fit(loaded, *chip.row, map);
    release_at_end();
    print_name_check(chip);
    return false;
  }
  if (loaded.records < 0) {
    print_hex_error(loaded.error);
    release_at_end();
    print_name_check(chip);
    return false;
  }
  if (loaded.outside > 0) {
    const bool one = loaded.outside == 1;
    std::fprintf(
        stderr, "%cWarning: %lu record%s of %s lie%s outside the chip's memory and %s not %s.\n",
        BEL, static_cast<unsigned long>(loaded.outside), one ? "" : "s", printable(file_).c_str(),
        one ? "s" : "", one ? "is" : "are", sets ? "compared" : "written");
  }
  if (sets) {
    // A word the file sets holds the same over a blank image and over one
    // of zeros; one it leaves alone holds each image's own.
    memory_image zeros;
    std::fill(std::begin(zeros.program_memory), std::end(zeros.program_memory), 0);
    std::fill(std::begin(zeros.config_memory), std::end(zeros.config_memory), 0);
    std::fill(std::begin(zeros.data_memory), std::end(zeros.data_memory), 0);
    // (The calibration words beyond the area, left out, are none of them.)
    place_hex_records(file, with_calibration(map), zeros);
    for (const auto& [area, blank, zero] :
         {std::tuple{Area::kProgram, image_.program_memory, zeros.program_memory},
          std::tuple{Area::kData, image_.data_memory, zeros.data_memory},
          std::tuple{Area::kConfig, image_.config_memory, zeros.config_memory}}) {
      std::vector<bool>& set = sets->of(area);
      set.assign(static_cast<size_t>(map.place(area).words), false);
      for (size_t i = 0; i < set.size(); ++i) set[i] = blank[i] == zero[i];
    }
  }
  return true;
}

int Run::write_job() {
  std::unique_ptr<FILE, int (*)(FILE*)> in(nullptr, std::fclose);
  if (!open_input(in)) return EXIT_FAILED;
  ChipNamed named;
  if (!chip_named(named)) return EXIT_FAILED;
  hold_mclr_low_ = named.low_voltage();
  // A family's variables are checked before the chip is powered: against the
  // named chip's family where it reads them, else against every family that
  // does (the chip's own checks them again once identified).
  if (std::string error; named.row && variable_not_read(family_of(*named.row)).empty()
                             ? !family_of(*named.row).check_variables(error)
                             : !check_family_variables(error)) {
    console_printf("%c%s", BEL, error.c_str());
    return EXIT_FAILED;
  }
  if (!insert_chip()) return EXIT_FAILED;
  say("All PIC data will be lost. Continue (Y/N)?\n\n");
  const int answer = read_key_or_break();
  if (answer != 'y' && answer != 'Y') {
    say("Operation aborted.\n");
    return EXIT_FAILED;
  }
  HexRecords file;
  if (!read_input(in.get(), file)) return EXIT_FAILED;
  // From here the chip is about to be powered: a stop would leave VPP on it.
  ignore_terminal_stops(true);
  const ChipIdentity chip = probe_chip(named);
  if (!chip_may_be_worked(chip, named)) return EXIT_FAILED;
  print_chip_found(chip);
  print_vpp_hint(chip, link_->has_vpp_line(), "FERNWICK_LPT" + std::to_string(port_index_ + 1));
  if (!place_input(file, chip, nullptr)) return EXIT_FAILED;
  // A read that saw no chip looks like a backup: written, it leaves the chip
  // blank.
  if (only_blank(image_, chip.row->map)) {
    error_line(std::string(1, BEL) + "Warning: " + printable(file_) +
               " holds only blank words (3FFFh): the chip will be left erased. A read of an empty "
               "socket gives such a file.");
  }
  // What is about to be written, the words the family keeps from the chip
  // among it, as the erase begins.
  const ChipRow& row = *chip.row;
  report_.before_erase([this, &row] {
    print_configuration(row, image_);
    warn_if_it_runs(row, image_, link_->has_vpp_line());
  });
  powered_ = true;
  row_ = chip.row;
  const bool verified = write_device(*link_, image_, row, report_);
  if (link_->stopped() != LinkStop::kNone) on_stop();
  serve_break();
  const bool released = release_at_end();
  std::fputs(report_.summary().c_str(), stderr);
  if (!verified && !chip_known(chip)) print_naming_hint();
  if (!verified) print_name_check(chip);
  return released && verified ? EXIT_DONE : EXIT_FAILED;
}

int Run::verify_job() {
  std::unique_ptr<FILE, int (*)(FILE*)> in(nullptr, std::fclose);
  if (!open_input(in)) return EXIT_FAILED;
  ChipNamed named;
  if (!chip_named(named)) return EXIT_FAILED;
  hold_mclr_low_ = named.low_voltage();
  if (std::string error; !check_family_variables(error)) {
    console_printf("%c%s", BEL, error.c_str());
    return EXIT_FAILED;
  }
  if (!insert_chip()) return EXIT_FAILED;
  HexRecords file;
  if (!read_input(in.get(), file)) return EXIT_FAILED;
  ignore_terminal_stops(true);
  const ChipIdentity chip = probe_chip(named);
  if (!chip_may_be_worked(chip, named)) return EXIT_FAILED;
  print_chip_found(chip);
  print_vpp_hint(chip, link_->has_vpp_line(), "FERNWICK_LPT" + std::to_string(port_index_ + 1));
  SetWords sets;
  if (!place_input(file, chip, &sets)) return EXIT_FAILED;
  powered_ = true;
  report_.verify_job();
  memory_image back;
  fill_blank(back);
  const bool verified =
      verify_device(*link_, image_, sets, *chip.row, family_of(*chip.row), back, report_);
  if (link_->stopped() != LinkStop::kNone) on_stop();
  serve_break();
  print_configuration(*chip.row, back);
  const bool released = release_at_end();
  std::fputs(report_.summary().c_str(), stderr);
  if (!verified && !chip_known(chip)) print_naming_hint();
  if (!verified) print_name_check(chip);
  return released && verified ? EXIT_DONE : EXIT_FAILED;
}

void Run::start(int argc, char** argv) {
  install_signal_handlers();
  raise_start_signals();
  ensure_standard_streams();

  say("\nBrackenfold v1.0\n\n");
  const CommandLine cl = parse_command_line(argc - 1, argv + 1);
  port_index_ = cl.port_index;
  file_ = cl.file;
  switch (cl.job) {
    case Job::kHelp:
      print_help();
      serve_break();
      error_line(SETTINGS_POINTER);
      shutdown(EXIT_HELP);
    case Job::kUsage:
      say("Incorrect usage. Run FERNWICK -h for help.\n");
      error_line(USAGE_POINTER);
      shutdown(EXIT_FAILED);
    case Job::kRead:
      shutdown(read_job());
    case Job::kWrite:
      shutdown(write_job());
    case Job::kVerify:
      shutdown(verify_job());
  }
  shutdown(EXIT_FAILED);
}

}  // namespace

int run(int argc, char** argv) {
  // Lives until the process ends: the way out never returns here.
  Run the_run;
  the_run.start(argc, argv);
}

}  // namespace fernwick

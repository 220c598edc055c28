#include "ports/sim/sim_port.h"

#include <cstdio>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/printable.h"
#include "platform/signals.h"
#include "ports/options.h"
#include "ports/sim/chip.h"
#include "ports/sim/chip_file.h"

namespace fernwick {

namespace {

constexpr uint64_t NS_PER_US = 1000;
constexpr uint64_t NS_PER_MS = 1000000;
constexpr unsigned MAX_TPROG_MS = 60000;

struct SimOptions {
  std::string path;
  bool realtime = false;
  ChipConfig chip;
};

// A device word address of a real cell of the chip: program, configuration
// or data.
bool is_cell_address(uint32_t a, const AddressMap& map) {
  return map.program.holds_device(a) || map.config.holds_device(a) || map.data.holds_device(a);
}

std::string cell_ranges(const AddressMap& map) {
  char text[96];
  std::snprintf(text, sizeof text, "a word address in hexadecimal, %X-%X, %X-%X or %X-%X",
                map.program.device_base, map.program.device_end() - 1, map.config.device_base,
                map.config.device_end() - 1, map.data.device_base, map.data.device_end() - 1);
  return text;
}

// A chip of `row` leaves the factory with a calibration (`bandgap`: with
// bandgap bits among it).
bool calibrated(const ChipRow& row, bool bandgap = false) {
  ChipConfig config;
  config.row = &row;
  const Chip chip(config);
  return bandgap ? chip.factory_bandgap() : chip.factory_calibrated();
}

// The chips that do, for a message.
std::string calibrated_chips(bool bandgap) {
  std::string names;
  std::vector<const char*> rows;
  for (const ChipRow& row : chip_table())
    if (calibrated(row, bandgap)) rows.push_back(row.name);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) names += i + 1 == rows.size() ? " or " : ", ";
    names += rows[i];
  }
  return names;
}

// The chip file, then the chip's options.
bool take_options(PortSetting& setting, SimOptions& options, PortOpenError& error) {
  options.path = setting.path();
  std::optional<std::string> chip, id, osccal;
  std::optional<uint64_t> bandgap;
  std::optional<uint64_t> tprog;
  std::string& reason = error.reason;
  if (!setting.take_flag("absent", options.chip.absent, reason) ||
      !setting.take_flag("realtime", options.realtime, reason) ||
      !setting.take_flag("vpp", options.chip.vpp_line, reason)) {
    return false;
  }
  const std::vector<std::string> bad = setting.take_values("bad", "bad=ADDR");
  if (!setting.take_value("chip", "chip=NAME", chip, reason) ||
      !setting.take_value("id", "id=HEX", id, reason) ||
      !setting.take_decimal("tprog", "tprog=MS", "milliseconds", 1, MAX_TPROG_MS, tprog, reason) ||
      !setting.take_value("osccal", "osccal=HEX", osccal, reason) ||
      !setting.take_decimal("bandgap", "bandgap=N", "BG1:BG0", 0, 3, bandgap, reason) ||
      !setting.nothing_left(reason, error.hint)) {
    return false;
  }
  if (options.path.empty()) {
    reason = "no chip file given";
    return false;
  }
  if (chip) {
    options.chip.row = chip_by_name(*chip);
    if (!options.chip.row) {
      reason = invalid_value("chip", *chip, "one of " + chip_names());
      return false;
    }
  }
  const ChipRow& row = options.chip.row ? *options.chip.row : chip_without_id();
  for (const std::string& address : bad) {
    uint64_t number = 0;
    if (!read_hex(address, 0xFFFF, number) ||
        !is_cell_address(static_cast<uint32_t>(number), row.map)) {
      reason = invalid_value("bad", address, cell_ranges(row.map));
      return false;
    }
    options.chip.bad.push_back(static_cast<uint16_t>(number));
  }
  if (id) {
    uint64_t number = 0;
    if (!read_hex(*id, 0x3FFF, number)) {
      reason = invalid_value("id", *id, "hexadecimal, 0 to 3FFF");
      return false;
    }
    options.chip.device_id = static_cast<uint16_t>(number);
    options.chip.has_device_id = true;
  }
  // A new chip's factory calibration: only a chip that has one takes it.
  if ((osccal && !calibrated(row)) || (bandgap && !calibrated(row, true))) {
    const bool word = osccal && !calibrated(row);
    reason = std::string(word ? "osccal" : "bandgap") + "= is for a chip with a factory " +
             (word ? "calibration" : "bandgap calibration") + " (chip=" + calibrated_chips(!word) +
             ")";
    return false;
  }
  if (osccal) {
    uint64_t number = 0;
    if (!read_hex(*osccal, 0x3FFF, number)) {
      reason = invalid_value("osccal", *osccal, "hexadecimal, 0 to 3FFF");
      return false;
    }
    options.chip.osccal = static_cast<uint16_t>(number);
  }
  if (bandgap) options.chip.bandgap = static_cast<uint16_t>(*bandgap);
  if (tprog) options.chip.tprog_ms = static_cast<unsigned>(*tprog);
  return true;
}

class SimPort : public Port {
 public:
  SimPort(const SimOptions& options)
      : chip_(options.chip), realtime_(options.realtime), path_(options.path) {
    if (realtime_) {
      start_ns_ = monotonic_ns();
      chip_.follow_clock([this] { return monotonic_ns() - start_ns_; });
    }
  }
  ~SimPort() override { close(); }
  SimPort(const SimPort&) = delete;
  SimPort& operator=(const SimPort&) = delete;

  // Takes custody of the chip file and loads the chip from it.
  bool open(const RunFiles& run_files, PortOpenError& error) {
    // A new chip file is a new chip, as the model makes one.
    memory_image image = chip_.contents();
    if (!file_.open(path_, chip_.file_map(), run_files, image, error.reason)) {
      if (file_.open_error() != 0) {
        error.file = path_;
        error.file_error = file_.open_error();
      }
      return false;
    }
    chip_.load(image);
    opened_ = true;
    if (chip_.damaged()) say_damaged("is marked damaged: it has had");
    return true;
  }

  void set_lines(uint8_t pattern) override {
    tick();
    chip_.set_lines(pattern);
    keep();
  }
  uint8_t read_status() override {
    tick();
    keep();
    return chip_.read_status();
  }
  bool wait_ms(unsigned ms) override;
  bool release() override {
    if (const uint8_t drop = vpp_drop_before(chip_.lines(), 0x00)) set_lines(drop);
    set_lines(0x00);
    return true;
  }
  bool has_vpp_line() const override { return chip_.config().vpp_line; }
  uint64_t now_ns() override {
    if (realtime_) sync();
    keep();
    return chip_.now_ns();
  }
  bool close() override;
  std::vector<KeptFile> kept_files() const override { return {{path_, "the chip file"}}; }
  const Chip& chip() const { return chip_; }

 private:
  // Each port call costs 1 us of virtual time. In real time the chip follows
  // the monotonic clock: it reads the clock itself when a programming cycle
  // begins, and while one runs each port call tells it the time; otherwise a
  // port call reads no clock and stays cheap.
  void tick() {
    if (realtime_) {
      if (chip_.busy()) sync();
    } else {
      chip_.advance_ns(NS_PER_US);
    }
  }
  void sync() {
    const uint64_t now = monotonic_ns() - start_ns_;
    if (now > chip_.now_ns()) chip_.advance_ns(now - chip_.now_ns());
  }
  // A cycle that completed and changed the chip (an erase, a word) is in
  // the chip file at once, as it is in a real chip whatever becomes of the
  // run; only the save at the end waits for the disk. A cycle cut off
  // changed nothing.
  void keep() {
    if (chip_.changes() == kept_changes_ || !opened_ || closed_) return;
    kept_changes_ = chip_.changes();
    file_.checkpoint(chip_.contents());
  }

  // A chip that takes no VPP on its MCLR and got it.
  void say_damaged(const char* what) const {
    std::fprintf(stderr,
                 "Simulator: the PIC%s in %s %s about 13 V on its MCLR, which takes at most "
                 "about 9 V.\n",
                 chip_.row().name, printable(path_).c_str(), what);
  }

  Chip chip_;
  bool realtime_;
  uint64_t start_ns_ = 0;
  std::string path_;  // the chip file, as given
  ChipFile file_;
  bool opened_ = false;
  bool closed_ = false;
  uint64_t kept_changes_ = 0;  // chip_.changes() at the last checkpoint
};

bool SimPort::wait_ms(unsigned ms) {
  if (realtime_) {
    const bool whole = wait_ms_realtime(ms);
    sync();
    keep();
    return whole;
  }
  for (unsigned i = 0; i < ms; ++i) {
    if (break_pending()) return false;
    chip_.advance_ns(NS_PER_MS);
    keep();
  }
  return true;
}

bool SimPort::close() {
  if (closed_) return true;
  closed_ = true;
  if (!opened_) return true;  // never opened: nothing to save
  std::string error;
  bool saved = true;
  if (chip_.damaged_in_run()) say_damaged("has had");
  if (chip_.was_powered()) {
    saved = file_.save(chip_.contents(), error);
    if (!saved) {
      std::fprintf(stderr, "%cError: Cannot save the chip file (%s): %s!\n", BEL,
                   printable(path_).c_str(), error.c_str());
    }
  }
  file_.close();
  return saved;
}

}  // namespace

const Chip* sim_chip(const Port& port) {
  const auto* sim = dynamic_cast<const SimPort*>(&port);
  return sim ? &sim->chip() : nullptr;
}

std::unique_ptr<Port> open_sim_port(PortSetting& setting, const RunFiles& run_files,
                                    PortOpenError& error) {
  error = {};
  SimOptions options;
  if (!take_options(setting, options, error)) return nullptr;
  auto port = std::make_unique<SimPort>(options);
  if (!port->open(run_files, error)) return nullptr;
  return port;
}

}  // namespace fernwick

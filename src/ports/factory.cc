#include "ports/factory.h"

#include <cstdlib>
#include <string_view>

#include "platform/console.h"
#include "ports/ftdi/ftdi_port.h"
#include "ports/gpio/gpio_port.h"
#include "ports/ppdev/ppdev_port.h"
#include "ports/signal_hook.h"
#include "ports/sim/sim_port.h"
#include "ports/trace/trace_port.h"

namespace fernwick {

std::string port_setting(int port_index) {
  const std::string name = "FERNWICK_LPT" + std::to_string(port_index + 1);
  const char* value = std::getenv(name.c_str());
  if (value && *value) return value;
  return "/dev/parport" + std::to_string(port_index);
}

namespace {

constexpr std::string_view kSim = "sim:";

// The files of the run the trace may not be: the job's hex file (the read
// job's output is its hex file too), the simulator's chip file and the lock
// it keeps for a chip file that does not exist yet. Looked up again after
// the backend has opened, as these may exist only then.
std::vector<OwnFile> own_files(const RunFiles& run_files, const std::string& setting) {
  std::vector<OwnFile> own;
  for (const FileIdentity& f : run_files.files) {
    own.push_back({f, "the trace file is the job's hex file"});
  }
  if (setting.compare(0, kSim.size(), kSim) == 0) {
    FileIdentity chip;
    const std::string path = sim_chip_path(setting.substr(kSim.size()));
    if (identify_file(path, chip)) own.push_back({chip, "the trace file is the chip file"});
    FileIdentity lock;
    if (sim_lock_file(path, lock)) own.push_back({lock, "the trace file is the chip file's lock"});
  }
  return own;
}

std::string trace_error(const char* trace, const std::string& reason) {
  return std::string(1, BEL) + "Error: Cannot open trace file (" + trace + "): " + reason + "!\n";
}

}  // namespace

PortChoice open_port(int port_index, const RunFiles& run_files) {
  PortChoice choice;
  const std::string setting = port_setting(port_index);
  const char* trace = std::getenv("FERNWICK_TRACE");
  if (trace && !*trace) trace = nullptr;
  // Before any backend opens a file for writing: the trace may not be one of
  // the run's files.
  if (trace) {
    const std::string conflict = trace_file_conflict(trace, own_files(run_files, setting));
    if (!conflict.empty()) {
      choice.message = trace_error(trace, conflict);
      return choice;
    }
  }
  PortOpenError error;
  constexpr std::string_view kGpio = "gpio:";
  constexpr std::string_view kFtdi = "ftdi:";
  if (setting.compare(0, kSim.size(), kSim) == 0) {
    choice.port = open_sim_port(setting.substr(kSim.size()), run_files, error);
  } else if (setting.compare(0, kGpio.size(), kGpio) == 0) {
    choice.port = open_gpio_port(setting.substr(kGpio.size()), error);
  } else if (setting.compare(0, kFtdi.size(), kFtdi) == 0) {
    choice.port = open_ftdi_port(setting.substr(kFtdi.size()), error);
  } else {
    choice.port = open_ppdev_port(setting, error);
  }
  if (!choice.port) {
    choice.message = std::string(1, BEL) + "Error: Cannot open LPT" +
                     std::to_string(port_index + 1) + " (" + setting + "): " + error.reason + "!\n";
    choice.hint = error.hint;
    return choice;
  }
  if (trace) {
    std::string reason;
    auto traced =
        open_trace_port(std::move(choice.port), trace, own_files(run_files, setting), reason);
    if (!traced) {
      choice.message = trace_error(trace, reason);
      return choice;
    }
    choice.port = std::move(traced);
  }
  choice.port = wrap_for_signal_hook(std::move(choice.port));
  return choice;
}

}  // namespace fernwick

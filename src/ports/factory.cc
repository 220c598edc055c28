#include "ports/factory.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/console.h"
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

PortChoice open_port(int port_index, const RunFiles& run_files) {
  PortChoice choice;
  const std::string setting = port_setting(port_index);
  PortOpenError error;
  constexpr std::string_view kSim = "sim:";
  if (setting.compare(0, kSim.size(), kSim) == 0) {
    choice.port = open_sim_port(setting.substr(kSim.size()), run_files, error);
  } else {
    choice.port = open_ppdev_port(setting, error);
  }
  if (!choice.port) {
    choice.message = std::string(1, BEL) + "Error: Cannot open LPT" +
                     std::to_string(port_index + 1) + " (" + setting + "): " + error.reason + "!\n";
    choice.hint = error.hint;
    return choice;
  }
  const char* trace = std::getenv("FERNWICK_TRACE");
  if (trace && *trace) {
    std::string trace_error;
    auto traced = open_trace_port(std::move(choice.port), trace, trace_error);
    if (!traced) {
      choice.message = std::string(1, BEL) + "Error: Cannot open trace file (" + trace +
                       "): " + trace_error + "!\n";
      return choice;
    }
    choice.port = std::move(traced);
  }
  choice.port = wrap_for_signal_hook(std::move(choice.port));
  return choice;
}

}  // namespace fernwick

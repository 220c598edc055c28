#include "ports/factory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "platform/console.h"
#include "platform/printable.h"
#include "ports/ftdi/ftdi_port.h"
#include "ports/gpio/gpio_port.h"
#include "ports/options.h"
#include "ports/ppdev/ppdev_port.h"
#include "ports/signal_hook.h"
#include "ports/sim/sim_port.h"
#include "ports/trace/trace_port.h"

namespace fernwick {

namespace {

// "FERNWICK_LPT<port_index + 1>".
std::string port_variable(int port_index) {
  return "FERNWICK_LPT" + std::to_string(port_index + 1);
}

// The value of FERNWICK_LPT<port_index + 1>, or the default node.
std::string port_setting(int port_index) {
  const char* value = std::getenv(port_variable(port_index).c_str());
  if (value && *value) return value;
  return "/dev/parport" + std::to_string(port_index);
}

// One kind of port: the word before the colon that picks it (in any case),
// how its value is written in the list of kinds, what its options' list
// calls it, and how it opens.
struct PortKind {
  std::string_view word;
  std::string_view form;
  std::string_view example;  // a whole value, for "did you mean"
  std::string_view name;     // "The options for NAME are ..."
  std::unique_ptr<Port> (*open)(PortSetting&, const RunFiles&, PortOpenError&);
};

const PortKind KINDS[] = {
    {"sim", "sim:FILE", "sim:chip.hex", "sim:",
     [](PortSetting& s, const RunFiles& f, PortOpenError& e) { return open_sim_port(s, f, e); }},
    {"gpio", "gpio:CHIP,PINS", "gpio:CHIP,PINS", "gpio:",
     [](PortSetting& s, const RunFiles&, PortOpenError& e) { return open_gpio_port(s, e); }},
    {"ftdi", "ftdi:[DEVICE]", "ftdi:", "ftdi:",
     [](PortSetting& s, const RunFiles&, PortOpenError& e) { return open_ftdi_port(s, e); }},
};

// A ppdev node: any value without a kind.
const PortKind PPDEV = {
    "", "/dev/parport0", "/dev/parport0", "a ppdev node",
    [](PortSetting& s, const RunFiles&, PortOpenError& e) { return open_ppdev_port(s, e); }};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The kind that `setting` names, with `value` set to what follows it.
const PortKind& kind_of(const std::string& setting, std::string& value) {
  const size_t colon = setting.find(':');
  if (colon != std::string::npos) {
    const std::string word = lower(std::string_view(setting).substr(0, colon));
    for (const PortKind& kind : KINDS) {
      if (word == kind.word) {
        value = setting.substr(colon + 1);
        return kind;
      }
    }
  }
  value = setting;
  return PPDEV;
}

// A value that is no kind of port must at least have a node that exists as
// its path, or a path named as ppdev names its nodes (the modules may not be
// loaded yet).
bool is_node(const std::string& node) {
  struct stat st;
  return (is_parport_name(node) && node.find('/') != std::string::npos) ||
         lstat(node.c_str(), &st) == 0;
}

// What the user may have meant by a value that is no kind of port and no
// node there is; empty when nothing is close.
std::string nearest(const std::string& setting) {
  // A kind's word mistyped or without its colon: "ftdi", "sim,x", "gpoi:...".
  const size_t end = setting.find_first_of(":,");
  const std::string word = lower(std::string_view(setting).substr(0, end));
  std::string rest = end == std::string::npos ? "" : setting.substr(end);
  for (const PortKind& kind : KINDS) {
    if (word.size() < 3 || edit_distance(word, kind.word) > 1) continue;
    if (!rest.empty() && (rest[0] == ':' || (rest[0] == ',' && kind.word != "ftdi"))) {
      rest.erase(0, 1);
    }
    return rest.empty() ? std::string(kind.example) : std::string(kind.word) + ":" + rest;
  }
  // A node named without its folder, or by its DOS name: "parport0", "lpt1".
  if (word.rfind("parport", 0) == 0) return "/dev/" + setting;
  if (word.rfind("dev/parport", 0) == 0) return "/" + setting;
  if (word.size() == 4 && word.rfind("lpt", 0) == 0 && word[3] >= '1' && word[3] <= '4') {
    return "/dev/parport" + std::to_string(word[3] - '1') + rest;
  }
  // Options separated by semicolons.
  if (setting.find(';') != std::string::npos && setting.find(',') == std::string::npos) {
    std::string commas = setting;
    std::replace(commas.begin(), commas.end(), ';', ',');
    std::string value, error;
    const PortKind& kind = kind_of(commas, value);
    PortSetting candidate;
    if (&kind != &PPDEV ||
        (PortSetting::read("", "", value, candidate, error) && is_node(candidate.path()))) {
      return commas;
    }
  }
  return "";
}

std::string kinds_list() {
  std::string list = "a ppdev node such as /dev/parport0";
  for (size_t i = 0; i < std::size(KINDS); ++i) {
    list += (i + 1 == std::size(KINDS) ? " or " : ", ") + std::string(KINDS[i].form);
  }
  return list;
}

// The files of the run the trace may not be: the job's hex file (the read
// job's output is its hex file too) and, once the port is open, the files it
// keeps.
std::vector<OwnFile> own_files(const RunFiles& run_files, const Port* port) {
  std::vector<OwnFile> own;
  for (const FileIdentity& f : run_files.files) {
    own.push_back({f, "the trace file is the job's hex file"});
  }
  if (port) {
    for (const KeptFile& kept : port->kept_files()) {
      FileIdentity identity;
      if (identify_file(kept.path, identity)) {
        own.push_back({identity, "the trace file is " + kept.what});
      }
    }
  }
  return own;
}

std::string trace_error(const char* trace, const std::string& reason) {
  return std::string(1, BEL) + "Error: Cannot open trace file (" + printable(trace) +
         "): " + printable(reason) + "!\n";
}

}  // namespace

PortChoice open_port(int port_index, const RunFiles& run_files) {
  PortChoice choice;
  const std::string text = port_setting(port_index);
  const std::string variable = port_variable(port_index);
  std::string value;
  const PortKind& kind = kind_of(text, value);
  auto refuse = [&](const std::string& reason, const std::string& hint) {
    choice.message = std::string(1, BEL) + "Error: Cannot open LPT" +
                     std::to_string(port_index + 1) + " (" + printable(text) +
                     "): " + printable(reason) + "!\n";
    choice.hint = printable(hint);
    return std::move(choice);
  };
  // What is wrong with the value itself comes before anything is opened: a
  // blank at either end of it, or of any of its fields.
  PortSetting setting;
  std::string blank = blank_error(text);
  if (blank.empty()) PortSetting::read(variable, std::string(kind.name), value, setting, blank);
  if (!blank.empty()) return refuse(blank, "Hint: remove it from " + variable + ".");
  if (&kind == &PPDEV && !is_node(setting.path())) {
    const std::string guess = nearest(text);
    return refuse(
        "unknown kind of port (" + kinds_list() + ")",
        guess.empty()
            ? "Hint: name one of these in " + variable + ", or " + sim_hint(variable) + "."
            : "Hint: did you mean `" + guess + "`? (" + variable + "=" + guess + ")");
  }

  const char* trace = std::getenv("FERNWICK_TRACE");
  if (trace && !*trace) trace = nullptr;
  // Before any backend opens a file for writing: the trace may not be one of
  // the run's files.
  if (trace) {
    const std::string conflict = trace_file_conflict(trace, own_files(run_files, nullptr));
    if (!conflict.empty()) {
      choice.message = trace_error(trace, conflict);
      return choice;
    }
  }
  PortOpenError error;
  choice.port = kind.open(setting, run_files, error);
  if (!choice.port) {
    choice.file = error.file;
    choice.file_error = error.file_error;
    return refuse(error.reason, error.hint);
  }
  if (trace) {
    std::string reason;
    const std::vector<OwnFile> own = own_files(run_files, choice.port.get());
    auto traced = open_trace_port(std::move(choice.port), trace, own, reason);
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

#include "ports/factory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "platform/console.h"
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
// how its value is written in the list of kinds, how it opens, and which
// files it keeps for its own (none when null).
struct PortKind {
  std::string_view word;
  std::string_view form;
  std::string_view example;  // a whole value, for "did you mean"
  std::unique_ptr<Port> (*open)(const PortSpec&, const RunFiles&, PortOpenError&);
  std::vector<KeptFile> (*kept_files)(const PortSpec&);
};

const PortKind KINDS[] = {
    {"sim", "sim:FILE", "sim:chip.hex",
     [](const PortSpec& s, const RunFiles& f, PortOpenError& e) { return open_sim_port(s, f, e); },
     sim_kept_files},
    {"gpio", "gpio:CHIP,PINS", "gpio:CHIP,PINS",
     [](const PortSpec& s, const RunFiles&, PortOpenError& e) { return open_gpio_port(s, e); },
     nullptr},
    {"ftdi", "ftdi:[DEVICE]", "ftdi:",
     [](const PortSpec& s, const RunFiles&, PortOpenError& e) { return open_ftdi_port(s, e); },
     nullptr},
};

// A ppdev node: any value without a kind.
const PortKind PPDEV = {
    "", "/dev/parport0", "/dev/parport0",
    [](const PortSpec& s, const RunFiles&, PortOpenError& e) { return open_ppdev_port(s, e); },
    nullptr};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The kind that `setting` names, with `spec.value` set to what follows it.
const PortKind& kind_of(const std::string& setting, PortSpec& spec) {
  const size_t colon = setting.find(':');
  if (colon != std::string::npos) {
    const std::string word = lower(std::string_view(setting).substr(0, colon));
    for (const PortKind& kind : KINDS) {
      if (word == kind.word) {
        spec.value = setting.substr(colon + 1);
        return kind;
      }
    }
  }
  spec.value = setting;
  return PPDEV;
}

// Edits that turn `a` into `b`: insert, remove or replace one character, or
// swap two neighbours.
size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// A value that is no kind of port must at least be a node that exists, or
// a path named as ppdev names its nodes (the modules may not be loaded yet).
bool is_node(const std::string& value) {
  const std::string node = value.substr(0, value.find(','));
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
    if (word.size() < 3 || distance(word, kind.word) > 1) continue;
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
    PortSpec spec;
    const PortKind& kind = kind_of(commas, spec);
    if (&kind != &PPDEV || is_node(commas)) return commas;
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
// job's output is its hex file too) and the files the backend keeps. Looked
// up again after the backend has opened, as a kept file may exist only then.
std::vector<OwnFile> own_files(const RunFiles& run_files, const PortKind& kind,
                               const PortSpec& spec) {
  std::vector<OwnFile> own;
  for (const FileIdentity& f : run_files.files) {
    own.push_back({f, "the trace file is the job's hex file"});
  }
  if (kind.kept_files) {
    for (const KeptFile& kept : kind.kept_files(spec)) {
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
  const std::string setting = port_setting(port_index);
  PortSpec spec;
  spec.variable = port_variable(port_index);
  const PortKind& kind = kind_of(setting, spec);
  auto refuse = [&](const std::string& reason, const std::string& hint) {
    choice.message = std::string(1, BEL) + "Error: Cannot open LPT" +
                     std::to_string(port_index + 1) + " (" + printable(setting) +
                     "): " + printable(reason) + "!\n";
    choice.hint = printable(hint);
    return std::move(choice);
  };
  // What is wrong with the value itself comes before anything is opened: a
  // blank at either end of it, or of any of its fields.
  std::vector<std::string_view> fields;
  std::string blank = blank_error(setting);
  if (blank.empty()) split_options(spec.value, fields, blank);
  if (!blank.empty()) return refuse(blank, "Hint: remove it from " + spec.variable + ".");
  if (&kind == &PPDEV && !is_node(setting)) {
    const std::string guess = nearest(setting);
    return refuse("unknown kind of port (" + kinds_list() + ")",
                  guess.empty() ? "Hint: name one of these in " + spec.variable + ", or " +
                                      sim_hint(spec.variable) + "."
                                : "Hint: did you mean `" + guess + "`? (" + spec.variable + "=" +
                                      guess + ")");
  }

  const char* trace = std::getenv("FERNWICK_TRACE");
  if (trace && !*trace) trace = nullptr;
  // Before any backend opens a file for writing: the trace may not be one of
  // the run's files.
  if (trace) {
    const std::string conflict = trace_file_conflict(trace, own_files(run_files, kind, spec));
    if (!conflict.empty()) {
      choice.message = trace_error(trace, conflict);
      return choice;
    }
  }
  PortOpenError error;
  choice.port = kind.open(spec, run_files, error);
  if (!choice.port) {
    choice.file = error.file;
    choice.file_error = error.file_error;
    return refuse(error.reason, error.hint);
  }
  if (trace) {
    std::string reason;
    auto traced =
        open_trace_port(std::move(choice.port), trace, own_files(run_files, kind, spec), reason);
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

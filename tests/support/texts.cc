#include "support/texts.h"

#include <algorithm>
#include <csignal>

namespace fernwick::testing {

std::string without_configuration(const std::string& text) {
  std::string out;
  for (size_t begin = 0; begin < text.size();) {
    const size_t end = std::min(text.find('\n', begin), text.size() - 1) + 1;
    const std::string line = text.substr(begin, end - begin);
    if (line.rfind("Configuration word", 0) != 0) out += line;
    begin = end;
  }
  return out;
}

std::string family_chips(FamilyId family, const std::string& last) {
  return family_chips({family}, last);
}

std::string family_chips(std::initializer_list<FamilyId> families, const std::string& last) {
  std::vector<std::string> names;
  for (const ChipRow& row : chip_table())
    for (FamilyId family : families)
      if (row.family == family) names.push_back(row.name);
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " " + last + " " : ", ";
    text += names[i];
  }
  return text;
}

std::vector<EndingSignal> ending_signals() {
  return {
      {"SIGUSR1", SIGUSR1, "User defined signal 1"},
      {"SIGUSR2", SIGUSR2, "User defined signal 2"},
      {"SIGALRM", SIGALRM, "Alarm clock"},
      {"SIGVTALRM", SIGVTALRM, "Virtual timer expired"},
      {"SIGPROF", SIGPROF, "Profiling timer expired"},
      {"SIGXCPU", SIGXCPU, "CPU time limit exceeded"},
      {"SIGPWR", SIGPWR, "Power failure"},
      {"SIGSTKFLT", SIGSTKFLT, "Stack fault"},
      {"SIGPOLL", SIGPOLL, "I/O possible"},
      {"SIGRTMIN", SIGRTMIN, "Real-time signal 0"},
      {"SIGRTMIN+5", SIGRTMIN + 5, "Real-time signal 5"},
      {"SIGRTMAX", SIGRTMAX, "Real-time signal " + std::to_string(SIGRTMAX - SIGRTMIN)},
  };
}

std::vector<EndingSignal> synchronous_signals() {
  return {
      {"SIGILL", SIGILL, "Illegal instruction"},
      {"SIGTRAP", SIGTRAP, "Trace/breakpoint trap"},
      {"SIGABRT", SIGABRT, "Aborted"},
      {"SIGBUS", SIGBUS, "Bus error"},
      {"SIGFPE", SIGFPE, "Floating point exception"},
      {"SIGSEGV", SIGSEGV, "Segmentation fault"},
      {"SIGSYS", SIGSYS, "Bad system call"},
  };
}

}  // namespace fernwick::testing

// The command line: "-h" / "-H" alone for help, or "/<port> -<option> <file>"
// with port 1-4 and option r/R (read), w/W (write) or v/V (verify). Only the first two
// characters of the first two arguments are looked at; the file name is used
// as given.
#pragma once

#include <string>

namespace fernwick {

enum class Job { kHelp, kUsage, kRead, kWrite, kVerify };

struct CommandLine {
  Job job = Job::kUsage;
  // 0..3 for LPT1..LPT4: set once the port argument is accepted, also when
  // the option after it is not (the release after a break uses it).
  int port_index = 0;
  std::string file;
};

// `args` excludes the command name.
CommandLine parse_command_line(int argc, const char* const* args);

}  // namespace fernwick

// The command line: "-h" / "-H" alone for help, or "/<port> -<option> <file>"
// with port 1-4 and option r/R (read) or w/W (write). Only the first two
// characters of the first two arguments are looked at; the file name is used
// as given.
#pragma once

#include <string>

namespace fernwick {

enum class Job { kHelp, kUsage, kRead, kWrite };

struct CommandLine {
  Job job = Job::kUsage;
  int port_index = 0;  // 0..3 for LPT1..LPT4
  std::string file;
};

// `args` excludes the command name. `port_index` is written as soon as the
// port argument has been accepted, as the break action may need it.
CommandLine parse_command_line(int argc, const char* const* args, int& port_index);

}  // namespace fernwick

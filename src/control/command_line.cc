#include "control/command_line.h"

#include <cstring>

namespace fernwick {

CommandLine parse_command_line(int argc, const char* const* args) {
  CommandLine cl;
  if (argc == 1 && (std::strcmp(args[0], "-h") == 0 || std::strcmp(args[0], "-H") == 0)) {
    cl.job = Job::kHelp;
    return cl;
  }
  if (argc != 3) return cl;
  const char* port = args[0];
  const char* option = args[1];
  if (port[0] != '/') return cl;
  if (port[1] < '1' || port[1] > '4') return cl;
  cl.port_index = port[1] - '1';
  if (option[0] != '-') return cl;
  switch (option[1]) {
    case 'r':
    case 'R':
      cl.job = Job::kRead;
      break;
    case 'w':
    case 'W':
      cl.job = Job::kWrite;
      break;
    case 'v':
    case 'V':
      cl.job = Job::kVerify;
      break;
    default:
      return cl;
  }
  cl.file = args[2];
  return cl;
}

}  // namespace fernwick

// A Value Change Dump of a run: wraps any port and records the five output
// lines (six, LINE_VPP last, on a port with a VPP line) and the nAck input
// (status bit 6 before the BIOS inversion, at each status read),
// time-stamped by the wrapped port's clock. GTKWave, PulseView and
// sigrok-cli read it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/path.h"
#include "ports/port.h"

namespace fernwick {

// A file of the run that the trace may not be, by any name, and the reason
// given when it is ("the trace file is the chip file").
struct OwnFile {
  FileIdentity identity;
  std::string reason;
};

// The reason `path` may not be the trace file, or empty. Looked up by name,
// before anything is opened.
std::string trace_file_conflict(const std::string& path, const std::vector<OwnFile>& own_files);

// Opens the trace file and wraps `inner`. Null with `error` set (the system's
// text, or the reason of trace_file_conflict) when the file cannot be
// created or is one of `own_files`. The open never blocks: a FIFO without a
// reader is refused at once ("No such device or address"). The file is
// emptied only once it is known to be none of `own_files`.
std::unique_ptr<Port> open_trace_port(std::unique_ptr<Port> inner, const std::string& path,
                                      const std::vector<OwnFile>& own_files, std::string& error);

}  // namespace fernwick

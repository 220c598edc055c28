// Which backend stands behind LPT1..LPT4: FERNWICK_LPTn names a ppdev node
// (unset: /dev/parport0..3), optionally with ",delay=US" and a pin map,
// "gpio:CHIP,PINS" for GPIO lines, "ftdi:..." for an FTDI USB chip in
// bit-bang mode, or "sim:PATH,..." for the simulated programmer; the kind
// before the colon in any case. A value that is no kind and no node gets an
// error of its own, with the kinds and the nearest one; every echoed text
// is made printable (platform/printable.h).
// FERNWICK_TRACE=PATH wraps the port in a VCD trace; FERNWICK_TEST_SIGNAL,
// the test hook of ports/signal_hook.h, wraps it once more.
#pragma once

#include <memory>
#include <string>

#include "ports/port.h"

namespace fernwick {

struct PortChoice {
  std::unique_ptr<Port> port;
  std::string message;  // the error line with BEL, when port is null
  std::string hint;     // one more line without BEL, or empty
  std::string file;     // as PortOpenError
  int file_error = 0;
};

// `run_files` are the run's own files, which no backend may take for its own.
PortChoice open_port(int port_index, const RunFiles& run_files);

}  // namespace fernwick

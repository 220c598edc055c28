// The port on real hardware: a Linux ppdev node (/dev/parportN), claimed
// exclusively. set_lines is PPWDATA; read_status is PPRSTATUS converted to
// the BIOS form. Only the data lines are written: no strobe, no handshake.
// Closing the node leaves the last pattern on the lines.
#pragma once

#include <memory>
#include <string>

#include "ports/port.h"

namespace fernwick {

// `spec` is the node, optionally followed by ",delay=US": every pattern then
// stands at least US microseconds before the next line change.
std::unique_ptr<Port> open_ppdev_port(const std::string& spec, PortOpenError& error);

}  // namespace fernwick

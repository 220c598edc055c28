// A Value Change Dump of a run: wraps any port and records the five output
// lines and the nAck input (status bit 6 before the BIOS inversion, at each
// status read), time-stamped by the wrapped port's clock. GTKWave, PulseView
// and sigrok-cli read it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "ports/port.h"

namespace fernwick {

// Opens the trace file and wraps `inner`. Null with `error` set (the system's
// text) when the file cannot be created.
std::unique_ptr<Port> open_trace_port(std::unique_ptr<Port> inner, const std::string& path,
                                      std::string& error);

}  // namespace fernwick

// The simulated programmer: the programmer's wiring and a PIC16F84-class chip
// in its socket, behind the same Port interface as real hardware. It is
// driven only by line patterns and status reads, so a wrong sequence shows as
// verify errors or a wrong read-back, as it would on a real chip.
//
// setting: PATH[,chip=NAME][,absent][,realtime][,vpp][,bad=ADDR]...[,id=HEX][,tprog=MS]
//   PATH      Intel HEX file with the chip's memory (missing: a blank chip),
//             in the read job's layout for the chip; written back atomically
//             when a run that powered the chip ends
//   chip=NAME a row of the table of chips (default: a PIC16F84)
//   absent    no chip in the socket; nAck floats high
//   realtime  waits take real time (default: a virtual clock, 1 us per port
//             call, wait_ms(n) = n ms)
//   vpp       the programmer switches VPP with a line of its own
//             (LINE_VPP), LINE_POWER VDD alone; without it LINE_POWER
//             switches both
//   bad=ADDR  that cell never takes a new value (hex, optional 0x)
//   id=HEX    0x2006 is a read-only device ID with this value (on the
//             default chip: a PIC16F84A)
//   tprog=MS  every cycle's time; default: the chip's (8 on the PIC16x84)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ports/options.h"
#include "ports/port.h"

namespace fernwick {

// The chip file is taken into custody here (ports/sim/chip_file.h: it may
// not be one of `run_files` by any name, and one run at a time keeps it);
// errors besides those of the custody: "unknown option 'xyz'" and the
// options' values. close() saves the chip file (when the run powered the
// chip) and gives up custody; it is false, after "Error: Cannot save the
// chip file (PATH): REASON!" on standard error, when the save failed.
std::unique_ptr<Port> open_sim_port(PortSetting& setting, const RunFiles& run_files,
                                    PortOpenError& error);

class Chip;

// The chip in the socket of a simulated port, for tests that look at its
// pins; null for any other port.
const Chip* sim_chip(const Port& port);

}  // namespace fernwick

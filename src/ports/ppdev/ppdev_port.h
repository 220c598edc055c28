// The port on real hardware: a Linux ppdev node (/dev/parportN), claimed
// exclusively. set_lines is PPWDATA, and PPWCONTROL too when the pin map puts
// a line on a control pin; read_status is PPRSTATUS converted to the BIOS
// form. No strobe, no handshake. Closing the node leaves the last pattern on
// the lines.
//
// Pins are DB-25 pin numbers or signal names (in any case), each meaning its
// electrical level (the port's own inversions of pins 1, 11, 14 and 17 are
// undone here):
//
//   outputs  2-9   D0-D7       data register bits 0-7
//            1     nStrobe     control bit 0 (inverted by the port)
//            14    nAutoFeed   control bit 1 (inverted by the port)
//            16    nInit       control bit 2
//            17    nSelectIn   control bit 3 (inverted by the port)
//   inputs   10    nAck        status bit 6
//            11    Busy        status bit 7 (inverted by the port)
//            12    PaperOut    status bit 5
//            13    Select      status bit 4
//            15    nError      status bit 3
//
// The default map, data=2,clock=3,read=4,reset=5,power=6,input=10, writes
// each pattern to the data register as it is and nothing else. `vpp=P` may
// be added to it or to a map of one's own: a data pin 7-9 (D5-D7), which
// the default map leaves low, or a control pin through an inverting driver
// (see the README on which pins are safe when the port is idle). A map that
// uses a control pin writes the control register, every line off, right
// after the kernel's claim, which restores control 0x0C (pins 1, 14 and 16
// high) and cannot be kept from setting the interrupt bit.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ports/options.h"
#include "ports/port.h"

namespace fernwick {

// The setting's path is the node; its options are "delay=US" and a pin map
// ("data=P,clock=P,read=P,reset=P,power=P,input=P", all six or none, and
// "vpp=P" with either).
std::unique_ptr<Port> open_ppdev_port(PortSetting& setting, PortOpenError& error);

// A node named as ppdev names its nodes: "parport" and a number, in any
// folder ("/dev/parport0").
bool is_parport_name(std::string_view node);

}  // namespace fernwick

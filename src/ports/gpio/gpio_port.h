// The port on the GPIO lines of a single-board computer, through the Linux
// GPIO character device (/dev/gpiochipN) and its version 2 interface, as the
// kernel offers it since 5.10. The output lines are one line request, so every
// pattern is one set-values call; the input is a request of its own. When the
// input is data's line (one bidirectional wire to RB7), that line is its own
// request, switched to input while LINE_READ is set and back to output after.
// Lines are requested with the consumer name "fernwick"; the kernel keeps
// them exclusive to this process until it ends.
//
// Releasing a request (close(), or the process ending) hands the lines back to
// the kernel, which may leave them at their last level or make them inputs
// (the Raspberry Pi's pin controller does the latter): the circuit must keep
// the chip unpowered with the lines undriven, as the README's does.
#pragma once

#include <memory>
#include <string>

#include "ports/options.h"
#include "ports/port.h"

namespace fernwick {

// The setting is "CHIP,PINS[,delay=US]": CHIP is gpiochipN, a path such as
// /dev/gpiochip0, or a chip's label; PINS are the six lines of the pin map
// (ports/pin_map.h), each a line offset or a line name such as GPIO17, and
// `vpp` for a programmer that switches VPP with a line of its own; there is
// no default map.
std::unique_ptr<Port> open_gpio_port(PortSetting& setting, PortOpenError& error);

}  // namespace fernwick

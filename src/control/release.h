// The release of the chip: every line low on the programmer's port, known
// to stand on its pins, and only then the message that the chip may be
// removed. This is the one place that prints it.
#pragma once

#include "ports/port.h"

namespace fernwick {

// Releases `port` (null: a port that could not be had, which is passed
// over) and prints "Now it is safe time to pull PIC out.". False, with
// nothing printed, when the port could not confirm the release: its
// failure() says why.
bool release_device(Port* port);

}  // namespace fernwick

// The stream of an FTDI chip in synchronous bit-bang mode, once set up
// (ports/ftdi/ftdi_setup.h): libusb's own asynchronous transfers on the
// handle that libftdi opened.
//
// The chip puts one byte on its eight pins per tick of its rate and samples
// all eight just before it applies each byte, one sample returned per byte
// written: the level after byte k comes back with byte k+1. A USB round
// trip costs about a millisecond, so the port never makes one per pattern:
// patterns and samples are queued, sent in transfers of at most 4096 bytes
// (several in flight at once), and the samples are handed back once they
// have landed. A wait is the last pattern repeated for that long at the
// tick, plus the chip clock's tolerance, so the chip's own clock times it
// and the stream keeps flowing. At most 20 ms of pin time is on its way to
// the pins; after a break the release takes the place of all of it. A
// release through a pattern (Port::release_through) holds that pattern for
// its time at the tick, as a wait does, behind the queue or, after a
// break, in place of it; a further break does not cut the hold short.
//
// The release is confirmed on the pins: the chip clocks the release
// pattern and one tick more, and the sample of that tick, which reads the
// output pins back, must show the release pattern. A transfer that fails,
// or none that moves for 200 ms while bytes are due, is the port's failure.
#pragma once

#include <memory>

#include "ports/ftdi/ftdi_setup.h"
#include "ports/pin_map.h"
#include "ports/port.h"

#ifdef FERNWICK_HAVE_LIBFTDI

namespace fernwick {

// The port on `device`, its pins as `map` says, with the idle pattern
// (0x00) on its way to the pins.
std::unique_ptr<Port> open_ftdi_stream(std::unique_ptr<FtdiDevice> device, const PinMap& map);

}  // namespace fernwick

#endif  // FERNWICK_HAVE_LIBFTDI

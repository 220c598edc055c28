// The port on an FTDI USB chip (FT232R, FT231X, FT232H, FT2232H, FT4232H)
// in synchronous bit-bang mode: its options, read here; the set-up through
// libftdi1 (ftdi_setup.h), which finds, opens and sets up the chip, with the
// tick set from the chip type so that it is the rate, or the fastest tick
// below it; the stream through libusb (ftdi_stream.h), which batches the
// patterns and samples and confirms the release on the pins.
//
// setting: [DEVICE][,interface=A|B|C|D][,rate=HZ][,PINS]
//   DEVICE     libftdi's description string: i:VID:PID[:INDEX],
//              s:VID:PID:SERIAL or d:BUS/DEV; empty: the first FTDI chip
//              found among 0403:6001, 6010, 6011, 6014 and 6015
//   interface  the port of a multi-port chip (default A)
//   rate       patterns a second, FTDI_MIN_RATE to FTDI_MAX_RATE
//   PINS       the pin map (ports/pin_map.h); pins are bits 0-7, their
//              board names D0-D7 or ADBUS0-ADBUS7, or the FT232R names TXD
//              RXD RTS CTS DTR DSR DCD RI; the default is FTDI_DEFAULT_MAP,
//              which `vpp=P` may be added to
//
// The kernel's serial driver is detached and not given the chip back when
// the run ends: in serial mode it would drive the pins. The chip stays in
// bit-bang mode with the last pattern (0x00) on its pins until it is
// unplugged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ports/options.h"
#include "ports/port.h"

namespace fernwick {

// The FTDI chips that bring out eight bit-bang lines, as libftdi looks for
// them when no DEVICE is given: vendor 0x0403 and these products. The udev
// rules that the package installs (contrib/60-fernwick.rules) name the same.
struct FtdiChip {
  uint16_t product;
  const char* name;
};
constexpr uint16_t FTDI_VENDOR = 0x0403;
constexpr FtdiChip FTDI_CHIPS[] = {
    {0x6001, "FT232R"}, {0x6010, "FT2232H"}, {0x6011, "FT4232H"},
    {0x6014, "FT232H"}, {0x6015, "FT231X"},
};

// Every chip makes each rate in this range, or the next slower tick: the
// slowest tick is 48 MHz / 16383.875 (R, X) and 60 MHz / 16383.875 (H).
constexpr unsigned FTDI_MIN_RATE = 4000;
constexpr unsigned FTDI_MAX_RATE = 1000000;
constexpr unsigned FTDI_DEFAULT_RATE = 500000;
// read on TXD, input on RXD, data on CTS, clock on DSR, reset on DCD, power
// on RI: every line but read sits on a pin that is an input while the chip
// is in serial mode, so its pull-down holds it low.
constexpr char FTDI_DEFAULT_MAP[] = "data=3,clock=5,read=0,reset=6,power=7,input=1";

// Opens the chip: every option is checked before the USB bus is touched.
std::unique_ptr<Port> open_ftdi_port(PortSetting& setting, PortOpenError& error);

}  // namespace fernwick

// One port of an FTDI chip as its USB function sees it: the vendor requests,
// the latency timer, the two buffers and the pin engine, with the programmer
// and the simulated PIC (ports/sim/chip.h) on the pins. Both models of the
// chip are built on it: the stand-in under libusb (ftdi_usb_standin.cc) and
// the device below the kernel (ftdi_usbip_device.cc). Each of them brings
// the rest: its transport (libusb's transfers; usbip's requests), the
// descriptors in its transport's form, its clock, when packets may move, and
// the failures it can inject. Whatever the chip itself does is here, once.
//
// The chip, as modelled:
//   types     VID 0403; PID 6001 FT232R (bcdDevice 0x0600), 6010 FT2232H
//             (0x0700, ports A and B), 6011 FT4232H (0x0800, A-D), 6014
//             FT232H (0x0900), 6015 FT-X (0x1000); wMaxPacketSize 64 at full
//             speed (R, X), 512 at high speed (H)
//   buffers   toward the pins / toward the host: FT232R 128 / 256, FT-X
//             512 / 512, FT232H 1 KB / 1 KB, FT4232H 2 KB / 2 KB, FT2232H
//             4 KB / 4 KB
//   requests  control transfers of type 0x40 (vendor, out) and 0xC0
//             (vendor, in); the low byte of wIndex names the port (1 for A;
//             a one-port chip takes 0 too):
//               out 0x00 reset (value 0) and purge (value 1: the buffer
//                        toward the pins; 2: the one toward the host)
//               out 0x01 modem control: value bit 0 DTR, bit 1 RTS (active
//                        low on the pins), bits 8 and 9 say which to set; in
//                        serial mode only
//               out 0x02, 0x04, 0x06, 0x07 flow control, data format, event
//                        and error character: taken, no effect on the pins
//               out 0x03 baud divisor (ftdi_divisor.h); on a one-port chip
//                        wIndex carries divisor bits, not the port
//               out 0x09 latency timer: value bits 0-7, ms (0 taken as 1)
//               out 0x0B bit mode: value bits 8-15 the mode, 0-7 the outputs
//               in  0x05 modem status (2 bytes), 0x0A latency timer (1),
//                        0x0C the pins (1), 0x90 EEPROM word (blank, 2)
//             anything else stalls.
//   the tick  the baud divisor as the chip decodes it; in bit-bang mode one
//             byte is clocked per tick, 16 ticks a baud on the 3 MHz
//             reference, 5 on the 12 MHz one of the H chips; in serial mode a
//             byte takes 10 bauds. After power-up: 9600 baud.
//   the pins  in serial mode TXD, RTS# and DTR# (bits 0, 2, 4) are driven
//             high and bytes leave without touching the bit-bang pins; in
//             asynchronous bit-bang (0x01) each byte is applied at its tick;
//             in synchronous bit-bang (0x04) too, and the sample of all eight
//             pins taken just before it goes to the buffer toward the host,
//             the chip not clocking while that buffer is full. Outputs start
//             low when a bit mode is set. Outputs read back their own level,
//             the input pin RB7 (a PIC sending a 1 has STATUS_ACK clear),
//             other inputs float high; pins the chip does not bring out read
//             low.
//   IN        a packet of 2 status bytes (modem status 0x31: CTS, DSR; line
//             status 0x60, transmitter empty, while the buffer toward the
//             pins is) and up to wMaxPacketSize - 2 samples: due as soon as
//             that many wait, or with fewer (status only when none wait) once
//             the latency timer has run out since the last packet.
//
// Time is the front end's: the PIC is brought to the time given with each
// call that touches the pins, and the latency timer runs on the time given
// with each IN call. The two may be different clocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "ports/sim/chip.h"
#include "standin_common.h"

constexpr uint16_t FTDI_VENDOR = 0x0403;
constexpr size_t FTDI_STATUS_BYTES = 2;
constexpr size_t FTDI_MAX_PACKET = 512;
constexpr uint8_t FTDI_VENDOR_OUT = 0x40, FTDI_VENDOR_IN = 0xC0;
enum FtdiMode : uint8_t { FTDI_SERIAL = 0x00, FTDI_BITBANG = 0x01, FTDI_SYNCBB = 0x04 };

struct FtdiType {
  uint16_t product;
  uint16_t bcd_device;
  const char* name;
  const char* product_string;
  bool high_speed;
  int interfaces;
  size_t tx_size, rx_size;  // toward the pins, toward the host
};

// The type of PID `product`; null for one not modelled.
const FtdiType* ftdi_type(uint16_t product);
const char* ftdi_mode_name(uint8_t mode);

// Which pin carries each programmer line, and which have an inverting driver.
struct FtdiWiring {
  int pin[W_LINES] = {3, 5, 0, 6, 7, -1, 1};  // data clock read reset power vpp input
  int inverted[W_LINES] = {};
};
// "data=3,clock=~5,..." over the default; null or empty: the default.
FtdiWiring ftdi_wiring(const char* spec);

// What the model tells its front end.
class FtdiHost {
 public:
  virtual ~FtdiHost() = default;
  // A line for the front end's log.
  virtual void on_log(const std::string& line) = 0;
  // A note at the front end's time (its pin log), where it keeps one.
  virtual void on_note(const std::string&) {}
  // The programmer's lines took a new value (LINE_* bits).
  virtual void on_lines(uint8_t) {}
  // The buffer toward the pins was emptied by a reset or purge.
  virtual void on_purge_tx() {}
  // The bit mode request's log line; the front end may word it its own way.
  virtual void on_bitmode(uint8_t mask, uint8_t mode);
};

// The answer to a control request: `size` bytes of `data`, or a stall.
struct FtdiAnswer {
  bool stall = false;
  uint8_t data[2] = {};
  size_t size = 0;
};

class FtdiModel {
 public:
  // Port `interface` (0 for A) of a chip of `type`, as after power-up, in
  // serial mode. `idle`: no PIC in the socket; the input then follows the
  // data line, or reads high while the read line releases it.
  FtdiModel(const FtdiType& type, int interface, FtdiHost& host, const FtdiWiring& wiring,
            const fernwick::ChipConfig& chip, bool idle);

  const FtdiType& type() const { return type_; }
  size_t packet() const { return type_.high_speed ? 512 : 64; }
  fernwick::Chip& chip() { return chip_; }
  // The bit-bang pins the chip brings out (an FT230X: 0x0F).
  void set_present(uint8_t pins) { present_ = pins; }
  // The pins as they stand now go to the PIC, at `ns`; once, at the start.
  void start(uint64_t ns);

  // A control request, taken at `ns`.
  FtdiAnswer control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint64_t ns);

  // The buffer toward the pins.
  size_t tx_room() const { return type_.tx_size - tx_.size(); }
  bool tx_empty() const { return tx_.empty(); }
  void take_out(const uint8_t* bytes, size_t size) { tx_.insert(tx_.end(), bytes, bytes + size); }

  // The pin engine. A byte can be clocked when one waits and, in
  // synchronous mode, its sample has room.
  bool can_clock() const;
  // Clocks the next byte at `ns`: its sample first, then the byte on the
  // pins.
  void clock_byte(uint64_t ns);
  // The time to the next tick, ns, the fractions carried over.
  uint64_t tick_ns();
  long long clocked() const { return clocked_; }
  uint8_t mode() const { return mode_; }
  uint8_t pins() const { return pins_; }
  // The programmer's lines on the pins now (LINE_* bits), and those that
  // `pins` would make with the outputs as they are.
  uint8_t lines() const { return lines_for(pins_); }
  uint8_t lines_for(uint8_t pins) const;
  // The chip is gone: no pin is driven (the programmer's pull-downs), at `ns`.
  void float_pins(uint64_t ns);

  // The latency timer: when the next IN packet is due, at `now` or later.
  uint64_t in_due(uint64_t now) const;
  // The next IN packet, into `out` (room for packet() bytes), sent at `now`:
  // its size.
  size_t take_in_packet(uint8_t* out, uint64_t now);

 private:
  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void note(const char* format, ...) __attribute__((format(printf, 2, 3)));
  FtdiAnswer vendor_out(uint8_t request, uint16_t value, uint16_t index);
  FtdiAnswer vendor_in(uint8_t request);
  void set_divisor(uint16_t value, uint16_t index, bool quiet);
  void use_clock();
  void run_chip_to(uint64_t ns);
  void settle();
  uint8_t read_pins() const;
  uint8_t line_status() const { return tx_.empty() ? 0x60 : 0; }

  const FtdiType& type_;
  const int interface_;
  FtdiHost& host_;
  const FtdiWiring wiring_;
  const bool idle_;
  fernwick::Chip chip_;

  uint8_t mode_ = FTDI_SERIAL;
  uint8_t direction_ = 0x15;  // serial mode: TXD, RTS#, DTR# driven
  uint8_t pins_ = 0x15;       // ... high while no program has the port
  uint8_t present_ = 0xFF;
  uint8_t shown_ = 0xFF;  // the lines as the PIC last saw them
  unsigned latency_ms_ = 16;
  uint64_t serial_num_ = 0, serial_den_ = 1, bitbang_num_ = 0, bitbang_den_ = 1;
  uint64_t tick_num_ = 1, tick_den_ = 1;  // a tick is tick_num / tick_den ns
  uint64_t tick_rest_ = 0;
  uint64_t last_in_ = 0;  // the last IN packet: the latency timer runs from it
  std::deque<uint8_t> tx_, rx_;
  long long clocked_ = 0;
};

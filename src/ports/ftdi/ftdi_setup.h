// The FTDI chip set up through libftdi1, for the stream to drive: found by
// libftdi's description string (or the first FTDI chip), opened, the
// kernel's serial driver detached, in synchronous bit-bang mode with the
// mapped pins as outputs, the tick set for the rate, the latency timer at
// 1 ms and both buffers purged. Every failure on the way is an opening
// error with its own text, and, where one helps, a hint.
//
// Only a build with libftdi1 (FERNWICK_HAVE_LIBFTDI) has what is below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ports/ftdi/ftdi_port.h"
#include "ports/pin_map.h"
#include "ports/port.h"

namespace fernwick {

// What the options say, checked before the bus is touched.
struct FtdiOptions {
  std::string device;  // libftdi's description string, or empty
  int interface = 0;   // 0 = A .. 3 = D
  unsigned rate = FTDI_DEFAULT_RATE;
  PinMap map;  // pins are bits 0-7
};

}  // namespace fernwick

#ifdef FERNWICK_HAVE_LIBFTDI
#include <libusb.h>

struct ftdi_context;

namespace fernwick {

// The chip once set up, as the stream drives it: libusb's handle and the
// two bulk endpoints of the interface, the size of a packet, the tick. The
// purge and the close go through libftdi, which keeps the rest.
class FtdiDevice {
 public:
  FtdiDevice(ftdi_context* ftdi, double tick_hz) : ftdi_(ftdi), tick_hz_(tick_hz) {}
  ~FtdiDevice() { close(); }
  FtdiDevice(const FtdiDevice&) = delete;
  FtdiDevice& operator=(const FtdiDevice&) = delete;

  libusb_context* usb() const;
  libusb_device_handle* handle() const;
  unsigned char to_chip() const;    // the bulk OUT endpoint
  unsigned char from_chip() const;  // the bulk IN endpoint
  size_t packet() const;            // bytes an IN packet, its two status bytes with it
  double tick_hz() const { return tick_hz_; }

  // Both buffers of the chip emptied, within the requests' timeout.
  bool purge();
  // The device let go: the chip stays in bit-bang mode with its last
  // pattern, and the serial driver is not given it back.
  void close();
  // The device is left as it is, for the process to end with: a transfer
  // that never came back cannot be freed, nor its device closed under it.
  void abandon() { ftdi_ = nullptr; }

 private:
  ftdi_context* ftdi_;
  double tick_hz_;
};

// The chip that `options` names, set up; null with `error` filled in
// (`variable` names the port's variable in the hints).
std::unique_ptr<FtdiDevice> open_ftdi_device(const FtdiOptions& options,
                                             const std::string& variable, PortOpenError& error);

}  // namespace fernwick

#endif  // FERNWICK_HAVE_LIBFTDI

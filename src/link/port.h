// The programmer's port: the one small interface that every backend (ppdev on
// real hardware, the simulated programmer) implements and that the link layer
// alone talks to.
//
//   set_lines(p)   puts the 8-bit pattern p on data lines D0..D7 (bit n on
//                  line n); it stands there when the call returns.
//   read_status()  the status byte in the form the PC BIOS printer service
//                  returns it: (raw & 0xF8) ^ 0x48, so the nAck input (raw bit
//                  6) reads inverted as STATUS_ACK.
//   wait_ms(n)     at least n ms of the port's own clock (real or virtual);
//                  a pending break is acted on at least once a millisecond.
//   now_ns()       the port's clock, for time stamps in a trace.
//
// A backend whose port stops answering reports it through port_failed(),
// which ends the run; none of these calls returns an error.
#pragma once

#include <cstdint>
#include <string>

namespace fernwick {

// Status register as the BIOS hands it over:
//   bit 7 busy (inverted)  bit 6 ACK (inverted)  bit 5 paper out
//   bit 4 selected         bit 3 error (inverted) bits 2..0 masked to 0
constexpr uint8_t bios_status(uint8_t raw) {
  return static_cast<uint8_t>((raw & 0xF8) ^ 0x48);
}

class Port {
 public:
  virtual ~Port() = default;
  virtual void set_lines(uint8_t pattern) = 0;
  virtual uint8_t read_status() = 0;
  virtual void wait_ms(unsigned ms) = 0;
  virtual uint64_t now_ns() = 0;
  // Last words before the process ends (the simulator saves its chip here).
  // Called once by the shutdown path; the port is not used afterwards.
  virtual void close() {}
};

// Called by a backend whose port failed after it was opened. The handler that
// run control installs prints the error and ends the run; it does not return.
using PortFailureHandler = void (*)(const std::string& reason);
void set_port_failure_handler(PortFailureHandler handler);
[[noreturn]] void port_failed(const std::string& reason);

}  // namespace fernwick

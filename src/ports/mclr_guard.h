// The one place that keeps VPP off the MCLR of a chip that must never have
// it. The enhanced midrange (16F1xxx) takes at most about 9 V on MCLR, and
// this programmer puts about 13 V there whenever LINE_POWER is set with
// LINE_RESET clear; such a chip is worked only through its low-voltage
// entry, with MCLR held at 0 V (link/link.h).
//
// Run control opens every port of a run inside a guard, and every call of
// the run (the link's frames and waits, the release and the close on every
// way out) passes through it. Until hold_mclr_low() the guard passes every
// call on unchanged. From then on, to the end of the run:
//
// - A pattern that powers the chip must keep LINE_RESET set and set no line
//   beyond LINE_DATA, LINE_CLOCK, LINE_READ, LINE_RESET and LINE_POWER (a
//   separate VPP line among them). Any other pattern, alone or in a run, is
//   refused: it never reaches the pins, nor does anything after it but the
//   release, and the guard fails with REFUSED_VPP, so that the link stops
//   and the run ends through its way out for a failed port.
// - The release steps the chip down: 0x08 (VDD off, MCLR still held) until
//   it has stood POWER_DOWN_MS since VDD went off, and only then 0x00. The
//   port inside does it (Port::release_through) on every path its release
//   takes: behind the queue, past it after a break, and a failed port's
//   last attempt where that port can still write. The port inside gives the
//   release's answer.
// - Should the process fault, the port's last words step down the same way
//   (Port::fault_release_through), where the port has last words.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ports/port.h"

namespace fernwick {

// How long 0x08 stands, VDD off and MCLR held at 0 V, before the lines may
// drop to 0x00.
constexpr unsigned POWER_DOWN_MS = 10;

constexpr char REFUSED_VPP[] =
    "a pattern that puts VPP on the MCLR of a chip that takes none was refused";

class MclrGuard : public ForwardingPort {
 public:
  explicit MclrGuard(std::unique_ptr<Port> inner) : ForwardingPort(std::move(inner)) {}

  // From now on MCLR stays at 0 V whenever the chip is powered.
  void hold_mclr_low();
  bool holds_mclr_low() const { return held_; }

  // Whether a guard that holds MCLR low lets `pattern` through.
  static bool allowed(uint8_t pattern);

  void set_lines(uint8_t pattern) override;
  uint8_t read_status() override;
  bool wait_ms(unsigned ms) override;
  RunTicket run(const PortStep* steps, size_t count, uint8_t* samples) override;
  bool release() override;
  const std::string& failure() const override {
    return Port::failure().empty() ? ForwardingPort::failure() : Port::failure();
  }

 private:
  // False, with the guard failed, for a pattern it refuses.
  bool admit(uint8_t pattern);
  // The pattern has reached the pins.
  void stood(uint8_t pattern);

  bool held_ = false;
  bool powered_ = false;       // the last pattern passed on had LINE_POWER
  bool ever_powered_ = false;  // some pattern passed on had LINE_POWER
  uint64_t unpowered_ns_ = 0;  // when the lines last went from powered to unpowered
};

}  // namespace fernwick

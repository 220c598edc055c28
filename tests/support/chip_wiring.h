// A simulated chip in the socket of a fake port, on the simulator's clock:
// the chip's time follows the port's, it sees every pattern of the lines, and
// it answers the samples.
#pragma once

#include <cstdint>

#include "ports/sim/chip.h"
#include "support/fake_port.h"

namespace fernwick::testing {

class ChipWiring : public FakePort::Wiring {
 public:
  explicit ChipWiring(Chip& chip) : chip_(chip) {}
  void time(uint64_t now_ns) override {
    if (now_ns > chip_.now_ns()) chip_.advance_ns(now_ns - chip_.now_ns());
  }
  void lines(uint8_t pattern) override { chip_.set_lines(pattern); }
  uint8_t sample() override { return chip_.read_status(); }

 private:
  Chip& chip_;
};

}  // namespace fernwick::testing

/*
 * Passes calls on to an inner port and, once hold_mclr_low() has been called, refuses patterns
 * that could put VPP on MCLR. A refusal becomes this port's own failure, after which patterns,
 * waits and reads no longer reach the inner port. stood() tracks power from the patterns passed
 * on, and release() times the power-down by it.
 */
#include "ports/mclr_guard.h"

namespace fernwick {

namespace {

constexpr uint8_t FIVE_LINES = LINE_DATA | LINE_CLOCK | LINE_READ | LINE_RESET | LINE_POWER;
constexpr uint64_t NS_PER_MS = 1000000;

}  // namespace

bool MclrGuard::allowed(uint8_t pattern) {
  if ((pattern & ~FIVE_LINES) != 0) return false;
  // Power needs reset with it: 0x18 passes, 0x10 does not.
  return (pattern & LINE_POWER) == 0 || (pattern & LINE_RESET) != 0;
}

bool MclrGuard::admit(uint8_t pattern) {
  if (!Port::failure().empty()) return false;
  if (!held_ || allowed(pattern)) return true;
  note_failure(REFUSED_VPP);
  return false;
}

void MclrGuard::stood(uint8_t pattern) {
  const bool powered = (pattern & LINE_POWER) != 0;
  // Only the change from on to off is timed, so further unpowered patterns do not restart the
  // rest.
  if (powered_ && !powered) unpowered_ns_ = inner().now_ns();
  powered_ = powered;
  ever_powered_ = ever_powered_ || powered;
}

void MclrGuard::set_lines(uint8_t pattern) {
  if (!admit(pattern)) return;
  inner().set_lines(pattern);
  stood(pattern);
}

uint8_t MclrGuard::read_status() {
  if (!Port::failure().empty()) return nack_status(true);
  return inner().read_status();
}

bool MclrGuard::wait_ms(unsigned ms) {
  if (!Port::failure().empty()) return false;
  return inner().wait_ms(ms);
}

RunTicket MclrGuard::run(const PortStep* steps, size_t count, uint8_t* samples) {
  size_t sample_steps = 0;
  bool refused = false;
  // The whole batch is checked before any of it is sent; counting goes on past a refusal so that
  // every sample gets filled.
  for (size_t i = 0; i < count; ++i) {
    if (steps[i].sample) {
      ++sample_steps;
    } else if (!refused && !admit(steps[i].pattern)) {
      refused = true;
    }
  }
  if (refused || !Port::failure().empty()) {
    // Nothing of it reaches the pins; its samples read as a port without
    // its chip.
    if (samples) {
      for (size_t k = 0; k < sample_steps; ++k) samples[k] = nack_status(true);
    }
    return 0;
  }
  const RunTicket ticket = inner().run(steps, count, samples);
  for (size_t i = 0; i < count; ++i) {
    if (!steps[i].sample) stood(steps[i].pattern);
  }
  return ticket;
}

void MclrGuard::hold_mclr_low() {
  if (!held_) inner().fault_release_through(LINE_RESET, POWER_DOWN_MS);
  held_ = true;
}

bool MclrGuard::release() {
  bool released = false;
  if (held_ && ever_powered_) {
    uint64_t rest_ns = POWER_DOWN_MS * NS_PER_MS;
    if (!powered_) {
      const uint64_t since = inner().now_ns() - unpowered_ns_;
      // Time already spent unpowered counts towards the rest. What remains is rounded up to whole
      // milliseconds: 1.2 ms is held for 2.
      rest_ns = since < rest_ns ? rest_ns - since : 0;
    }
    released = inner().release_through(
        LINE_RESET, static_cast<unsigned>((rest_ns + NS_PER_MS - 1) / NS_PER_MS));
  } else {
    released = inner().release();
  }
  if (released) powered_ = false;
  return released;
}

}  // namespace fernwick

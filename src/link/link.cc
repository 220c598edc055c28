#include "link/link.h"

#include <vector>

#include "platform/signals.h"

namespace fernwick {

namespace {

constexpr int READ_SAMPLES = 18;  // one after each falling edge, two at the end

// A data frame in: clock high, clock low and a sample, sixteen times, with
// the data drive released throughout; then the two trailing reads. On
// `powered`, the lines that keep the chip powered (and in the low-voltage
// mode MCLR held at 0 V).
struct ReadFrame {
  PortStep steps[16 * 3 + 2];
  constexpr explicit ReadFrame(uint8_t powered) : steps() {
    int n = 0;
    for (int clock = 0; clock < 16; ++clock) {
      steps[n++] = PortStep::put(static_cast<uint8_t>(powered | LINE_READ | LINE_CLOCK));
      steps[n++] = PortStep::put(static_cast<uint8_t>(powered | LINE_READ));
      steps[n++] = PortStep::take();
    }
    steps[n++] = PortStep::take();
    steps[n++] = PortStep::take();
  }
};
constexpr ReadFrame READ_FRAME(LINE_POWER);
constexpr ReadFrame READ_FRAME_VPP(LINE_POWER | LINE_VPP);
constexpr ReadFrame READ_FRAME_KEEPING_RESET(LINE_POWER | LINE_RESET);
// The VPP-first entry's wait between VPP and VDD, and after VDD.
constexpr unsigned VPP_HOLD_MS = 1;

// Samples 2..15 are bits 0..13 of the word; a sample with ACK clear is a 1.
uint16_t decode(const uint8_t* samples) {
  unsigned acc = 0;
  for (int clock = 0; clock < 16; ++clock) {
    acc >>= 1;
    if ((samples[clock] & STATUS_ACK) == 0) acc |= 0x4000;
  }
  return static_cast<uint16_t>(acc & 0x3FFF);
}

}  // namespace

bool Link::going_on() {
  if (stop_ != LinkStop::kNone) return false;
  if (!port_.failure().empty()) {
    stop_ = LinkStop::kFailed;
  } else if (break_pending()) {
    stop_ = LinkStop::kBreak;
  }
  return stop_ == LinkStop::kNone;
}

bool Link::made() {
  if (stop_ == LinkStop::kNone && !port_.failure().empty()) stop_ = LinkStop::kFailed;
  return stop_ == LinkStop::kNone;
}

void Link::put(uint8_t pattern) {
  if (const uint8_t drop = vpp_drop_before(last_, pattern); vpp_line_ && drop != 0) {
    port_.set_lines(drop);
  }
  port_.set_lines(pattern);
  last_ = pattern;
}

bool Link::set_lines(uint8_t pattern) {
  if (!going_on()) return false;
  put(pattern);
  return made();
}

bool Link::wait_ms(unsigned ms) {
  if (!going_on()) return false;
  if (!port_.wait_ms(ms) && made()) stop_ = LinkStop::kBreak;
  return made();
}

bool Link::clock_out(uint64_t bits, int count) {
  if (!going_on()) return false;
  PortStep steps[LOW_VOLTAGE_KEY_CLOCKS * 2 + 2];
  int n = 0;
  for (int k = 0; k < count; ++k) {
    const uint8_t b = (bits >> k) & LINE_DATA;
    steps[n++] = PortStep::put(static_cast<uint8_t>(frame_lines_ | LINE_CLOCK | b));
    steps[n++] = PortStep::put(static_cast<uint8_t>(frame_lines_ | b));
  }
  steps[n++] = PortStep::take();
  steps[n++] = PortStep::take();
  last_ = steps[n - 3].pattern;
  port_.run(steps, n, nullptr);
  return made();
}

bool Link::send_command(uint16_t code) {
  return clock_out(code & 0x3F, 6);
}

bool Link::send_data(uint16_t value) {
  return clock_out(static_cast<uint16_t>(value << 1), 16);
}

bool Link::read_frame(uint8_t* samples) {
  if (!going_on()) return false;
  const ReadFrame& frame = keeps_reset() ? READ_FRAME_KEEPING_RESET
                           : vpp_line_   ? READ_FRAME_VPP
                                         : READ_FRAME;
  last_ = static_cast<uint8_t>(frame_lines_ | LINE_READ);
  port_.run(frame.steps, std::size(frame.steps), samples);
  return made();
}

// The samples' array is freed on return: collect() first, which after a
// break or a failure only lets go of the samples due.
uint16_t Link::read_data() {
  uint8_t samples[READ_SAMPLES];
  const bool queued = read_frame(samples);
  port_.collect();
  return queued && made() ? decode(samples) : 0;
}

bool Link::read_words(uint16_t read_command, uint16_t* words, int count) {
  std::vector<uint8_t> samples(static_cast<size_t>(count) * READ_SAMPLES);
  for (int i = 0; i < count; ++i) {
    if (!send_command(read_command) ||
        !read_frame(&samples[static_cast<size_t>(i) * READ_SAMPLES]) ||
        !send_command(CMD_INCREMENT_ADDRESS)) {
      port_.collect();
      return false;
    }
  }
  port_.collect();
  if (!made()) return false;
  for (int i = 0; i < count; ++i)
    words[i] = decode(&samples[static_cast<size_t>(i) * READ_SAMPLES]);
  return true;
}

bool Link::enter_program_mode(Entry entry) {
  if (entry == Entry::kLowVoltage) return enter_low_voltage();
  frame_lines_ = powered_;
  const bool vpp_first = entry == Entry::kTogether;
  if (!set_lines(vpp_first ? LINE_RESET : LINE_RESET | LINE_POWER) || !wait_ms(MODE_ENTRY_MS))
    return false;
  if (!vpp_line_ || !vpp_first) return set_lines(powered_);
  return set_lines(LINE_VPP) && wait_ms(VPP_HOLD_MS) && set_lines(powered_) && wait_ms(VPP_HOLD_MS);
}

// Without a VPP line as with one, the low-voltage mode stands on LINE_POWER
// (VDD) and LINE_RESET alone.
bool Link::enter_low_voltage() {
  if ((last_ & LINE_POWER) != 0 && !leave_low_voltage()) return false;
  frame_lines_ = LINE_POWER | LINE_RESET;
  return set_lines(LINE_POWER | LINE_RESET) && wait_ms(POWER_UP_MS) &&
         clock_out(LOW_VOLTAGE_KEY, LOW_VOLTAGE_KEY_CLOCKS) && wait_ms(KEY_SETTLE_MS);
}

bool Link::leave_low_voltage() {
  return set_lines(LINE_RESET) && wait_ms(POWER_DOWN_MS);
}

}  // namespace fernwick

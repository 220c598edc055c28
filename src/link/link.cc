#include "link/link.h"

#include <vector>

#include "platform/signals.h"

namespace fernwick {

namespace {

constexpr int READ_SAMPLES = 18;  // one after each falling edge, two at the end

// A data frame in: clock high, clock low and a sample, sixteen times, with
// the data drive released throughout; then the two trailing reads. `lines`
// stand in every pattern.
struct ReadFrame {
  PortStep steps[16 * 3 + 2];
  explicit constexpr ReadFrame(uint8_t lines) : steps() {
    int n = 0;
    for (int clock = 0; clock < 16; ++clock) {
      steps[n++] = PortStep::put(lines | LINE_READ | LINE_CLOCK);
      steps[n++] = PortStep::put(lines | LINE_READ);
      steps[n++] = PortStep::take();
    }
    steps[n++] = PortStep::take();
    steps[n++] = PortStep::take();
  }
};
constexpr ReadFrame READ_FRAME(LINE_POWER);
constexpr ReadFrame READ_FRAME_KEEPING_RESET(LINE_POWER | LINE_RESET);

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

bool Link::set_lines(uint8_t pattern) {
  if (!going_on()) return false;
  port_.set_lines(pattern);
  powered_ = (pattern & LINE_POWER) != 0;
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
    steps[n++] = PortStep::put(frame_lines_ | LINE_CLOCK | b);
    steps[n++] = PortStep::put(frame_lines_ | b);
  }
  steps[n++] = PortStep::take();
  steps[n++] = PortStep::take();
  port_.run(steps, n, nullptr);
  powered_ = true;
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
  const ReadFrame& frame = keeps_reset() ? READ_FRAME_KEEPING_RESET : READ_FRAME;
  port_.run(frame.steps, std::size(frame.steps), samples);
  powered_ = true;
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
  frame_lines_ = LINE_POWER;
  return set_lines(entry == Entry::kTogether ? LINE_RESET : LINE_RESET | LINE_POWER) &&
         wait_ms(MODE_ENTRY_MS) && set_lines(LINE_POWER);
}

bool Link::enter_low_voltage() {
  if (powered_ && !leave_low_voltage()) return false;
  frame_lines_ = LINE_POWER | LINE_RESET;
  return set_lines(LINE_POWER | LINE_RESET) && wait_ms(POWER_UP_MS) &&
         clock_out(LOW_VOLTAGE_KEY, LOW_VOLTAGE_KEY_CLOCKS) && wait_ms(KEY_SETTLE_MS);
}

bool Link::leave_low_voltage() {
  return set_lines(LINE_RESET) && wait_ms(POWER_DOWN_MS);
}

}  // namespace fernwick

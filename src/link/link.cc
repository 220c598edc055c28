#include "link/link.h"

#include <vector>

#include "platform/console.h"
#include "platform/signals.h"

namespace fernwick {

namespace {

constexpr int READ_SAMPLES = 18;  // one after each falling edge, two at the end

// A data frame in: clock high, clock low and a sample, sixteen times, with
// the data drive released throughout; then the two trailing reads.
struct ReadFrame {
  PortStep steps[16 * 3 + 2];
  constexpr ReadFrame() : steps() {
    int n = 0;
    for (int clock = 0; clock < 16; ++clock) {
      steps[n++] = PortStep::put(LINE_POWER | LINE_READ | LINE_CLOCK);
      steps[n++] = PortStep::put(LINE_POWER | LINE_READ);
      steps[n++] = PortStep::take();
    }
    steps[n++] = PortStep::take();
    steps[n++] = PortStep::take();
  }
};
constexpr ReadFrame READ_FRAME;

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

void Link::clock_out(unsigned bits, int count) {
  service_point();
  PortStep steps[16 * 2 + 2];
  int n = 0;
  for (int k = 0; k < count; ++k) {
    const uint8_t b = (bits >> k) & LINE_DATA;
    steps[n++] = PortStep::put(LINE_POWER | LINE_CLOCK | b);
    steps[n++] = PortStep::put(LINE_POWER | b);
  }
  steps[n++] = PortStep::take();
  steps[n++] = PortStep::take();
  port_.run(steps, n, nullptr);
}

void Link::send_command(uint16_t code) {
  clock_out(code & 0x3F, 6);
}

void Link::send_data(uint16_t value) {
  clock_out(static_cast<uint16_t>(value << 1), 16);
}

void Link::read_frame(uint8_t* samples) {
  service_point();
  port_.run(READ_FRAME.steps, std::size(READ_FRAME.steps), samples);
}

uint16_t Link::read_data() {
  uint8_t samples[READ_SAMPLES];
  read_frame(samples);
  port_.collect();
  return decode(samples);
}

void Link::read_words(uint16_t read_command, uint16_t* words, int count) {
  std::vector<uint8_t> samples(static_cast<size_t>(count) * READ_SAMPLES);
  for (int i = 0; i < count; ++i) {
    send_command(read_command);
    read_frame(&samples[static_cast<size_t>(i) * READ_SAMPLES]);
    send_command(CMD_INCREMENT_ADDRESS);
  }
  port_.collect();
  for (int i = 0; i < count; ++i)
    words[i] = decode(&samples[static_cast<size_t>(i) * READ_SAMPLES]);
}

void Link::enter_program_mode(Entry entry) {
  service_point();
  port_.set_lines(entry == Entry::kTogether ? LINE_RESET : LINE_RESET | LINE_POWER);
  port_.wait_ms(MODE_ENTRY_MS);
  port_.set_lines(LINE_POWER);
}

void Link::release_device() {
  port_.set_lines(0x00);
  console_write(RELEASE_MESSAGE);
}

}  // namespace fernwick

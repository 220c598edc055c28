#include "link/link.h"

#include "platform/console.h"
#include "platform/signals.h"

namespace fernwick {

void Link::clock_out(unsigned bits, int count) {
  service_point();
  for (int k = 0; k < count; ++k) {
    const uint8_t b = (bits >> k) & LINE_DATA;
    port_.set_lines(LINE_POWER | LINE_CLOCK | b);
    port_.set_lines(LINE_POWER | b);
  }
  port_.read_status();
  port_.read_status();
}

void Link::send_command(uint16_t code) {
  clock_out(code & 0x3F, 6);
}

void Link::send_data(uint16_t value) {
  clock_out(static_cast<uint16_t>(value << 1), 16);
}

uint16_t Link::read_data() {
  service_point();
  unsigned acc = 0;
  for (int clock = 0; clock < 16; ++clock) {
    acc >>= 1;
    port_.set_lines(LINE_POWER | LINE_READ | LINE_CLOCK);
    port_.set_lines(LINE_POWER | LINE_READ);
    if ((port_.read_status() & STATUS_ACK) == 0) acc |= 0x4000;
  }
  port_.read_status();
  port_.read_status();
  return static_cast<uint16_t>(acc & 0x3FFF);
}

void Link::enter_program_mode() {
  service_point();
  port_.set_lines(LINE_RESET | LINE_POWER);
  port_.wait_ms(MODE_ENTRY_MS);
  port_.set_lines(LINE_POWER);
}

void Link::release_device() {
  port_.set_lines(0x00);
  console_write(RELEASE_MESSAGE);
}

}  // namespace fernwick

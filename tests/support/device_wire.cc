#include "support/device_wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "device/write_device.h"
#include "families/family.h"
#include "support/frame_decoder.h"

namespace fernwick::testing {

using Event = FrameDecoder::Event;

std::vector<std::string> wire(const FakePort& port) {
  std::vector<std::string> events;
  FrameDecoder frames;
  unsigned before = 0;
  char text[16];
  for (const FakePort::Call& call : port.calls()) {
    if (call.step.kind == 't') {
      events.push_back("wait " + std::to_string(call.step.value));
      continue;
    }
    if (call.step.kind != 'w') continue;
    const uint8_t pattern = static_cast<uint8_t>(call.step.value);
    switch (frames.next(pattern)) {
      case Event::kModeEntry:
        std::snprintf(text, sizeof text, "entry %02X", before);
        events.push_back(text);
        break;
      case Event::kCommand:
        events.push_back("cmd " + std::to_string(frames.code()));
        break;
      case Event::kFrameOut:
        std::snprintf(text, sizeof text, "out %04X", frames.data() >> 1);
        events.push_back(text);
        break;
      case Event::kFrameIn:
        events.push_back("in");
        break;
      case Event::kNone:
        break;
    }
    before = pattern;
  }
  return events;
}

std::map<std::string, int> counts(const std::vector<std::string>& events) {
  std::map<std::string, int> n;
  for (const std::string& e : events) ++n[e];
  return n;
}

std::vector<std::string> head(const std::vector<std::string>& events, size_t n) {
  return {events.begin(), events.begin() + std::min(n, events.size())};
}

const ChipRow& row(const char* name) {
  const ChipRow* found = chip_by_name(name);
  EXPECT_NE(found, nullptr) << name;
  return found ? *found : chip_without_id();
}

memory_image blank() {
  memory_image image;
  fill_blank(image);
  return image;
}

std::vector<std::string> write_wire(const ChipRow& chip, memory_image image) {
  FakePort port;
  port.set_lines(INSERTION_PATTERN);
  Link link(port);
  write_device(link, image, chip);
  return wire(port);
}

MidrangeRecipe recipe_of(const ChipRow& chip) {
  return dynamic_cast<const MidrangeFamily&>(family_of(chip)).recipe();
}

Socket::Socket(const ChipRow& chip_row)
    : chip({.row = &chip_row}), wiring(chip), port({.call_ns = 1000}), link(port) {
  port.wiring = &wiring;
  port.set_lines(INSERTION_PATTERN);
}

void Socket::load(uint16_t command, uint16_t value) {
  link.send_command(command);
  link.send_data(value);
}

void Socket::increment(int times) {
  for (int i = 0; i < times; ++i) link.send_command(CMD_INCREMENT_ADDRESS);
}

uint16_t Socket::read(uint16_t command) {
  link.send_command(command);
  return link.read_data();
}

}  // namespace fernwick::testing

// The tool's in-memory copy of a PIC16x8x: 1024 program words, the eight
// configuration words (0x2000-0x2007, the last being the configuration word)
// and the 64 data EEPROM locations, each held in a full 16-bit word.
//
// Nothing here masks or checks a value: a word from a hex file may carry bits
// the chip does not have, and what happens to them is the device layer's
// business. Hex files carry word address A at byte address 2*A, low byte first.
#pragma once

#include <cstdint>

namespace fernwick {

constexpr int PROGRAM_WORDS = 1024;
constexpr int CONFIG_WORDS = 8;
constexpr int DATA_BYTES = 64;
constexpr uint16_t CONFIG_BASE = 0x2000;
constexpr uint16_t DATA_BASE = 0x2100;
constexpr uint16_t BLANK_WORD = 0x3FFF;
constexpr int MAX_RECORD_WORDS = 127;

// Index of the configuration word inside config_memory (word address 0x2007).
constexpr int CONFIG_WORD_INDEX = 7;

struct memory_image {
  uint16_t program_memory[PROGRAM_WORDS];
  uint16_t config_memory[CONFIG_WORDS];
  uint16_t data_memory[DATA_BYTES];
};

// The data words of one hex record, before they are placed into the image.
struct record_buffer {
  uint16_t words[MAX_RECORD_WORDS];
};

// Sets every word of all three areas to BLANK_WORD (data memory included).
void fill_blank(memory_image& image);

// Where a device word address lives in the image. `area` is null when the
// address lies outside all three areas.
struct image_location {
  uint16_t* area = nullptr;
  int index = 0;
  int size = 0;
};
image_location locate(memory_image& image, uint16_t word_address);

}  // namespace fernwick

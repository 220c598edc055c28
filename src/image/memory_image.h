// The tool's in-memory copy of a chip: program memory, the configuration
// area (0x2000 on, the word at 0x2007 being the configuration word) and the
// data EEPROM, each location held in a full 16-bit word. The arrays are sized
// for the largest chip the tool knows; an ImageLayout says how much of each a
// given chip has, and nothing is allocated at run time.
//
// Nothing here masks or checks a value: a word from a hex file may carry bits
// the chip does not have, and what happens to them is the device layer's
// business. Hex files carry word address A at byte address 2*A, low byte first.
#pragma once

#include <cstdint>

#include "image/address_map.h"

namespace fernwick {

constexpr int MAX_PROGRAM_WORDS = 16384;
constexpr int MAX_CONFIG_WORDS = 9;
constexpr int MAX_DATA_BYTES = 256;
constexpr uint16_t CONFIG_BASE = 0x2000;
constexpr uint16_t DATA_BASE = 0x2100;
constexpr uint16_t BLANK_WORD = 0x3FFF;
constexpr int MAX_RECORD_WORDS = 127;

// Index of the configuration word inside config_memory (word address 0x2007).
constexpr int CONFIG_WORD_INDEX = 7;

// How many locations of each area a chip has.
struct ImageLayout {
  int program_words;
  int config_words;
  int data_bytes;
};

// The PIC16x84's: 1024 program words, 0x2000-0x2007, 64 EEPROM bytes.
constexpr ImageLayout LAYOUT_16X84 = {1024, 8, 64};

// Where a chip of `layout` keeps its areas: the older midrange map.
constexpr AddressMap map_of(const ImageLayout& layout) {
  return midrange_map(layout.program_words, layout.config_words, layout.data_bytes);
}

struct memory_image {
  uint16_t program_memory[MAX_PROGRAM_WORDS];
  uint16_t config_memory[MAX_CONFIG_WORDS];
  uint16_t data_memory[MAX_DATA_BYTES];
};

// The data words of one hex record, before they are placed into the image.
struct record_buffer {
  uint16_t words[MAX_RECORD_WORDS];
};

// Sets every word of all three areas to BLANK_WORD (data memory included).
void fill_blank(memory_image& image);

// Where a device word address lives in the image of a chip of `layout`.
// `area` is null when the address lies outside all three areas.
struct image_location {
  uint16_t* area = nullptr;
  int index = 0;
  int size = 0;
};
image_location locate(memory_image& image, uint16_t word_address, const ImageLayout& layout);

}  // namespace fernwick

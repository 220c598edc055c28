// The tool's in-memory copy of a chip: program memory, the configuration
// area and the data EEPROM, each location held in a full 16-bit word. The
// arrays are sized for the largest map a chip may have (16384 program words,
// 16 configuration words, 256 EEPROM bytes); a chip's AddressMap
// (image/address_map.h) says how much of each it has and where each lies.
// Run control holds one image for the whole run; nothing is allocated at run
// time.
//
// Nothing here masks or checks a value: a word from a hex file may carry bits
// the chip does not have, and what happens to them is the device layer's
// business.
#pragma once

#include <cstdint>

#include "image/address_map.h"

namespace fernwick {

constexpr int MAX_PROGRAM_WORDS = 16384;
constexpr int MAX_CONFIG_WORDS = 16;
constexpr int MAX_DATA_BYTES = 256;
constexpr uint16_t CONFIG_BASE = 0x2000;
constexpr uint16_t DATA_BASE = 0x2100;
constexpr uint16_t BLANK_WORD = 0x3FFF;
constexpr int MAX_RECORD_WORDS = 127;

// Index of the configuration word inside config_memory (word address 0x2007).
constexpr int CONFIG_WORD_INDEX = 7;

// The PIC16x84's map: 1024 program words, 0x2000-0x2007, 64 EEPROM bytes.
constexpr AddressMap MAP_16X84 = midrange_map(1024, 8, 64);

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

}  // namespace fernwick

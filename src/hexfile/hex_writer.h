// The Intel HEX writer of the read job: the whole image of a chip as records
// of eight words (program memory, configuration area, data EEPROM; each
// area's last record shorter when its size is no multiple of eight) and the
// end record, uppercase digits, low byte first. For a PIC16x84 that is 137
// records and the end record, 138 lines, in DOS text mode exactly 6178 bytes.
//
// Record: ":" count(2) address(4) type(2) data(4 per word) checksum(2) "\n"
//   count    = 2 * words, address = 2 * word address
//   type     = 01 only for the empty record at address 0, else 00
//   checksum = two's complement of the low byte of the sum of all bytes
#pragma once

#include <cstdint>

#include "hexfile/text_stream.h"
#include "image/memory_image.h"

namespace fernwick {

constexpr int RECORD_WORDS = 8;

// The word count, or -1 as soon as any output fails. REQUIRES: count <= 127,
// word_address <= 0x7FFF.
int write_hex_record(TextWriter& out, uint16_t word_address, int count, const uint16_t* words);

// Writes the whole image of a chip of `layout` and the end record; false at
// the first failure. Prints nothing (the simulator saves its chip with it).
bool store_hex_quietly(TextWriter& out, const memory_image& image, const ImageLayout& layout);

// store_hex_quietly, and on failure the writing error message.
bool write_hex_file(TextWriter& out, const memory_image& image, const ImageLayout& layout);

// "%cWriting error! Check for free disk space.\n\n"
void print_writing_error();

}  // namespace fernwick

// The Intel HEX writer of the read job: the whole image of a chip as records
// of eight words (program memory, configuration area, data EEPROM, each from
// its place in the chip's AddressMap; an area's last record shorter when its
// size is no multiple of eight) and the end record, uppercase digits, low
// byte first. For a PIC16x84 that is 137 records and the end record, 138
// lines, in DOS text mode exactly 6178 bytes.
//
// Record: ":" count(2) address(4) type(2) data(4 per word) checksum(2) "\n"
//   count    = 2 * words, address = bits 15-0 of 2 * word address
//   type     = 01 only for the empty record at address 0, else 00
//   checksum = two's complement of the low byte of the sum of all bytes
//
// A map with an area that reaches byte 0x10000 or beyond (the 16F1xxx) is
// written as INHX32, as gpasm writes it: an extended linear address record
// ":02000004HHHHCC" (HHHH = bits 31-16 of the byte address) first, and
// again before each record whose bits 31-16 differ from the last one's. A
// map below 0x10000 needs none and gets none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hexfile/text_stream.h"
#include "image/address_map.h"
#include "image/memory_image.h"

namespace fernwick {

constexpr int RECORD_WORDS = 8;

// One data record (type 00; 01 when both the word address and the count are
// 0). Only bits 15-0 of its byte address go into it: the caller sends the
// extended linear address record of bits 31-16. Returns the word count, or
// -1 as soon as any output fails. REQUIRES: count <= 127.
int write_hex_record(TextWriter& out, uint32_t word_address, int count, const uint16_t* words);

// Writes the whole image of a chip of `map` and the end record; false at the
// first failure. Prints nothing (the simulator saves its chip with it).
bool store_hex_quietly(TextWriter& out, const memory_image& image, const AddressMap& map);

// One line of the file that store_hex_quietly writes for a map: an extended
// linear address record of bits 31-16 of `hex_address`, or the data record
// of `count` words of `area`, from its word `first`, at byte `hex_address`.
// Each begins at byte `offset` of the file. The layout depends on the map
// alone, so a word's record is always at the same place, whatever the image
// holds.
struct HexLine {
  bool extended;
  Area area;
  int first;
  int count;
  uint32_t hex_address;
  size_t offset;
};

// Every line of the file of `map` but the end record, in file order.
std::vector<HexLine> hex_lines(const AddressMap& map);
// The words of `image` that a data record carries.
const uint16_t* hex_line_words(const HexLine& line, const memory_image& image);
uint16_t* hex_line_words(const HexLine& line, memory_image& image);
// The bytes of `line` in the file of `image`, CR LF included.
std::string hex_line_text(const HexLine& line, const memory_image& image);
// The bytes of the whole file that store_hex_quietly writes.
std::string hex_file_text(const memory_image& image, const AddressMap& map);

// store_hex_quietly, and on failure the writing error message.
bool write_hex_file(TextWriter& out, const memory_image& image, const AddressMap& map);

// "%cWriting error! Check for free disk space.\n\n"
void print_writing_error();

}  // namespace fernwick

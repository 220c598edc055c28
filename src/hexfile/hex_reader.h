// The Intel HEX reader of the write job.
//
// Fields are read as formatted input reads "%2x" and "%4x": white space
// skipped, then at most w characters of optional sign, optional "0x" prefix
// and hexadecimal digits. A record is checked for an even byte count and
// address, its checksum and its line end; type 01 is the end record. Data
// records are placed through three windows (program 0x0000-0x03FF,
// configuration 0x2000-0x2007, data 0x2100-0x213F, by the word address of
// their first word); a record that runs past its window's end is an error.
//
// Address records (types 02 to 05) place nothing. After a type 02 or 04
// record with a non-zero data byte, data records are placed nowhere until a
// type 02 or 04 record whose data bytes are all zero: a PIC file never needs
// an address offset, and no offset leads into the three windows.
#pragma once

#include <cstdint>

#include "hexfile/text_stream.h"
#include "image/memory_image.h"

namespace fernwick {

enum : int {
  HEX_UNEXPECTED_EOF = -1,
  HEX_END_RECORD = -2,
  HEX_SKIPPED_LINE = -3,
  HEX_BAD_LINE_END = -4,
  HEX_ODD_VALUE = -5,
  HEX_BAD_CHECKSUM = -6,
  HEX_ILLEGAL_SYMBOL = -7,
  HEX_TYPE_MISMATCH = -8,
  HEX_BOUNDARY = -9,  // only in read_hex_file: a record runs past its window
};

// Reads one line. Returns the word count of a data record (0..127), having
// stored its word address, its type and its words, or a HEX_* code.
int read_hex_record(TextReader& in, uint16_t& word_address, record_buffer& buffer,
                    int& record_type);

struct HexError {
  int code = 0;       // a HEX_* code
  uint64_t line = 0;  // line number the message names
};

// What a whole file gave. The counts are 64-bit: a file of more lines than
// any int holds is read to its end and named by the right line number.
struct HexLoad {
  int64_t records = 0;         // records before the end record, or -1 with `error` filled
  uint64_t outside = 0;        // data records with words of which none was placed:
                               // outside the windows, or behind a non-zero offset
  uint32_t first_outside = 0;  // the word address of the first of them, offset included
  HexError error;
};

// Reads records up to the end record and places them into the image of a
// chip of `layout`. Prints nothing.
HexLoad load_hex_quietly(TextReader& in, memory_image& image, record_buffer& buffer,
                         const ImageLayout& layout);

// load_hex_quietly, and on failure the error's message with BEL and the line number.
HexLoad read_hex_file(TextReader& in, memory_image& image, record_buffer& buffer,
                      const ImageLayout& layout);

#ifdef FERNWICK_TEST_HOOKS
// Test builds only: load_hex_quietly counting as if `lines_before` lines had come
// before the first, so a test reaches line numbers past what an int holds
// without reading that many lines.
HexLoad load_hex_quietly_after_lines(TextReader& in, memory_image& image, record_buffer& buffer,
                                     const ImageLayout& layout, uint64_t lines_before);
#endif

// "%cHex-file error! ... in line %d.\n" for an error code.
void print_hex_error(const HexError& error);

}  // namespace fernwick

// The Intel HEX reader of the write job, in two steps: reading and placing.
//
// Reading takes the whole file before the chip is powered. Fields are read
// as formatted input reads "%2x" and "%4x": white space skipped, then at
// most w characters of optional sign, optional "0x" prefix and hexadecimal
// digits. A record is checked for an even byte count and address, its
// checksum and its line end; type 01 is the end record. Every error of the
// file's form is found here, so none can come once the chip is powered.
//
// The data records are kept by their full byte address, with the number of
// the line they came from. An extended linear address record (type 04) sets
// bits 31-16 of the addresses of the data records after it, an extended
// segment address record (type 02) adds 16 times its value; each holds two
// bytes, the high one first, at address 0. Address records and the start
// address records (types 03 and 05) place no word themselves; every other
// type is a data record, placed like type 00.
//
// Placing comes once the chip is known, through its AddressMap: a record
// goes to the area that holds its first byte address, word i to word
// (address - hex_base) / 2 + i of that area, a later record over an earlier
// one. A record whose first word lies in no area places nothing; one that
// runs past the end of its area is an error, named by its line.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "hexfile/text_stream.h"
#include "image/address_map.h"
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
  HEX_BOUNDARY = -9,  // only when placing: a record runs past its area
};

// Reads one line. Returns the word count of a data record (0..127), having
// stored its 16-bit word address, its type and its words, or a HEX_* code.
// An address record (02, 04) of other than two bytes, or not at address 0,
// is HEX_TYPE_MISMATCH, found before its data, as for the end record.
int read_hex_record(TextReader& in, uint16_t& word_address, record_buffer& buffer,
                    int& record_type);

struct HexError {
  int code = 0;       // a HEX_* code
  uint64_t line = 0;  // line number the message names
};

// The data records of a file with words, by full byte address and word
// count. A record of the same address and count as an earlier one covers
// every word of it: it takes its place and keeps the earlier line, which
// is the first that can be named for them. `order` keeps the file's order
// of the last of each, in which they are placed.
struct HexRecord {
  uint64_t first_line = 0;      // the line of the first record of this address and count
  uint64_t repeats = 1;         // how many records of the file it stands for
  uint64_t order = 0;           // when the last of them came
  std::vector<uint16_t> words;  // the last one's
};

// What reading a whole file gave. The counts are 64-bit: a file of more
// lines than any int holds is read to its end and named by the right line.
struct HexRecords {
  int64_t records = 0;  // records before the end record (address records and records
                        // of no words included), or -1 with `error` filled
  HexError error;
  std::map<std::pair<uint32_t, int>, HexRecord> by_address;  // (byte address, words)
};

// Reads records up to the end record. Prints nothing.
HexRecords read_hex_quietly(TextReader& in);

// read_hex_quietly, and on failure the error's message with BEL and the line number.
HexRecords read_hex_file(TextReader& in);

// What placing the records gave.
struct HexLoad {
  int64_t records = 0;   // the file's, or -1 with `error` filled (HEX_BOUNDARY)
  uint64_t outside = 0;  // data records with words whose first word lies in no area
  // The word address (byte address / 2) of the first word, in the file's
  // order, that the map has no place for: the first word of a record outside
  // every area, or the first past the end of an area.
  uint32_t first_outside = 0;
  bool any_outside = false;  // first_outside is set
  HexError error;
};

// Places the records into `image` (which the caller has blanked) by `map`.
// Prints nothing.
HexLoad place_hex_records(const HexRecords& file, const AddressMap& map, memory_image& image);

// Reads and places in one, quietly (the simulator's chip file, tests).
HexLoad load_hex_quietly(TextReader& in, memory_image& image, const AddressMap& map);

#ifdef FERNWICK_TEST_HOOKS
// Test builds only: read_hex_quietly counting as if `lines_before` lines
// had come before the first, so a test reaches line numbers past what an int
// holds without reading that many lines.
HexRecords read_hex_quietly_after_lines(TextReader& in, uint64_t lines_before);
#endif

// "%cHex-file error! ... in line %d.\n" for an error code.
void print_hex_error(const HexError& error);

}  // namespace fernwick

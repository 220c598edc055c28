// libFuzzer target for the hex reader: any bytes, read as a DOS text file,
// then placed by two maps (a PIC16x84's, below byte 0x10000, and a
// 12F1822's, with its configuration words and EEPROM in segment 1).
//
// Besides not crashing, a run checks what holds for every input:
//   - the result is -1 with a known error code and a line number of at least
//     1 and at most two more than the line feeds in the input (every line
//     counted ends in one, but the last may end at the end of the file), or a
//     record count no greater than the number of ':' in the input;
//   - carriage returns are invisible and a Ctrl+Z ends the file, so the input
//     with its CRs removed and cut at its first Ctrl+Z reads and places the
//     same way;
//   - an image that was placed writes out and reads back unchanged, in the
//     number of records its map gives (address records included).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hexfile/hex_reader.h"
#include "hexfile/hex_writer.h"
#include "hexfile/text_stream.h"
#include "image/address_map.h"
#include "image/memory_image.h"

namespace {

using namespace fernwick;

struct Map {
  AddressMap map;
  int64_t records;  // of a whole image written by the writer
};
const Map MAPS[] = {{midrange_map(1024, 8, 64), 137}, {enhanced_map(2048, 9, 256), 2 + 290}};

struct Outcome {
  HexRecords records;
  HexLoad placed[2];
  memory_image image[2];
};

HexRecords read(const std::string& bytes) {
  std::string copy = bytes;
  FILE* file = fmemopen(copy.data(), copy.size(), "r");
  if (file == nullptr) std::abort();
  TextReader reader(file);
  HexRecords records = read_hex_quietly(reader);
  std::fclose(file);
  return records;
}

Outcome load(const std::string& bytes) {
  Outcome out;
  out.records = read(bytes);
  for (int m = 0; m < 2; ++m) {
    fill_blank(out.image[m]);
    out.placed[m] = place_hex_records(out.records, MAPS[m].map, out.image[m]);
  }
  return out;
}

bool same_image(const memory_image& a, const memory_image& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_load(const HexLoad& a, const HexLoad& b) {
  return a.records == b.records && a.error.code == b.error.code && a.error.line == b.error.line &&
         a.outside == b.outside && a.any_outside == b.any_outside &&
         a.first_outside == b.first_outside;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Outcome first = load(input);

  size_t line_feeds = 0, colons = 0;
  for (char c : input) {
    if (c == '\n') ++line_feeds;
    if (c == ':') ++colons;
  }
  const HexRecords& read_first = first.records;
  if (read_first.records == -1) {
    const int code = read_first.error.code;
    if (code > HEX_UNEXPECTED_EOF || code <= HEX_BOUNDARY || code == HEX_END_RECORD ||
        code == HEX_SKIPPED_LINE)
      std::abort();
    if (read_first.error.line < 1 || static_cast<size_t>(read_first.error.line) > line_feeds + 2)
      std::abort();
  } else if (read_first.records < 0 || static_cast<size_t>(read_first.records) > colons) {
    std::abort();
  }

  std::string plain;
  for (char c : input) {
    if (c == 26) break;
    if (c != '\r') plain.push_back(c);
  }
  const Outcome second = load(plain);
  for (int m = 0; m < 2; ++m) {
    const HexLoad& placed = first.placed[m];
    if (!same_load(placed, second.placed[m]) || !same_image(first.image[m], second.image[m]))
      std::abort();
    if (placed.records == -1 && read_first.records >= 0) {
      if (placed.error.code != HEX_BOUNDARY || placed.error.line < 1 || !placed.any_outside)
        std::abort();
    }
    if (placed.records < 0) continue;

    char* text = nullptr;
    size_t length = 0;
    FILE* file = open_memstream(&text, &length);
    if (file == nullptr) std::abort();
    TextWriter writer(file);
    if (!store_hex_quietly(writer, first.image[m], MAPS[m].map)) std::abort();
    std::fclose(file);
    const std::string written(text, length);
    std::free(text);
    memory_image back;
    fill_blank(back);
    const HexLoad again = place_hex_records(read(written), MAPS[m].map, back);
    if (again.records != MAPS[m].records || again.any_outside || !same_image(back, first.image[m]))
      std::abort();
  }
  return 0;
}

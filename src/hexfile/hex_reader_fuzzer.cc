// libFuzzer target for the hex reader: any bytes, read as a DOS text file.
//
// Besides not crashing, a run checks what holds for every input:
//   - the result is -1 with a known error code and a line number of at least
//     1 and at most two more than the line feeds in the input (every line
//     counted ends in one, but the last may end at the end of the file), or a
//     record count no greater than the number of ':' in the input;
//   - carriage returns are invisible and a Ctrl+Z ends the file, so the input
//     with its CRs removed and cut at its first Ctrl+Z reads the same way;
//   - an image that loaded writes out and reads back unchanged, 137 records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hexfile/hex_reader.h"
#include "hexfile/hex_writer.h"
#include "hexfile/text_stream.h"
#include "image/memory_image.h"

namespace {

using namespace fernwick;

struct Outcome {
  int64_t result = 0;
  HexError error;
  memory_image image;
};

Outcome load(const std::string& bytes) {
  Outcome out;
  fill_blank(out.image);
  std::string copy = bytes;
  FILE* file = fmemopen(copy.data(), copy.size(), "r");
  if (file == nullptr) std::abort();
  TextReader reader(file);
  record_buffer buffer;
  const HexLoad loaded = load_hex_quietly(reader, out.image, buffer, LAYOUT_16X84);
  out.result = loaded.records;
  out.error = loaded.error;
  std::fclose(file);
  return out;
}

bool same_image(const memory_image& a, const memory_image& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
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
  if (first.result == -1) {
    if (first.error.code > HEX_UNEXPECTED_EOF || first.error.code < HEX_BOUNDARY ||
        first.error.code == HEX_END_RECORD || first.error.code == HEX_SKIPPED_LINE)
      std::abort();
    if (first.error.line < 1 || static_cast<size_t>(first.error.line) > line_feeds + 2)
      std::abort();
  } else if (first.result < 0 || static_cast<size_t>(first.result) > colons) {
    std::abort();
  }

  std::string plain;
  for (char c : input) {
    if (c == 26) break;
    if (c != '\r') plain.push_back(c);
  }
  const Outcome second = load(plain);
  if (second.result != first.result || second.error.code != first.error.code ||
      second.error.line != first.error.line || !same_image(first.image, second.image))
    std::abort();

  if (first.result >= 0) {
    char* text = nullptr;
    size_t length = 0;
    FILE* file = open_memstream(&text, &length);
    if (file == nullptr) std::abort();
    TextWriter writer(file);
    if (!store_hex_quietly(writer, first.image, LAYOUT_16X84)) std::abort();
    std::fclose(file);
    const Outcome back = load(std::string(text, length));
    std::free(text);
    if (back.result != 137 || !same_image(back.image, first.image)) std::abort();
  }
  return 0;
}

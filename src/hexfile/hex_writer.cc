#include "hexfile/hex_writer.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"

namespace fernwick {

namespace {

constexpr int TYPE_DATA = 0;
constexpr int TYPE_END = 1;
constexpr int TYPE_EXTENDED_LINEAR = 4;

// Appends `value` as `digits` upper-case hexadecimal digits, as "%0*X"
// would (the simulator rewrites records of its chip file after every cycle).
void put_hex(std::string& text, unsigned value, int digits) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += DIGITS[(value >> shift) & 0xF];
}

// The line of one record of `type` at the 16-bit `byte_address`, with
// `count` words, each low byte first; a line feed ends it, which the text
// writer stores as CR LF.
std::string record_text(uint16_t byte_address, int type, int count, const uint16_t* words) {
  const int byte_count = 2 * count;
  std::string text = ":";
  text.reserve(16 + 4 * static_cast<size_t>(count));
  put_hex(text, static_cast<unsigned>(byte_count), 2);
  put_hex(text, byte_address, 4);
  put_hex(text, static_cast<unsigned>(type), 2);
  unsigned sum = byte_count + (byte_address >> 8) + (byte_address & 0xFF) + type;

  for (int i = 0; i < count; ++i) {
    const unsigned low = words[i] & 0xFF;
    const unsigned high = words[i] >> 8;
    put_hex(text, low, 2);
    put_hex(text, high, 2);
    sum += low + high;
  }

  put_hex(text, (256 - sum % 256) % 256, 2);
  text += '\n';
  return text;
}

// Bytes of a record's line in the file: ':', count, address, type, four
// digits a word, checksum, CR LF.
size_t record_size(int count) {
  return 13 + 4 * static_cast<size_t>(count);
}

// ":02000004HHHHCC": bits 31-16 of the byte addresses that follow, high
// byte first (so the one "word" carries its bytes swapped).
std::string extended_linear_text(uint16_t upper) {
  const uint16_t swapped = static_cast<uint16_t>((upper >> 8) | ((upper & 0xFF) << 8));
  return record_text(0, TYPE_EXTENDED_LINEAR, 1, &swapped);
}

// The lines of one area, in records of RECORD_WORDS words (the last one
// shorter if the area's size is not a multiple of it; none crosses a 64K
// boundary), each after the extended linear address record its bits 31-16
// need when they differ from `upper`'s.
void area_lines(Area area, const AreaPlace& place, int size, uint32_t& upper, size_t& offset,
                std::vector<HexLine>& lines) {
  int index = 0;
  while (index < size) {
    const uint32_t byte_address = place.hex_base + 2 * static_cast<uint32_t>(index);
    const int to_boundary = static_cast<int>((0x10000 - (byte_address & 0xFFFF)) / 2);
    int count = size - index < RECORD_WORDS ? size - index : RECORD_WORDS;
    if (count > to_boundary) count = to_boundary;
    if (byte_address >> 16 != upper) {
      upper = byte_address >> 16;
      lines.push_back({true, area, 0, 1, upper << 16, offset});
      offset += record_size(1);
    }
    lines.push_back({false, area, index, count, byte_address, offset});
    offset += record_size(count);
    index += count;
  }
}

// The words of an area that the chip has and the image holds.
int words_of(const AreaPlace& place, int room) {
  return place.words < room ? place.words : room;
}

// The words of an image's area that a data record carries.
template <typename Image>
auto* words_in(const HexLine& line, Image& image) {
  auto* area = line.area == Area::kProgram  ? image.program_memory
               : line.area == Area::kConfig ? image.config_memory
                                            : image.data_memory;
  return area + line.first;
}

// A line as it is in the file: its line feed stored as CR LF.
std::string in_file(std::string text) {
  text.insert(text.size() - 1, 1, '\r');
  return text;
}

// The text of `line` as it goes to the text writer (a line feed at its end).
std::string line_text(const HexLine& line, const memory_image& image) {
  if (line.extended) return extended_linear_text(static_cast<uint16_t>(line.hex_address >> 16));
  return record_text(static_cast<uint16_t>(line.hex_address), TYPE_DATA, line.count,
                     words_in(line, image));
}

}  // namespace

int write_hex_record(TextWriter& out, uint32_t word_address, int count, const uint16_t* words) {
  const int type = (word_address == 0 && count == 0) ? TYPE_END : TYPE_DATA;
  if (!out.put(record_text(static_cast<uint16_t>(2 * word_address), type, count, words))) return -1;
  return count;
}

std::vector<HexLine> hex_lines(const AddressMap& map) {
  const int program = words_of(map.program, MAX_PROGRAM_WORDS);
  const int config = words_of(map.config, MAX_CONFIG_WORDS);
  const int data = words_of(map.data, MAX_DATA_BYTES);
  std::vector<HexLine> lines;
  size_t offset = 0;
  uint32_t upper = 0;
  // gpasm's INHX32 opens with the zero address whenever any word needs one.
  if ((program > 0 && map.program.hex_end() > 0x10000) ||
      (config > 0 && map.config.hex_end() > 0x10000) ||
      (data > 0 && map.data.hex_end() > 0x10000)) {
    lines.push_back({true, Area::kProgram, 0, 1, 0, offset});
    offset += record_size(1);
  }
  area_lines(Area::kProgram, map.program, program, upper, offset, lines);
  area_lines(Area::kConfig, map.config, config, upper, offset, lines);
  area_lines(Area::kData, map.data, data, upper, offset, lines);
  return lines;
}

uint16_t* hex_line_words(const HexLine& line, memory_image& image) {
  return words_in(line, image);
}

const uint16_t* hex_line_words(const HexLine& line, const memory_image& image) {
  return words_in(line, image);
}

std::string hex_line_text(const HexLine& line, const memory_image& image) {
  return in_file(line_text(line, image));
}

std::string hex_file_text(const memory_image& image, const AddressMap& map) {
  std::string text;
  for (const HexLine& line : hex_lines(map)) text += hex_line_text(line, image);
  return text + in_file(record_text(0, TYPE_END, 0, nullptr));
}

bool store_hex_quietly(TextWriter& out, const memory_image& image, const AddressMap& map) {
  for (const HexLine& line : hex_lines(map))
    if (!out.put(line_text(line, image))) return false;
  return write_hex_record(out, 0, 0, nullptr) == 0 && out.flush();
}

bool write_hex_file(TextWriter& out, const memory_image& image, const AddressMap& map) {
  if (store_hex_quietly(out, image, map)) return true;
  print_writing_error();
  return false;
}

void print_writing_error() {
  console_printf("%cWriting error! Check for free disk space.\n\n", BEL);
}

}  // namespace fernwick

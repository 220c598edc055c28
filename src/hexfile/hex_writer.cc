#include "hexfile/hex_writer.h"

#include <cstdio>
#include <string>

#include "platform/console.h"

namespace fernwick {

namespace {

constexpr int TYPE_DATA = 0;
constexpr int TYPE_END = 1;
constexpr int TYPE_EXTENDED_LINEAR = 4;

// Appends `value` as `digits` upper-case hexadecimal digits, as "%0*X"
// would (a record is written a few hundred thousand times a job on the
// simulator, which keeps its chip file up to date).
void put_hex(std::string& text, unsigned value, int digits) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += DIGITS[(value >> shift) & 0xF];
}

// One record of `type` at the 16-bit `byte_address`, with `count` words,
// each low byte first.
int write_record(TextWriter& out, uint16_t byte_address, int type, int count,
                 const uint16_t* words) {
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
  if (!out.put(text)) return -1;
  return count;
}

// ":02000004HHHHCC": bits 31-16 of the byte addresses that follow, high
// byte first (so the one "word" carries its bytes swapped).
bool write_extended_linear(TextWriter& out, uint16_t upper) {
  const uint16_t swapped = static_cast<uint16_t>((upper >> 8) | ((upper & 0xFF) << 8));
  return write_record(out, 0, TYPE_EXTENDED_LINEAR, 1, &swapped) == 1;
}

// The file as it is being written: bits 31-16 of the byte addresses that a
// data record carries now.
struct Sheet {
  TextWriter& out;
  uint32_t upper = 0;

  // One area as records of RECORD_WORDS words (the last one shorter if the
  // area's size is not a multiple of it; none crosses a 64K boundary).
  bool write_area(const AreaPlace& place, const uint16_t* words, int size) {
    int index = 0;
    while (index < size) {
      const uint32_t byte_address = place.hex_base + 2 * static_cast<uint32_t>(index);
      const int to_boundary = static_cast<int>((0x10000 - (byte_address & 0xFFFF)) / 2);
      int count = size - index < RECORD_WORDS ? size - index : RECORD_WORDS;
      if (count > to_boundary) count = to_boundary;
      if (byte_address >> 16 != upper) {
        upper = byte_address >> 16;
        if (!write_extended_linear(out, static_cast<uint16_t>(upper))) return false;
      }
      if (write_hex_record(out, byte_address / 2, count, words + index) < 0) return false;
      index += count;
    }
    return true;
  }
};

// The words of an area that the chip has and the image holds.
int words_of(const AreaPlace& place, int room) {
  return place.words < room ? place.words : room;
}

}  // namespace

int write_hex_record(TextWriter& out, uint32_t word_address, int count, const uint16_t* words) {
  const int type = (word_address == 0 && count == 0) ? TYPE_END : TYPE_DATA;
  return write_record(out, static_cast<uint16_t>(2 * word_address), type, count, words);
}

bool store_hex_quietly(TextWriter& out, const memory_image& image, const AddressMap& map) {
  Sheet sheet{out};
  const int program = words_of(map.program, MAX_PROGRAM_WORDS);
  const int config = words_of(map.config, MAX_CONFIG_WORDS);
  const int data = words_of(map.data, MAX_DATA_BYTES);
  // gpasm's INHX32 opens with the zero address whenever any word needs one.
  const bool extended = (program > 0 && map.program.hex_end() > 0x10000) ||
                        (config > 0 && map.config.hex_end() > 0x10000) ||
                        (data > 0 && map.data.hex_end() > 0x10000);
  if (extended && !write_extended_linear(out, 0)) return false;
  return sheet.write_area(map.program, image.program_memory, program) &&
         sheet.write_area(map.config, image.config_memory, config) &&
         sheet.write_area(map.data, image.data_memory, data) &&
         write_hex_record(out, 0, 0, nullptr) == 0 && out.flush();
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

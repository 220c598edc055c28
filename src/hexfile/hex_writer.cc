#include "hexfile/hex_writer.h"

#include <cstdio>
#include <string>

#include "platform/console.h"

namespace fernwick {

namespace {

// Appends `value` as `digits` upper-case hexadecimal digits, as "%0*X"
// would (a record is written a few hundred thousand times a job on the
// simulator, which keeps its chip file up to date).
void put_hex(std::string& text, unsigned value, int digits) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += DIGITS[(value >> shift) & 0xF];
}

}  // namespace

int write_hex_record(TextWriter& out, uint16_t word_address, int count, const uint16_t* words) {
  const int type = (word_address == 0 && count == 0) ? 1 : 0;
  const int byte_count = 2 * count;
  const uint16_t byte_address = static_cast<uint16_t>(2 * word_address);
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

namespace {

// One area as records of RECORD_WORDS words (the last one shorter if the
// area's size is not a multiple of it).
bool write_area(TextWriter& out, uint16_t base, const uint16_t* words, int size) {
  int index = 0;
  while (index < size) {
    const int count = size - index < RECORD_WORDS ? size - index : RECORD_WORDS;
    const int written =
        write_hex_record(out, static_cast<uint16_t>(base + index), count, words + index);
    if (written < 0) return false;
    index += written;
  }
  return true;
}

}  // namespace

bool store_hex_quietly(TextWriter& out, const memory_image& image, const ImageLayout& layout) {
  return write_area(out, 0, image.program_memory, layout.program_words) &&
         write_area(out, CONFIG_BASE, image.config_memory, layout.config_words) &&
         write_area(out, DATA_BASE, image.data_memory, layout.data_bytes) &&
         write_hex_record(out, 0, 0, nullptr) == 0 && out.flush();
}

bool write_hex_file(TextWriter& out, const memory_image& image, const ImageLayout& layout) {
  if (store_hex_quietly(out, image, layout)) return true;
  print_writing_error();
  return false;
}

void print_writing_error() {
  console_printf("%cWriting error! Check for free disk space.\n\n", BEL);
}

}  // namespace fernwick

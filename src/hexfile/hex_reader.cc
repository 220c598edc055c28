#include "hexfile/hex_reader.h"

#include "platform/console.h"

namespace fernwick {

namespace {

bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f';
}

int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A hexadecimal field read the way "%2x" / "%4x" reads it: blanks skipped
// (not counted), then at most `width` characters of an optional sign, an
// optional "0x" after a leading "0", and digits. The character that stops
// the field is left unread. False when there is no digit where the first one
// should be (a lone "0x" is the digit 0). `negative` tells a minus sign.
bool read_field(TextReader& in, int width, int& value, bool& negative) {
  int c;
  do {
    c = in.get();
  } while (is_blank(c));

  negative = false;
  int left = width;
  if (c == '+' || c == '-') {
    negative = c == '-';
    --left;
    c = in.get();
  }

  bool have_digit = false;
  int magnitude = 0;
  if (left > 0 && c == '0') {
    have_digit = true;
    --left;
    if (left > 0) {
      c = in.get();
      if (c == 'x' || c == 'X') {
        --left;
        if (left > 0) c = in.get();
      }
    }
  }
  while (left > 0) {
    const int d = hex_digit(c);
    if (d < 0) break;
    have_digit = true;
    magnitude = magnitude * 16 + d;
    --left;
    if (left > 0) c = in.get();
  }
  // Everything read was used when the width ran out; otherwise `c` stopped
  // the field and is the next character the record sees.
  if (left > 0) in.unget(c);

  value = negative ? -magnitude : magnitude;
  return have_digit;
}

// A field as the record's arithmetic takes it: 16-bit two's complement.
bool read_word_field(TextReader& in, int width, uint16_t& value) {
  int v;
  bool negative;
  if (!read_field(in, width, v, negative)) return false;
  value = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

int read_hex_record(TextReader& in, uint16_t& word_address, record_buffer& buffer,
                    int& record_type) {
  int c = in.get();
  if (c == EOF) return HEX_UNEXPECTED_EOF;
  if (c != ':') {
    while (c != '\n') {
      if (c == EOF) return HEX_UNEXPECTED_EOF;
      c = in.get();
    }
    return HEX_SKIPPED_LINE;
  }

  int byte_count;
  bool negative;
  if (!read_field(in, 2, byte_count, negative)) return HEX_ILLEGAL_SYMBOL;
  // A negative count has no word count to report: refused like a bad digit.
  if (byte_count < 0) return HEX_ILLEGAL_SYMBOL;
  if (byte_count % 2 != 0) return HEX_ODD_VALUE;
  const int word_count = byte_count / 2;
  unsigned sum = byte_count;

  uint16_t address;
  if (!read_word_field(in, 4, address)) return HEX_ILLEGAL_SYMBOL;
  if (address % 2 != 0) return HEX_ODD_VALUE;
  sum += (address >> 8) + (address & 0xFF);
  word_address = address / 2;

  uint16_t type;
  if (!read_word_field(in, 2, type)) return HEX_ILLEGAL_SYMBOL;
  sum += type;
  record_type = type;
  if (type == 1 && (byte_count != 0 || address != 0)) return HEX_TYPE_MISMATCH;

  for (int i = 0; i < word_count; ++i) {
    uint16_t low, high;
    if (!read_word_field(in, 2, low) || !read_word_field(in, 2, high)) return HEX_ILLEGAL_SYMBOL;
    buffer.words[i] = static_cast<uint16_t>(low + 256 * high);
    sum += low + high;
  }

  uint16_t checksum;
  if (!read_word_field(in, 2, checksum)) return HEX_ILLEGAL_SYMBOL;
  sum += checksum;
  if (sum % 256 != 0) return HEX_BAD_CHECKSUM;

  c = in.get();
  if (c != '\n' && c != EOF) return HEX_BAD_LINE_END;
  return type == 1 ? HEX_END_RECORD : word_count;
}

namespace {

HexLoad load_hex_from(TextReader& in, memory_image& image, record_buffer& buffer,
                      const ImageLayout& layout, uint64_t first_line) {
  HexLoad load;
  // Set by a type 02/04 record with an offset: no data record lands in the
  // image until an offset of zero is given again.
  bool offset_away = false;
  uint32_t offset = 0;  // that offset, as a byte address
  const auto failed = [&load](int code, uint64_t line) {
    load.records = -1;
    load.error = {code, line};
    return load;
  };

  for (uint64_t line_number = first_line;; ++line_number) {
    uint16_t word_address = 0;
    int type = 0;
    const int result = read_hex_record(in, word_address, buffer, type);
    if (result == HEX_END_RECORD) return load;
    if (result == HEX_SKIPPED_LINE) continue;
    if (result < 0) return failed(result, line_number);
    ++load.records;

    if (type >= 2 && type <= 5) {
      if (type == 2 || type == 4) {
        offset_away = false;
        for (int i = 0; i < result; ++i) {
          if (buffer.words[i] != 0) offset_away = true;
        }
        // The offset is big-endian: the word's bytes swapped.
        const uint32_t value =
            result > 0 ? ((buffer.words[0] & 0xFFu) << 8) | (buffer.words[0] >> 8) : 0;
        offset = type == 2 ? value << 4 : value << 16;
      }
      continue;
    }
    const image_location place =
        offset_away ? image_location{} : locate(image, word_address, layout);
    if (place.area == nullptr) {
      if (result > 0 && load.outside++ == 0)
        load.first_outside = (offset_away ? offset / 2 : 0) + word_address;
      continue;
    }
    for (int i = 0; i < result; ++i) {
      if (place.index + i >= place.size) return failed(HEX_BOUNDARY, line_number);
      place.area[place.index + i] = buffer.words[i];
    }
  }
}

}  // namespace

HexLoad load_hex_quietly(TextReader& in, memory_image& image, record_buffer& buffer,
                         const ImageLayout& layout) {
  return load_hex_from(in, image, buffer, layout, 1);
}

#ifdef FERNWICK_TEST_HOOKS
HexLoad load_hex_quietly_after_lines(TextReader& in, memory_image& image, record_buffer& buffer,
                                     const ImageLayout& layout, uint64_t lines_before) {
  return load_hex_from(in, image, buffer, layout, lines_before + 1);
}
#endif

HexLoad read_hex_file(TextReader& in, memory_image& image, record_buffer& buffer,
                      const ImageLayout& layout) {
  const HexLoad load = load_hex_quietly(in, image, buffer, layout);
  if (load.records < 0) print_hex_error(load.error);
  return load;
}

void print_hex_error(const HexError& error) {
  const char* format = nullptr;
  switch (error.code) {
    case HEX_BAD_LINE_END:
      format = "%cHex-file error! Too long or short line %llu.\n";
      break;
    case HEX_ODD_VALUE:
      format = "%cHex-file error! Parity violation in line %llu.\n";
      break;
    case HEX_BAD_CHECKSUM:
      format = "%cHex-file error! CheckSum mismatch in line %llu.\n";
      break;
    case HEX_ILLEGAL_SYMBOL:
      format = "%cHex-file error! Illegal symbol in line %llu.\n";
      break;
    case HEX_TYPE_MISMATCH:
      format = "%cHex-file error! Line type & data mismatch in line %llu.\n";
      break;
    case HEX_UNEXPECTED_EOF:
      format = "%cHex-file error! Unexpected EOF in line %llu.\n";
      break;
    case HEX_BOUNDARY:
      format = "%cHex-file error! Area boundaries violation in line %llu.\n";
      break;
    default:
      return;
  }
  console_printf(format, BEL, static_cast<unsigned long long>(error.line));
}

}  // namespace fernwick

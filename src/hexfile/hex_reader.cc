#include "hexfile/hex_reader.h"

#include <algorithm>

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
    // A record with blanks before its ':' would be passed over with all its
    // words: the first character that is no blank decides.
    while (c != '\n' && is_blank(c)) c = in.get();
    if (c == ':') return HEX_ILLEGAL_SYMBOL;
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
  if ((type == 2 || type == 4) && (byte_count != 2 || address != 0)) return HEX_TYPE_MISMATCH;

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

HexRecords read_records_from(TextReader& in, uint64_t first_line) {
  HexRecords file;
  record_buffer buffer;
  // What the last address record (type 02 or 04) adds to the address of
  // every data record after it.
  uint32_t base = 0;
  uint64_t order = 0;
  for (uint64_t line_number = first_line;; ++line_number) {
    uint16_t word_address = 0;
    int type = 0;
    const int result = read_hex_record(in, word_address, buffer, type);
    if (result == HEX_END_RECORD) return file;
    if (result == HEX_SKIPPED_LINE) continue;
    if (result < 0) {
      file.records = -1;
      file.error = {result, line_number};
      file.by_address.clear();
      return file;
    }
    ++file.records;
    if (type == 2 || type == 4) {
      // The value is big-endian: the word's bytes swapped.
      const uint32_t value = ((buffer.words[0] & 0xFFu) << 8) | (buffer.words[0] >> 8);
      base = type == 2 ? value << 4 : value << 16;
      continue;
    }
    if (type == 3 || type == 5 || result == 0) continue;

    const uint32_t byte_address = base + 2u * word_address;
    auto [at, fresh] = file.by_address.try_emplace({byte_address, result});
    HexRecord& record = at->second;
    if (fresh) {
      record.first_line = line_number;
    } else {
      ++record.repeats;
    }
    record.order = order++;
    record.words.assign(buffer.words, buffer.words + result);
  }
}

// The image's words of an area, and how many of them the map gives the chip
// (never more than the image holds).
struct Target {
  const AreaPlace* place;
  uint16_t* words;
  int size;
};

}  // namespace

HexRecords read_hex_quietly(TextReader& in) {
  return read_records_from(in, 1);
}

#ifdef FERNWICK_TEST_HOOKS
HexRecords read_hex_quietly_after_lines(TextReader& in, uint64_t lines_before) {
  return read_records_from(in, lines_before + 1);
}
#endif

HexRecords read_hex_file(TextReader& in) {
  HexRecords file = read_hex_quietly(in);
  if (file.records < 0) print_hex_error(file.error);
  return file;
}

HexLoad place_hex_records(const HexRecords& file, const AddressMap& map, memory_image& image) {
  HexLoad load;
  load.records = file.records;
  if (file.records < 0) {
    load.error = file.error;
    return load;
  }
  const auto capped = [](int words, int room) { return words < room ? words : room; };
  const Target targets[] = {
      {&map.program, image.program_memory, capped(map.program.words, MAX_PROGRAM_WORDS)},
      {&map.config, image.config_memory, capped(map.config.words, MAX_CONFIG_WORDS)},
      {&map.data, image.data_memory, capped(map.data.words, MAX_DATA_BYTES)},
  };

  // The judgements first, in the file's order of first lines: the first
  // record past an area's end, the first word with no place. A record that
  // runs on from one area into the next, where the file places them side by
  // side (0x1FFF and the ID words of an 8192-word chip), is placed in both.
  struct Placing {
    const HexRecord* record;
    const Target* target;
    uint32_t index;  // in the target
    int first;       // the record's first word placed there
    int count;       // and how many
  };
  const auto target_at = [&](uint32_t byte_address) -> const Target* {
    const Target* found = nullptr;
    for (const Target& t : targets) {
      if (t.size > 0 && byte_address >= t.place->hex_base &&
          byte_address - t.place->hex_base < 2u * static_cast<uint32_t>(t.size))
        found = &t;
    }
    return found;
  };
  std::vector<Placing> placings;
  placings.reserve(file.by_address.size());
  uint64_t first_misfit_line = 0, boundary_line = 0;
  for (const auto& [key, record] : file.by_address) {
    const uint32_t byte_address = key.first;
    const int count = key.second;
    const Target* target = target_at(byte_address);
    uint32_t misfit = 0;
    bool fits = true;
    if (target == nullptr) {
      load.outside += record.repeats;
      misfit = byte_address / 2;
      fits = false;
    } else {
      uint32_t address = byte_address;
      for (int first = 0; first < count;) {
        const uint32_t index = (address - target->place->hex_base) / 2;
        const int room = target->size - static_cast<int>(index);
        const int taken = count - first < room ? count - first : room;
        placings.push_back({&record, target, index, first, taken});
        first += taken;
        address += 2 * static_cast<uint32_t>(taken);
        if (first == count) break;
        target = target_at(address);
        if (target == nullptr || target->place->hex_base != address) {
          misfit = address / 2;
          fits = false;
          if (boundary_line == 0 || record.first_line < boundary_line)
            boundary_line = record.first_line;
          break;
        }
      }
    }
    if (!fits && (!load.any_outside || record.first_line < first_misfit_line)) {
      load.any_outside = true;
      load.first_outside = misfit;
      first_misfit_line = record.first_line;
    }
  }
  if (boundary_line != 0) {
    load.records = -1;
    load.error = {HEX_BOUNDARY, boundary_line};
    return load;
  }

  std::sort(placings.begin(), placings.end(),
            [](const Placing& a, const Placing& b) { return a.record->order < b.record->order; });
  for (const Placing& p : placings) {
    const auto from = p.record->words.begin() + p.first;
    std::copy(from, from + p.count, p.target->words + p.index);
  }
  return load;
}

HexLoad load_hex_quietly(TextReader& in, memory_image& image, const AddressMap& map) {
  return place_hex_records(read_hex_quietly(in), map, image);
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

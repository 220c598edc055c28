#include "support/port_transcript.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ports/lines.h"

namespace fernwick::testing {

namespace {

// The command codes' names, kept here apart from the chips' table.
const char* command_name(unsigned code) {
  switch (code) {
    case 0x00:
      return "LD_CFG";
    case 0x01:
      return "ERASE_1";
    case 0x02:
      return "LD_PGM";
    case 0x03:
      return "LD_DATA";
    case 0x04:
      return "RD_PGM";
    case 0x05:
      return "RD_DATA";
    case 0x06:
      return "INC";
    case 0x07:
      return "ERASE_7";
    case 0x08:
      return "BEGIN";
    case 0x09:
      return "BULK_PGM";
    case 0x0B:
      return "BULK_DATA";
    case 0x17:
      return "END";
    case 0x18:
      return "BEGIN_ONLY";
    case 0x1F:
      return "CHIP_ERASE";
    default:
      return nullptr;
  }
}
bool loads(unsigned code) {
  return code == 0x00 || code == 0x02 || code == 0x03;
}
bool reads(unsigned code) {
  return code == 0x04 || code == 0x05;
}

struct Call {
  char kind;       // 'P', 'S', 'W', 'X'
  unsigned value;  // the pattern, the status (0x100: not landed), the ms
  std::string text;
};

std::vector<Call> parse(const std::string& log) {
  std::vector<Call> calls;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    Call call{line.empty() ? '?' : line[0], 0, line};
    if (line.size() > 2) {
      char* stop = nullptr;
      const unsigned long v = std::strtoul(line.c_str() + 2, &stop, call.kind == 'W' ? 10 : 16);
      call.value = *stop ? 0x100 : static_cast<unsigned>(v);
    }
    calls.push_back(call);
  }
  return calls;
}

// The chip's RB7 in a sample: 1 for a sample with ACK clear, -1 for a
// status other than the two a chip gives.
int bit_of(const Call& c) {
  if (c.kind != 'S') return -1;
  if (c.value == nack_status(true)) return 1;
  if (c.value == nack_status(false)) return 0;
  return -1;
}

// A frame out of `count` bits at calls[i]: each bit clock high, then low,
// then two samples. Its bits and the two samples' RB7.
bool match_out(const std::vector<Call>& calls, size_t i, int count, unsigned& bits,
               unsigned& tail) {
  if (i + 2 * count + 2 > calls.size()) return false;
  bits = 0;
  for (int k = 0; k < count; ++k) {
    const Call& high = calls[i + 2 * k];
    const Call& low = calls[i + 2 * k + 1];
    if (high.kind != 'P' || low.kind != 'P') return false;
    const unsigned b = low.value & LINE_DATA;
    if (high.value != (LINE_POWER | LINE_CLOCK | b) || low.value != (LINE_POWER | b)) return false;
    bits |= b << k;
  }
  const int a = bit_of(calls[i + 2 * count]), z = bit_of(calls[i + 2 * count + 1]);
  if (a < 0 || z < 0) return false;
  tail = static_cast<unsigned>(a | z << 1);
  return true;
}

// A frame in at calls[i]: sixteen times clock high, clock low, a sample;
// then two samples. Bit k of `bits` is sample k's RB7 (k < 18).
bool match_in(const std::vector<Call>& calls, size_t i, unsigned& bits) {
  if (i + 16 * 3 + 2 > calls.size()) return false;
  bits = 0;
  for (int k = 0; k < 16; ++k) {
    const Call* c = &calls[i + 3 * k];
    if (c[0].kind != 'P' || c[0].value != (LINE_POWER | LINE_READ | LINE_CLOCK) ||
        c[1].kind != 'P' || c[1].value != (LINE_POWER | LINE_READ))
      return false;
    const int b = bit_of(c[2]);
    if (b < 0) return false;
    bits |= static_cast<unsigned>(b) << k;
  }
  for (int k = 0; k < 2; ++k) {
    const int b = bit_of(calls[i + 48 + k]);
    if (b < 0) return false;
    bits |= static_cast<unsigned>(b) << (16 + k);
  }
  return true;
}

std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

// The simulated chip leaves RB7 low after a frame out; in a frame in it reads
// high at the first and last clocks and the two samples after: those go
// without saying.
constexpr unsigned USUAL_OUT_TAIL = 0;
constexpr unsigned IN_WORD_BITS = 0x3FFF << 1;
constexpr unsigned USUAL_IN_REST = 0x38001;

class Writer {
 public:
  // A pattern outside a frame starts a line that only waits may join.
  void raw(const std::string& t) {
    end_line();
    token(t);
    raw_ = true;
  }
  void token(const std::string& t) {
    if (raw_) end_line();
    if (!line_.empty()) line_ += ' ';
    line_ += t;
  }
  void wait(const std::string& t) {
    if (!line_.empty()) line_ += ' ';
    line_ += t;
  }
  void end_line() {
    raw_ = false;
    if (line_.empty()) return;
    if (!lines_.empty() && line_ == last_) {
      ++repeats_;
    } else {
      flush_last();
      last_ = line_;
      repeats_ = 1;
      lines_.push_back(line_);
    }
    line_.clear();
  }
  std::vector<std::string> finish() {
    end_line();
    flush_last();
    return std::move(lines_);
  }

 private:
  void flush_last() {
    if (repeats_ > 1) lines_.back() = last_ + " x" + std::to_string(repeats_);
    repeats_ = 0;
  }
  std::vector<std::string> lines_;
  std::string line_, last_;
  size_t repeats_ = 0;
  bool raw_ = false;
};

}  // namespace

Transcript transcript_of(const std::string& log) {
  const std::vector<Call> calls = parse(log);
  Writer out;
  uint8_t last_pattern = 0;
  constexpr uint8_t SUPPLY = LINE_POWER | LINE_RESET;
  size_t i = 0;
  while (i < calls.size()) {
    unsigned code = 0, tail = 0;
    if (match_out(calls, i, 6, code, tail)) {
      const char* name = command_name(code);
      std::string t = name ? name : "CMD_" + hex(code, 2);
      if (tail != USUAL_OUT_TAIL) t.append("/").append(hex(tail, 1));
      i += 6 * 2 + 2;
      unsigned bits = 0;
      if (loads(code) && match_out(calls, i, 16, bits, tail)) {
        // The value goes shifted left by one: bit 0 and bit 15 are the
        // start and stop bits.
        t.append(" ").append((bits & 0x8001) == 0 ? hex(bits >> 1, 4) : "frame=" + hex(bits, 4));
        if (tail != USUAL_OUT_TAIL) t.append("/").append(hex(tail, 1));
        i += 16 * 2 + 2;
      } else if (reads(code) && match_in(calls, i, bits)) {
        t.append(" ").append(hex((bits & IN_WORD_BITS) >> 1, 4));
        if ((bits & ~IN_WORD_BITS) != USUAL_IN_REST)
          t.append("/rest=").append(hex(bits & ~IN_WORD_BITS, 5));
        i += 16 * 3 + 2;
      }
      last_pattern = LINE_POWER;
      out.token(t);
      if (code == 0x06) out.end_line();
      continue;
    }
    const Call& c = calls[i++];
    if (c.kind == 'W') {
      out.wait(c.text);
      continue;
    }
    if (c.kind == 'P' && c.value < 0x100) {
      const uint8_t before = last_pattern;
      last_pattern = static_cast<uint8_t>(c.value);
      const bool entry = ((before & SUPPLY) == SUPPLY || (before & LINE_POWER) == 0) &&
                         (last_pattern & SUPPLY) == LINE_POWER;
      out.raw(entry ? c.text + " enter" : c.text);
    } else {
      out.raw(c.text);
      out.end_line();
    }
  }
  return {out.finish(), calls.size()};
}

std::vector<std::string> drop_leading_probe(const std::vector<std::string>& lines) {
  size_t entry = 0;
  while (entry < lines.size() && lines[entry].find(" enter") == std::string::npos) ++entry;
  if (entry == lines.size()) return lines;
  size_t back = entry + 1;
  while (back < lines.size() && lines[back] != "P 08") ++back;
  if (back == lines.size()) return lines;
  // The entry's first pattern and its wait stand on the line before.
  size_t from = entry;
  if (from > 0 && lines[from - 1].rfind("P ", 0) == 0 &&
      lines[from - 1].find(" W ") != std::string::npos)
    --from;
  std::vector<std::string> rest(lines.begin(), lines.begin() + static_cast<long>(from));
  rest.insert(rest.end(), lines.begin() + static_cast<long>(back) + 1, lines.end());
  return rest;
}

}  // namespace fernwick::testing

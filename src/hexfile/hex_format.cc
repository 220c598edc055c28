#include "hexfile/hex_format.h"

#include <cctype>
#include <vector>

namespace fernwick {

namespace {

constexpr char CTRL_Z = 26;

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string lower_first_word(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::string word;
  while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
    ++i;
  }
  return word;
}

// The words that open a line of PIC assembler: directives and the commonest
// instructions (a label first is told apart by its column: only the first
// word of an indented line counts).
bool assembler_line(std::string_view line) {
  static const char* const WORDS[] = {
      "processor",  "list",    "include", "#include", "org",   "end",    "equ",   "__config",
      "__idlocs",   "radix",   "cblock",  "endc",     "de",    "dw",     "db",    "data",
      "errorlevel", "movlw",   "movwf",   "movf",     "goto",  "call",   "bsf",   "bcf",
      "btfsc",      "btfss",   "retlw",   "return",   "clrf",  "decfsz", "incf",  "nop",
      "#define",    "banksel", "config",  "retfie",   "addlw", "andlw",  "iorlw", "xorlw"};
  const std::string word = lower_first_word(line);
  if (word.empty()) return false;
  for (const char* known : WORDS) {
    if (word == known) return true;
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a record line ":LLAAAATT...CC", or none when it is not one.
std::vector<int> record_bytes(std::string_view line) {
  std::vector<int> bytes;
  if (line.empty() || line[0] != ':' || line.size() % 2 == 0) return {};
  for (size_t i = 1; i + 1 < line.size(); i += 2) {
    const int high = hex_value(line[i]), low = hex_value(line[i + 1]);
    if (high < 0 || low < 0) return {};
    bytes.push_back(high * 16 + low);
  }
  return bytes;
}

// INHX16 counts words: a record of LL words holds 2 x LL data bytes, and
// its checksum covers them all.
bool inhx16_record(const std::vector<int>& bytes, bool& also_inhx8m) {
  if (bytes.size() < 5) return false;
  const size_t count = static_cast<size_t>(bytes[0]);
  also_inhx8m = bytes.size() == 5 + count;
  if (bytes.size() != 5 + 2 * count) return false;
  int sum = 0;
  for (int b : bytes) sum += b;
  return (sum & 0xFF) == 0;
}

}  // namespace

FileLook look_at_file(std::string_view head) {
  if (const size_t z = head.find(CTRL_Z); z != std::string_view::npos) head = head.substr(0, z);
  size_t controls = 0;
  bool blank = true;
  for (char c : head) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u == 0) return FileLook::kBinary;
    if (u < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') ++controls;
    if (!std::isspace(u)) blank = false;
  }
  if (blank) return FileLook::kEmpty;
  if (controls * 20 > head.size()) return FileLook::kBinary;

  const std::vector<std::string_view> lines = lines_of(head);
  bool any_record = false, inhx16 = true, only_inhx16 = false;
  size_t assembler = 0;
  for (std::string_view line : lines) {
    if (!line.empty() && line[0] == ':') {
      any_record = true;
      bool also_inhx8m = false;
      if (inhx16_record(record_bytes(line), also_inhx8m)) {
        if (!also_inhx8m) only_inhx16 = true;
      } else {
        inhx16 = false;
      }
    } else if (assembler_line(line) || lower_first_word(line).rfind(';', 0) == 0) {
      ++assembler;
    }
  }
  if (any_record) return inhx16 && only_inhx16 ? FileLook::kInhx16 : FileLook::kHex;
  return assembler > 0 ? FileLook::kAssembler : FileLook::kText;
}

std::string foreign_file_line(FileLook look, const std::string& name) {
  switch (look) {
    case FileLook::kHex:
      return "";
    case FileLook::kEmpty:
      return name +
             " is empty: the write job needs an Intel HEX file (INHX8M), as gpasm -a "
             "inhx8m makes it.";
    case FileLook::kAssembler:
      return name +
             " is not an Intel HEX file: it looks like assembler source. Assemble it "
             "first: gpasm -a inhx8m " +
             name + " makes the .hex file.";
    case FileLook::kText:
      return name + " is not an Intel HEX file: no line starts with ':'; it looks like text.";
    case FileLook::kBinary:
      return name + " is not an Intel HEX file: it holds binary data.";
    case FileLook::kInhx16:
      return name +
             " is in INHX16 format (a count of words, each word high byte first), not "
             "INHX8M: build it with gpasm -a inhx8m.";
  }
  return "";
}

}  // namespace fernwick

#include "hexfile/hex_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hexfile/hex_writer.h"
#include "platform/console.h"
#include "support/run_tool.h"

namespace fernwick {
namespace {

// A read-only in-memory file holding `text` byte for byte.
class TextFile {
 public:
  explicit TextFile(std::string text)
      : text_(std::move(text)), file_(fmemopen(text_.data(), text_.size(), "r")) {}
  ~TextFile() { std::fclose(file_); }
  FILE* file() { return file_; }

 private:
  std::string text_;
  FILE* file_;
};

struct Loaded {
  int result = 0;
  uint64_t outside = 0;
  std::string message;
  memory_image image;
};

Loaded read_text(const std::string& text) {
  TextFile file(text);
  TextReader in(file.file());
  Loaded loaded;
  fill_blank(loaded.image);
  record_buffer buffer;
  console_capture(&loaded.message);
  const HexLoad load = read_hex_file(in, loaded.image, buffer, LAYOUT_16X84);
  loaded.result = static_cast<int>(load.records);
  loaded.outside = load.outside;
  console_capture(nullptr);
  return loaded;
}

// The reader's message for `what` ("Illegal symbol in line", ...) on a line.
std::string message(const char* what, int line) {
  return "\aHex-file error! " + std::string(what) + " " + std::to_string(line) + ".\n";
}

std::string zero_record_of_127_words() {
  return ":FE000000" + std::string(4 * 127, '0') + "02\n";
}

TEST(HexReaderTest, SingleRecords) {
  struct Case {
    const char* why;
    std::string text;
    int result;
    uint16_t word_address = 0;
    std::vector<uint16_t> words = {};
    int type = 0;
  };
  const Case cases[] = {
      {"plain record", ":02000000FF3FC0\n", 1, 0, {0x3FFF}},
      {"lowercase digits", ":02000000ff3fc0\n", 1, 0, {0x3FFF}},
      {"ends at the end of the file", ":02000000FF3FC0", 1, 0, {0x3FFF}},
      {"CR LF line end", ":02000000FF3FC0\r\n", 1, 0, {0x3FFF}},
      {"CR inside the record", ":0200\r0000FF3FC0\n", 1, 0, {0x3FFF}},
      {"end record", ":00000001FF\n", HEX_END_RECORD, 0, {}, 1},
      {"record of no words", ":0000000000\n", 0},
      {"127 words", zero_record_of_127_words(), 127, 0, std::vector<uint16_t>(127, 0)},
      {"word address is half the byte address", ":0200020078562E\n", 1, 1, {0x5678}},
      {"empty line", "\n", HEX_SKIPPED_LINE},
      {"blank before the colon", " :00000001FF\n", HEX_SKIPPED_LINE},
      {"text line", "; comment\n", HEX_SKIPPED_LINE},
      {"empty file", "", HEX_UNEXPECTED_EOF},
      {"text without a line feed", "text", HEX_UNEXPECTED_EOF},
      {"blank after the checksum", ":02000000FF3FC0 \n", HEX_BAD_LINE_END},
      {"digit after the checksum", ":02000000FF3FC00\n", HEX_BAD_LINE_END},
      {"next record on the same line", ":02000000FF3FC0:00000001FF\n", HEX_BAD_LINE_END},
      {"odd byte count", ":0100000000FF\n", HEX_ODD_VALUE},
      {"byte count FF", ":FF000000\n", HEX_ODD_VALUE},
      {"odd address", ":00000101FE\n", HEX_ODD_VALUE},
      {"end record with an address", ":00000201FD\n", HEX_TYPE_MISMATCH},
      {"end record with data", ":020000010000FD\n", HEX_TYPE_MISMATCH},
      {"end record refused before its data", ":02000001", HEX_TYPE_MISMATCH},
      {"checksum off by one", ":02000000FF3FC1\n", HEX_BAD_CHECKSUM},
      {"no digit in the byte count", ":G2000000FF3FC0\n", HEX_ILLEGAL_SYMBOL},
      {"file ends after the colon", ":", HEX_ILLEGAL_SYMBOL},
      {"file ends before the checksum", ":02000000FF3F\n", HEX_ILLEGAL_SYMBOL},
      {"short record meets the next colon", ":02000000FF\n:00000001FF\n", HEX_ILLEGAL_SYMBOL},
      {"sign without a digit", ":02000000-G3FC0\n", HEX_ILLEGAL_SYMBOL},
      {"file ends after a sign", ":02000000+", HEX_ILLEGAL_SYMBOL},
      {"negative byte count", ":-2000000FF3FC0\n", HEX_ILLEGAL_SYMBOL},
      {"negative odd byte count", ":-1000000FF3FC0\n", HEX_ILLEGAL_SYMBOL},
      // Fields are read like "%2x" and "%4x".
      {"blanks and tabs between fields", ": 02 0000 00\tFF 3F C0\n", 1, 0, {0x3FFF}},
      {"line feeds inside a record are blanks", ":02000000FF\n3FC0\n", 1, 0, {0x3FFF}},
      {"blank ends a field early", ":02000000F 3FB0\n", 1, 0, {0x3F0F}},
      {"0x prefix counts toward the width", ":020x10003412A8\n", 1, 8, {0x1234}},
      {"0X prefix", ":000X1E00E2\n", 0, 0x0F},
      {"lone 0x reads 0", ":0x00000000\n", 0},
      {"plus sign", ":+2000000FF3FC0\n", 1, 0, {0x3FFF}},
      {"minus zero is zero", ":-000000000\n", 0},
      {"negative byte is 16-bit", ":02000000-13FC0\n", 1, 0, {0x3EFF}},
      {"negative address is 16-bit", ":00-0020003\n", 0, 0x7FFF},
      {"type -1 is not the end record", ":000000-101\n", 0, 0, {}, 0xFFFF},
      // Only type 01 is special to the record; what the others mean to the
      // image is the file's business.
      {"extended linear address", ":020000040000FA\n", 1, 0, {0x0000}, 4},
      {"extended segment address", ":020000021000EC\n", 1, 0, {0x0010}, 2},
      {"start segment address", ":0400000300001234B3\n", 2, 0, {0x0000, 0x3412}, 3},
      {"start linear address", ":0400000500001234B1\n", 2, 0, {0x0000, 0x3412}, 5},
      {"other type", ":020000101111CC\n", 1, 0, {0x1111}, 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TextFile file(c.text);
    TextReader in(file.file());
    uint16_t word_address = 0xDEAD;
    record_buffer buffer;
    int type = -1;
    const int result = read_hex_record(in, word_address, buffer, type);
    ASSERT_EQ(result, c.result);
    if (result >= 0 || result == HEX_END_RECORD) {
      EXPECT_EQ(word_address, c.word_address);
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(std::vector<uint16_t>(buffer.words, buffer.words + (result > 0 ? result : 0)),
                c.words);
    }
    // A good record or a skipped line is read through its line feed and no
    // further.
    if ((result >= 0 || result == HEX_END_RECORD || result == HEX_SKIPPED_LINE) &&
        c.text.back() == '\n') {
      TextFile more(c.text + "#");
      TextReader again(more.file());
      ASSERT_EQ(read_hex_record(again, word_address, buffer, type), c.result);
      EXPECT_EQ(again.get(), '#');
    }
  }
}

TEST(HexReaderTest, Files) {
  struct Case {
    const char* why;
    std::string text;
    int result;
    std::string message;
  };
  const Case cases[] = {
      {"empty file", "", -1, message("Unexpected EOF in line", 1)},
      {"Ctrl+Z first", "\x1a:00000001FF\n", -1, message("Unexpected EOF in line", 1)},
      {"only the end record", ":00000001FF\n", 0, ""},
      {"a record of no words counts", ":0000000000\n:00000001FF\n", 1, ""},
      {"no end record", ":02000000FF3FC0\n", -1, message("Unexpected EOF in line", 2)},
      {"last line without a line feed", ":02000000FF3FC0\n:00000001FF", 1, ""},
      {"nothing after the end record is read", ":00000001FF\ngarbage\n:01\n", 0, ""},
      {"skipped lines count, the error line does not",
       "text\n\n :00000001FF\n:02000000FF3FC0\n:0100000000FF\n:00000001FF\n", -1,
       message("Parity violation in line", 5)},
      {"short record names its own line", ":02000000FF\n:00000001FF\n", -1,
       message("Illegal symbol in line", 1)},
      {"line feed inside a record is not a line", ":02000000FF\n3FC0\n:01\n", -1,
       message("Parity violation in line", 2)},
      {"carriage returns alone", ":02000000FF3FC0\r:00000001FF\r", -1,
       message("Too long or short line", 1)},
      {"Ctrl+Z between lines", ":02000000FF3FC0\n\x1a:00000001FF\n", -1,
       message("Unexpected EOF in line", 2)},
      {"Ctrl+Z ends the file for good", ":02000000FF3FC0\x1a\n:00000001FF\n", -1,
       message("Unexpected EOF in line", 2)},
      {"Ctrl+Z inside a record", ":0200\0320000FF3FC0\n:00000001FF\n", -1,
       message("Illegal symbol in line", 1)},
      {"checksum", "\n\n\n:02000000FF3FC1\n", -1, message("CheckSum mismatch in line", 4)},
      {"type", ":0000000000\n:00000201FD\n", -1, message("Line type & data mismatch in line", 2)},
      {"record count",
       ":0000000000\n:020800001111D4\n:0280000011115C\nxx\n:020000040000FA\n:00000001FF\n", 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Loaded loaded = read_text(c.text);
    EXPECT_EQ(loaded.result, c.result);
    EXPECT_EQ(loaded.message, c.message);
  }
}

enum class Area { kProgram, kConfig, kData };

struct Placed {
  Area area;
  int index;
  uint16_t value;
};

uint16_t word_at(const memory_image& image, Area area, int index) {
  switch (area) {
    case Area::kProgram:
      return image.program_memory[index];
    case Area::kConfig:
      return image.config_memory[index];
    case Area::kData:
      return image.data_memory[index];
  }
  return 0;
}

int words_not_blank(const memory_image& image) {
  int n = 0;
  for (uint16_t w : image.program_memory) n += w != BLANK_WORD;
  for (uint16_t w : image.config_memory) n += w != BLANK_WORD;
  for (uint16_t w : image.data_memory) n += w != BLANK_WORD;
  return n;
}

TEST(HexReaderTest, Placement) {
  struct Case {
    const char* why;
    std::string text;
    int result;
    std::string message;
    std::vector<Placed> placed;  // every word that is no longer blank
    uint64_t outside = 0;        // data records of which no word was placed
  };
  const std::string end = ":00000001FF\n";
  const Case cases[] = {
      {"last program word", ":0207FE001111D7\n" + end, 1, "", {{Area::kProgram, 1023, 0x1111}}},
      {"past program memory",
       ":0407FE001111222291\n" + end,
       -1,
       message("Area boundaries violation in line", 1),
       {{Area::kProgram, 1023, 0x1111}}},
      {"byte address 0x0800 is in no window", ":020800001111D4\n" + end, 1, "", {}, 1},
      {"configuration word", ":02400E00F13F80\n" + end, 1, "", {{Area::kConfig, 7, 0x3FF1}}},
      {"past the configuration word",
       ":04400E001111222248\n" + end,
       -1,
       message("Area boundaries violation in line", 1),
       {{Area::kConfig, 7, 0x1111}}},
      {"ID words",
       ":0440000001000200B9\n" + end,
       1,
       "",
       {{Area::kConfig, 0, 0x0001}, {Area::kConfig, 1, 0x0002}}},
      {"last data location", ":02427E005A00E4\n" + end, 1, "", {{Area::kData, 63, 0x005A}}},
      {"past data memory",
       "\n:04427E005A0022229E\n" + end,
       -1,
       message("Area boundaries violation in line", 2),
       {{Area::kData, 63, 0x005A}}},
      {"between and above the windows",
       ":0280000011115C\n:0240100011118C\n:0241FE0011119D\n" + end,
       3,
       "",
       {},
       3},
      {"a later record overwrites",
       ":020000003412B8\n:020000001111DC\n" + end,
       2,
       "",
       {{Area::kProgram, 0, 0x1111}}},
      {"other types place like type 00",
       ":020000101111CC\n" + end,
       1,
       "",
       {{Area::kProgram, 0, 0x1111}}},
      // Address records place nothing; an offset sends data records nowhere
      // until an offset of zero.
      {"zero extended address places nothing", ":020000040000FA\n" + end, 1, "", {}},
      {"extended linear address",
       ":020000040001F9\n:020000003412B8\n:020000040000FA\n:0200020078562E\n" + end,
       4,
       "",
       {{Area::kProgram, 1, 0x5678}},
       1},
      {"extended segment address",
       ":020000021000EC\n:020000003412B8\n:020000020000FC\n:0200020078562E\n" + end,
       4,
       "",
       {{Area::kProgram, 1, 0x5678}},
       1},
      {"start addresses change nothing",
       ":0400000300001234B3\n:0400000500001234B1\n:020000003412B8\n" + end,
       3,
       "",
       {{Area::kProgram, 0, 0x1234}}},
      {"an address record is never out of bounds", ":0407FE04111122228D\n" + end, 1, "", {}},
      {"any non-zero byte is an offset",
       ":0400000400000100F7\n:020000003412B8\n" + end,
       2,
       "",
       {},
       1},
      {"no bounds while placed nowhere",
       ":020000040100F9\n:0407FE001111222291\n" + end,
       2,
       "",
       {},
       1},
      // A record of no words loses nothing, wherever it points.
      {"empty record outside the windows", ":00080000F8\n" + end, 1, "", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Loaded loaded = read_text(c.text);
    EXPECT_EQ(loaded.result, c.result);
    EXPECT_EQ(loaded.message, c.message);
    if (c.result >= 0) {
      EXPECT_EQ(loaded.outside, c.outside);
    }
    for (const Placed& p : c.placed) {
      EXPECT_EQ(word_at(loaded.image, p.area, p.index), p.value)
          << "area " << static_cast<int>(p.area) << " index " << p.index;
    }
    EXPECT_EQ(words_not_blank(loaded.image), static_cast<int>(c.placed.size()));
  }
}

// The line number goes past what a 32-bit int holds and is still right: the
// count starts a few lines short of 2^31 (a test build's injected line
// number) and crosses it within the file.
TEST(HexReaderTest, LineNumbersBeyondTwoToThe31) {
#ifndef FERNWICK_TEST_HOOKS
  GTEST_SKIP()
      << "the line number is injected through a test hook (cmake -DFERNWICK_TEST_HOOKS=ON)";
#else
  const uint64_t before = (uint64_t{1} << 31) - 5;
  const uint64_t empty = 10;
  std::string text(empty, '\n');
  text += ":0G\n";
  FILE* file = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(file, nullptr);
  TextReader in(file);
  memory_image image;
  fill_blank(image);
  record_buffer buffer;
  const HexLoad load = load_hex_quietly_after_lines(in, image, buffer, LAYOUT_16X84, before);
  std::fclose(file);
  EXPECT_EQ(load.records, -1);
  EXPECT_EQ(load.error.line, before + empty + 1);
  std::string printed;
  console_capture(&printed);
  print_hex_error(load.error);
  console_capture(nullptr);
  EXPECT_EQ(printed, "\aHex-file error! Illegal symbol in line 2147483654.\n");
#endif
}

// One character of a good two-line file replaced at a time; the reason and
// the line each replacement must give.
TEST(HexReaderTest, CorruptedCharacters) {
  const std::string good = ":020000003412B8\n:00000001FF\n";
  //                        0         1          2
  //                        0123456789012345 67890123456 7
  ASSERT_EQ(read_text(good).result, 1);

  struct Case {
    size_t position;
    char replacement;
    int result;
    std::string message;
  };
  std::vector<Case> cases;
  // A character that is not a hexadecimal digit, at every position.
  for (size_t i = 0; i < good.size(); ++i) {
    Case c{i, 'G', -1, ""};
    if (i == 0) {
      c.result = 0;  // no record on line 1 any more, just text
    } else if (i >= 1 && i <= 13) {
      c.message = message("Illegal symbol in line", 1);
    } else if (i == 14) {
      c.message = message("CheckSum mismatch in line", 1);  // checksum read as 0x0B
    } else if (i == 15) {
      c.message = message("Too long or short line", 1);
    } else if (i == 16) {
      c.message = message("Unexpected EOF in line", 3);  // the end record became text
    } else if (i >= 17 && i <= 25) {
      c.message = message("Illegal symbol in line", 2);
    } else if (i == 26) {
      c.message = message("CheckSum mismatch in line", 2);  // checksum read as 0x0F
    } else {
      c.message = message("Too long or short line", 2);
    }
    cases.push_back(c);
  }
  // Digits changed to the next digit.
  const std::string checksum = message("CheckSum mismatch in line", 1);
  const std::vector<Case> digits = {
      {1, '1', -1, message("Illegal symbol in line", 1)},  // 9 words: runs into line 2's ':'
      {2, '3', -1, message("Parity violation in line", 1)},
      {3, '1', -1, checksum},
      {4, '1', -1, checksum},
      {5, '1', -1, checksum},
      {6, '1', -1, message("Parity violation in line", 1)},
      {7, '1', -1, checksum},  // type 0x10 is data
      {8, '1', -1, message("Line type & data mismatch in line", 1)},
      {9, '4', -1, checksum},
      {10, '5', -1, checksum},
      {11, '2', -1, checksum},
      {12, '3', -1, checksum},
      {13, 'C', -1, checksum},
      {14, '9', -1, checksum},
      {17, '1', -1, message("Line type & data mismatch in line", 2)},
      {18, '1', -1, message("Parity violation in line", 2)},
      {19, '1', -1, message("Line type & data mismatch in line", 2)},
      {20, '1', -1, message("Line type & data mismatch in line", 2)},
      {21, '1', -1, message("Line type & data mismatch in line", 2)},
      {22, '1', -1, message("Parity violation in line", 2)},
      {23, '1', -1, message("CheckSum mismatch in line", 2)},  // type 0x11 is data
      {24, '2', -1, message("CheckSum mismatch in line", 2)},  // type 0x02 is data
      {25, '0', -1, message("CheckSum mismatch in line", 2)},
      {26, '0', -1, message("CheckSum mismatch in line", 2)},
  };
  cases.insert(cases.end(), digits.begin(), digits.end());

  for (const Case& c : cases) {
    std::string text = good;
    text[c.position] = c.replacement;
    SCOPED_TRACE(text);
    const Loaded loaded = read_text(text);
    EXPECT_EQ(loaded.result, c.result);
    EXPECT_EQ(loaded.message, c.message);
  }
}

TEST(HexReaderTest, ReadsBackWhatTheWriterWrote) {
  memory_image image;
  for (int i = 0; i < LAYOUT_16X84.program_words; ++i)
    image.program_memory[i] = (i * 7919) & 0xFFFF;
  for (int i = 0; i < LAYOUT_16X84.config_words; ++i) image.config_memory[i] = 0x2000 + i;
  for (int i = 0; i < LAYOUT_16X84.data_bytes; ++i) image.data_memory[i] = (0xFF - i) | (i << 8);

  char* data = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&data, &size);
  TextWriter out(file);
  ASSERT_TRUE(store_hex_quietly(out, image, LAYOUT_16X84));
  std::fclose(file);
  const std::string text(data, size);
  std::free(data);

  const Loaded loaded = read_text(text);
  EXPECT_EQ(loaded.result, 137);
  EXPECT_EQ(loaded.message, "");
  for (int i = 0; i < LAYOUT_16X84.program_words; ++i)
    ASSERT_EQ(loaded.image.program_memory[i], image.program_memory[i]) << i;
  for (int i = 0; i < LAYOUT_16X84.config_words; ++i)
    ASSERT_EQ(loaded.image.config_memory[i], image.config_memory[i]) << i;
  for (int i = 0; i < LAYOUT_16X84.data_bytes; ++i)
    ASSERT_EQ(loaded.image.data_memory[i], image.data_memory[i]) << i;

  // The end record is line 138: without it the file ends there.
  const std::string cut = text.substr(0, text.size() - 13);
  EXPECT_EQ(read_text(cut).message, message("Unexpected EOF in line", 138));
}

// Files from a real assembler: gpasm (Debian package gputils).
class HexReaderAssemblerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::missing_program("gpasm", "gputils"); !why.empty())
      GTEST_SKIP() << why;
  }

  Loaded assemble(const std::string& format, bool dos_line_ends) {
    const std::string source = dir_.path() + "/prog.asm";
    const std::string hex = dir_.path() + "/prog.hex";
    std::ofstream(source) << "        __config 0x3FF1\n"
                             "        __idlocs 0x1234\n"
                             "        org 0\n"
                             "        movlw 0x55\n"
                             "        movwf 0x0C\n"
                             "        goto 0\n"
                             "        org 0x3FE\n"
                             "        retlw 0x7F\n"
                             "        sleep\n"
                             "        org 0x2100\n"
                             "        de 1, 2, 0xAB\n"
                             "        end\n";
    const std::string command = "cd '" + dir_.path() + "' && gpasm -q -p p16f84 -a " + format +
                                (dos_line_ends ? " -n" : "") + " -o prog.hex prog.asm";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(hex, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    records_ = 0;
    for (char c : text.str()) records_ += c == ':';
    --records_;  // the end record
    return read_text(text.str());
  }

  void expect_program(const Loaded& loaded) {
    EXPECT_EQ(loaded.message, "");
    EXPECT_EQ(loaded.result, records_);
    const memory_image& m = loaded.image;
    EXPECT_EQ(m.program_memory[0], 0x3055);  // movlw 0x55
    EXPECT_EQ(m.program_memory[1], 0x008C);  // movwf 0x0C
    EXPECT_EQ(m.program_memory[2], 0x2800);  // goto 0
    EXPECT_EQ(m.program_memory[3], BLANK_WORD);
    EXPECT_EQ(m.program_memory[1022], 0x347F);  // retlw 0x7F
    EXPECT_EQ(m.program_memory[1023], 0x0063);  // sleep
    // __idlocs puts one nibble of its value into each of the four ID words.
    EXPECT_EQ(m.config_memory[0], 0x0001);
    EXPECT_EQ(m.config_memory[1], 0x0002);
    EXPECT_EQ(m.config_memory[2], 0x0003);
    EXPECT_EQ(m.config_memory[3], 0x0004);
    EXPECT_EQ(m.config_memory[4], BLANK_WORD);
    EXPECT_EQ(m.config_memory[CONFIG_WORD_INDEX], 0x3FF1);
    EXPECT_EQ(m.data_memory[0], 0x0001);
    EXPECT_EQ(m.data_memory[1], 0x0002);
    EXPECT_EQ(m.data_memory[2], 0x00AB);
    EXPECT_EQ(m.data_memory[3], BLANK_WORD);
    EXPECT_EQ(words_not_blank(m), 5 + 5 + 3);
  }

  testing::TempDir dir_;
  int records_ = 0;
};

TEST_F(HexReaderAssemblerTest, Inhx8m) {
  expect_program(assemble("inhx8m", false));
  expect_program(assemble("inhx8m", true));
}

TEST_F(HexReaderAssemblerTest, Inhx32WithExtendedAddress) {
  expect_program(assemble("inhx32", false));
  expect_program(assemble("inhx32", true));
}

}  // namespace
}  // namespace fernwick

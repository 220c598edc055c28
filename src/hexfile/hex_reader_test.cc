/*
 * Runs the hex reader over records and files held in strings and compares the result, the printed
 * message and the memory image with values written out by hand, made by the writer, or known from
 * assembler source. Single records go straight to read_hex_record. Most whole files go through
 * read_text, which blanks an image, reads, places by a chip's map and captures the console. The
 * table tests send their rows through one loop under a trace that names the row, and expect_placed
 * then compares the image word by word. Files from gpasm are made in a fixture's temporary
 * directory, and those tests are skipped where a program they need is missing.
 */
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
  // The stream reads straight from the storage of `text_`, so the string must be in place before
  // fmemopen and must not change while the file is open. The length is passed explicitly, so the
  // text needs no terminator. An empty text asks for a stream of size 0, which the empty-file
  // cases need fmemopen to accept.
  explicit TextFile(std::string text)
      : text_(std::move(text)), file_(fmemopen(text_.data(), text_.size(), "r")) {}
  // The body runs before the members are destroyed, so the stream is closed while its buffer still
  // exists.
  ~TextFile() { std::fclose(file_); }
  // Ownership stays here: a TextReader made from this pointer must not be used after the TextFile
  // is gone, which is why the tests declare the file first.
  FILE* file() { return file_; }

 private:
  std::string text_;
  // Declared after `text_` because members are initialised in the order of declaration, and
  // fmemopen needs the finished string.
  FILE* file_;
};

// What both steps gave for one text, flattened so that a table row can be compared field by field.
struct Loaded {
  // The record count, or -1 when reading or placing failed.
  int result = 0;
  uint64_t outside = 0;
  int64_t first_outside = -1;  // -1: every word has a place
  // Empty when both steps succeed, so comparing it with "" also shows that nothing was printed.
  std::string message;
  memory_image image;
};

// The file read, then placed by `map`, as the write job does; `message`
// holds what was printed for an error of either step.
Loaded read_text(const std::string& text, const AddressMap& map = MAP_16X84) {
  TextFile file(text);
  TextReader in(file.file());
  Loaded loaded;
  // Placing writes only the words that records carry. Without a blank image first, words_not_blank
  // would count leftovers as placed words.
  fill_blank(loaded.image);
  // Capture starts before reading because read_hex_file prints its own errors. It writes into
  // `loaded`, so it is ended before the function returns.
  console_capture(&loaded.message);
  const HexRecords records = read_hex_file(in);
  const HexLoad load = place_hex_records(records, map, loaded.image);
  // A reading error has been printed by now, and place_hex_records hands it on with a count of -1
  // as well. Testing the reader's own count keeps that message from appearing twice; only a
  // boundary error, which placing finds without printing, is printed here.
  if (records.records >= 0 && load.records < 0) print_hex_error(load.error);
  loaded.result = static_cast<int>(load.records);
  loaded.outside = load.outside;
  // Word address 0 could be a real answer, so "none" is -1 in a wider signed type, and
  // `first_outside` is used only when `any_outside` says it was set.
  loaded.first_outside = load.any_outside ? static_cast<int64_t>(load.first_outside) : -1;
  console_capture(nullptr);
  return loaded;
}

// The reader's message for `what` ("Illegal symbol in line", ...) on a line.
std::string message(const char* what, int line) {
  // The leading \a is the BEL character that print_hex_error passes for its %c. The whole line is
  // built, line feed included, so a comparison also catches a message printed twice.
  return "\aHex-file error! " + std::string(what) + " " + std::to_string(line) + ".\n";
}

// The longest record the reader accepts: FE is 254 bytes, the largest even count two digits hold,
// so 127 words of four digits each. All other bytes are zero, so the checksum is 02: 0xFE + 0x02 =
// 0x100.
std::string zero_record_of_127_words() {
  return ":FE000000" + std::string(4 * 127, '0') + "02\n";
}

// Drives read_hex_record alone, without line counting or placing, so its return codes and the
// values it stores can be seen directly.
TEST(HexReaderTest, SingleRecords) {
  struct Case {
    const char* why;
    std::string text;
    // The word count of a good record, 0 included, or the HEX_* code. The address, words and type
    // below are compared only for a good record or the end record.
    int result;
    uint16_t word_address = 0;
    std::vector<uint16_t> words = {};
    int type = 0;
  };
  // The first row in numbers: 02 + FF + 3F + C0 = 0x200, a multiple of 256, and the low byte comes
  // first, so FF 3F is 0x3FFF. In ":020x10003412A8" the address field takes the four characters
  // "0x10", so byte 0x10, word 8. A data byte "-1" becomes 0xFFFF, and 0xFFFF + 256 * 0x3F =
  // 0x13EFF is cut to 0x3EFF. The address "-002" becomes 0xFFFE, halved to 0x7FFF.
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
      // A record behind blanks would lose its words without a word: refused.
      {"blank before the colon", " :0604000034124523BC0A82\n", HEX_ILLEGAL_SYMBOL},
      {"tab before the colon", "\t:00000001FF\n", HEX_ILLEGAL_SYMBOL},
      {"blanks and a form feed before the colon", " \t\f\v :00000001FF\n", HEX_ILLEGAL_SYMBOL},
      {"text line", "; comment\n", HEX_SKIPPED_LINE},
      {"text after blanks", "  ; :00000001FF\n", HEX_SKIPPED_LINE},
      {"blank line", " \t \n", HEX_SKIPPED_LINE},
      {"blanks at the end of the file", "  ", HEX_UNEXPECTED_EOF},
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
      // An address record is two bytes at address 0; any other form says
      // nothing sure about the addresses after it.
      {"extended linear address of four bytes", ":0400000400000100F7\n", HEX_TYPE_MISMATCH},
      {"extended linear address of no bytes", ":00000004FC\n", HEX_TYPE_MISMATCH},
      {"extended linear address not at 0", ":020002040000F8\n", HEX_TYPE_MISMATCH},
      {"extended segment address of four bytes", ":0400000200000100F9\n", HEX_TYPE_MISMATCH},
      {"address record refused before its data", ":04000004", HEX_TYPE_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TextFile file(c.text);
    TextReader in(file.file());
    // Neither start value can come from the reader: a word address is a halved 16-bit number, at
    // most 0x7FFF, and a type is stored from an unsigned one. If the reader failed to store
    // either, the comparison would show it.
    uint16_t word_address = 0xDEAD;
    record_buffer buffer;
    int type = -1;
    const int result = read_hex_record(in, word_address, buffer, type);
    // Stops the test on a mismatch, because the code below uses `result` as the number of words to
    // compare.
    ASSERT_EQ(result, c.result);
    // After an error the outputs may be partly filled, depending on where the record broke off, so
    // they are not compared.
    if (result >= 0 || result == HEX_END_RECORD) {
      EXPECT_EQ(word_address, c.word_address);
      EXPECT_EQ(type, c.type);
      // HEX_END_RECORD is negative and must not become a length, hence the 0. For a good record
      // only the first `result` words are compared, as the reader writes no others.
      EXPECT_EQ(std::vector<uint16_t>(buffer.words, buffer.words + (result > 0 ? result : 0)),
                c.words);
    }
    // A good record or a skipped line is read through its line feed and no
    // further.
    if ((result >= 0 || result == HEX_END_RECORD || result == HEX_SKIPPED_LINE) &&
        c.text.back() == '\n') {
      // The same text is read again with a marker behind it. An empty text never gets this far: it
      // gives HEX_UNEXPECTED_EOF, so the call of back() in the condition above is not reached for
      // it.
      TextFile more(c.text + "#");
      TextReader again(more.file());
      ASSERT_EQ(read_hex_record(again, word_address, buffer, type), c.result);
      // Had the reader taken one character too many, this would return EOF instead, and in a real
      // file the next record would lose its colon.
      EXPECT_EQ(again.get(), '#');
    }
  }
}

// Whole files under the default map: record counts, the line an error names, and what ends a file.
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
       "text\n\nx:00000001FF\n:02000000FF3FC0\n:0100000000FF\n:00000001FF\n", -1,
       message("Parity violation in line", 5)},
      {"a record behind a blank names its line", ":02000000FF3FC0\n\n :02000000FF3FC0\n", -1,
       message("Illegal symbol in line", 3)},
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

// Selects one of the image's arrays, so an expected word can be given as area and index whatever
// byte address the chip's map uses.
enum class Area { kProgram, kConfig, kData };

struct Placed {
  Area area;
  // Index in the area's array, not an address: with the configuration area at byte 0x4000, byte
  // 0x400E is index (0x400E - 0x4000) / 2 = 7.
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
  // Every enumerator returns inside the switch; this line only gives the function a value on the
  // path after it.
  return 0;
}

// Goes over the full arrays, not just the part a map gives the chip, so a word written past the
// map's end is counted too. A word placed with the value BLANK_WORD cannot be told from an
// untouched one.
int words_not_blank(const memory_image& image) {
  int n = 0;
  for (uint16_t w : image.program_memory) n += w != BLANK_WORD;
  for (uint16_t w : image.config_memory) n += w != BLANK_WORD;
  for (uint16_t w : image.data_memory) n += w != BLANK_WORD;
  return n;
}

// The words placed are `placed` and no others; `outside` records placed none.
void expect_placed(const Loaded& loaded, const std::vector<Placed>& placed, uint64_t outside) {
  EXPECT_EQ(loaded.outside, outside);
  for (const Placed& p : placed) {
    EXPECT_EQ(word_at(loaded.image, p.area, p.index), p.value)
        << "area " << static_cast<int>(p.area) << " index " << p.index;
  }
  // With each listed word found above, an equal count means no other word changed. That holds only
  // while a list names no position twice and expects no BLANK_WORD.
  EXPECT_EQ(words_not_blank(loaded.image), static_cast<int>(placed.size()));
}

// Checks where words land on a 16x84, at and just past the end of each area, and how address
// records move the data records after them.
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
  // Byte 0x07FE is program word 1023, the last one: two bytes there fit, and four bytes run on to
  // 0x0800, where no area begins, so the line is refused. The last data word works the same way:
  // (0x427E - 0x4200) / 2 = 63. A segment value of 0x1000 is shifted by 4 to 0x10000, above every
  // area of this chip, so its record is only counted as outside. A later address record replaces
  // the earlier offset and does not add to it.
  const Case cases[] = {
      {"last program word", ":0207FE001111D7\n" + end, 1, "", {{Area::kProgram, 1023, 0x1111}}},
      {"past program memory", ":0407FE001111222291\n" + end, -1,
       message("Area boundaries violation in line", 1)},
      {"byte address 0x0800 is in no window", ":020800001111D4\n" + end, 1, "", {}, 1},
      {"configuration word", ":02400E00F13F80\n" + end, 1, "", {{Area::kConfig, 7, 0x3FF1}}},
      {"past the configuration word", ":04400E001111222248\n" + end, -1,
       message("Area boundaries violation in line", 1)},
      {"ID words",
       ":0440000001000200B9\n" + end,
       1,
       "",
       {{Area::kConfig, 0, 0x0001}, {Area::kConfig, 1, 0x0002}}},
      {"last data location", ":02427E005A00E4\n" + end, 1, "", {{Area::kData, 63, 0x005A}}},
      {"past data memory", "\n:04427E005A0022229E\n" + end, -1,
       message("Area boundaries violation in line", 2)},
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
      {"offsets add up to the address",
       ":020000040000FA\n:020000021000EC\n:020002003412B6\n:020000020000FC\n"
       ":020000040000FA\n:0200020078562E\n" +
           end,
       6,
       "",
       {{Area::kProgram, 1, 0x5678}},
       1},
      {"start addresses change nothing",
       ":0400000300001234B3\n:0400000500001234B1\n:020000003412B8\n" + end,
       3,
       "",
       {{Area::kProgram, 0, 0x1234}}},
      {"an address record is never out of bounds", ":0407FE05111122228C\n" + end, 1, "", {}},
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
    // After an error the run ends: nothing placed matters.
    if (c.result >= 0) expect_placed(loaded, c.placed, c.outside);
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
  // The first line gets number 2^31 - 4, so the ten empty lines cover 2147483644 to 2147483653 and
  // cross 2^31 on the way.
  const uint64_t before = (uint64_t{1} << 31) - 5;
  const uint64_t empty = 10;
  std::string text(empty, '\n');
  // The 0 alone is a valid byte count of zero, ended by the G. The address field then starts at
  // the G, finds no digit and fails with HEX_ILLEGAL_SYMBOL.
  text += ":0G\n";
  FILE* file = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(file, nullptr);
  TextReader in(file);
  const HexRecords load = read_hex_quietly_after_lines(in, before);
  // Can be closed before the checks: the records and the error are values that do not refer to the
  // stream.
  std::fclose(file);
  EXPECT_EQ(load.records, -1);
  EXPECT_EQ(load.error.line, before + empty + 1);
  std::string printed;
  console_capture(&printed);
  print_hex_error(load.error);
  console_capture(nullptr);
  // Written out in full because message() takes an int, which cannot hold this number where int
  // has 32 bits. It also pins the printing, which must not narrow the line number either.
  EXPECT_EQ(printed, "\aHex-file error! Illegal symbol in line 2147483654.\n");
#endif
}

// One character of a good two-line file replaced at a time; the reason and
// the line each replacement must give.
TEST(HexReaderTest, CorruptedCharacters) {
  // One data record and the end record, 28 characters with both line feeds. The ruler below gives
  // the positions used in the tables; 15 and 27 are the line feeds.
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
    // The expectation starts as a failure without a message, and the branches below fill in what
    // applies to position `i`.
    Case c{i, 'G', -1, ""};
    if (i == 0) {
      c.result = 0;  // no record on line 1 any more, just text
    } else if (i >= 1 && i <= 13) {
      // A G as the first character of a field leaves it without a digit. As the second it ends the
      // field early, and the next field then starts at the G: "1G" reads as 1, and the checksum
      // field fails. Either way the symbol is illegal; only the last digit of the checksum has no
      // field after it.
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
      // Only position 27 is left, the last line feed: the G stands where the line should end.
      c.message = message("Too long or short line", 2);
    }
    cases.push_back(c);
  }
  // Digits changed to the next digit.
  const std::string checksum = message("CheckSum mismatch in line", 1);
  // A change that passes the parity and type rules must fail the checksum. Raising a digit by one
  // moves the sum by 1 or 16, and turning an F of the last checksum into 0 moves it by 240 or 15,
  // so it never moves by a multiple of 256. Rows such as position 6 fail earlier, since an address
  // of 0001 is odd before any sum is checked.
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
      {23, '1', -1, message("CheckSum mismatch in line", 2)},          // type 0x11 is data
      {24, '2', -1, message("Line type & data mismatch in line", 2)},  // no segment address
      {25, '0', -1, message("CheckSum mismatch in line", 2)},
      {26, '0', -1, message("CheckSum mismatch in line", 2)},
  };
  cases.insert(cases.end(), digits.begin(), digits.end());

  for (const Case& c : cases) {
    // Each row starts from the good text again, so exactly one character differs. The changed text
    // itself is the trace, as these rows have no name.
    std::string text = good;
    text[c.position] = c.replacement;
    SCOPED_TRACE(text);
    const Loaded loaded = read_text(text);
    EXPECT_EQ(loaded.result, c.result);
    EXPECT_EQ(loaded.message, c.message);
  }
}

// What the writer writes of a map, the reader places back where it was:
// below byte 0x10000 as one block, and with words above 0x7FFF (the
// enhanced midrange's configuration area and EEPROM) behind extended linear
// address records.
TEST(HexReaderTest, ReadsBackWhatTheWriterWrote) {
  const struct {
    const char* why;
    AddressMap map;
    // Follows from eight words to a record, counted per area: 1024 / 8 + 1 + 64 / 8 = 137 for the
    // 16x84. Nine configuration words need two records, so 4096 words of program give 512 + 2 + 32
    // = 546. The enhanced maps add two address records.
    int records;  // address records included
  } cases[] = {
      {"16x84", MAP_16X84, 137},
      {"older midrange, two configuration words", midrange_map(4096, 9, 256), 546},
      {"enhanced midrange, 2048 words", enhanced_map(2048, 9, 256), 2 + 290},
      {"enhanced midrange, 16384 words", enhanced_map(16384, 9, 256), 2 + 2082},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    memory_image image;
    fill_blank(image);
    // 7919 is odd, so the products stay distinct modulo 2^16 over the whole area, and a word
    // placed at a wrong index shows up. The largest, 16383 * 7919, still fits a 32-bit int.
    for (int i = 0; i < c.map.program.words; ++i) image.program_memory[i] = (i * 7919) & 0xFFFF;
    for (int i = 0; i < c.map.config.words; ++i) image.config_memory[i] = 0x2000 + i;
    // One byte counts down while the other counts up, as in 0x01FE for index 1. The two are never
    // equal, so swapped bytes would be noticed in every word.
    for (int i = 0; i < c.map.data.words; ++i) image.data_memory[i] = (0xFF - i) | (i << 8);

    char* data = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&data, &size);
    TextWriter out(file);
    ASSERT_TRUE(store_hex_quietly(out, image, c.map));
    // open_memstream brings `data` and `size` up to date on a flush or close, so the text may be
    // taken only after this. The buffer then belongs to the caller and is released with free.
    std::fclose(file);
    const std::string text(data, size);
    std::free(data);

    const Loaded loaded = read_text(text, c.map);
    EXPECT_EQ(loaded.result, c.records);
    EXPECT_EQ(loaded.message, "");
    EXPECT_EQ(loaded.first_outside, -1);
    // Compares the complete arrays. The words beyond the map's sizes must still be as fill_blank
    // left them in both images.
    EXPECT_EQ(std::memcmp(&loaded.image, &image, sizeof image), 0);

    // The end record is the last line: without it the file ends there.
    const std::string cut = text.substr(0, text.size() - 13);
    // Counted in the uncut text. With n lines there, the cut file has n - 1, and the reader meets
    // the end of the file while looking for line n.
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(read_text(cut, c.map).message,
              message("Unexpected EOF in line", static_cast<int>(lines)));
  }
}

// Where a record lands depends on the chip: hex byte 0x400E is the
// configuration word of the older families and program word 0x2007 of a
// 16F1938. What a chip has no place for is named by its first word, in the
// file's order; a record past an area's end is named by its line.
TEST(HexReaderTest, PlacementFollowsTheChipsMap) {
  // The second argument decides the CONFIG2 cases: eight configuration words end at index 7, so
  // byte 0x4010, index 8, has a place on the 16F88 with its nine words but not on this chip.
  const AddressMap f628a = midrange_map(2048, 8, 128);
  const AddressMap f88 = midrange_map(4096, 9, 256);
  const AddressMap f1822 = enhanced_map(2048, 9, 256);
  // 16384 words reach up to byte 0x8000, so 0x400E falls inside the program area. The 2048 words
  // of the 12F1822 end at byte 0x1000 and leave it without a place.
  const AddressMap f1938 = enhanced_map(16384, 9, 256);
  // 8192 program words end at byte 0x4000, exactly where the configuration area begins. A record
  // may cross from one into the other only because they touch.
  const AddressMap f877a = midrange_map(8192, 8, 256);
  const std::string end = ":00000001FF\n";
  // The value bytes 00 01 are stored as the word 0x0100 and swapped back to 1, which makes the
  // offset 0x10000.
  const std::string segment1 = ":020000040001F9\n";
  struct Case {
    const char* why;
    // Refers to one of the maps above or to MAP_16X84; these live longer than the table.
    const AddressMap& map;
    std::string text;
    int result;
    std::vector<Placed> placed;  // every word that is no longer blank
    // A word address, half the byte address: 0x1000E is listed as 0x8007. It stays -1 when every
    // word has a place.
    int64_t first_outside = -1;
    uint64_t outside = 0;
    std::string message = "";
  };
  const Case cases[] = {
      {"0x400E on a 16x84", MAP_16X84, ":02400E00F13F80\n" + end, 1, {{Area::kConfig, 7, 0x3FF1}}},
      {"0x400E on a 16F1938",
       f1938,
       ":02400E00F13F80\n" + end,
       1,
       {{Area::kProgram, 0x2007, 0x3FF1}}},
      {"0x400E on a 12F1822", f1822, ":02400E00F13F80\n" + end, 1, {}, 0x2007, 1},
      {"configuration word and EEPROM of segment 1",
       f1822,
       ":020000040000FA\n:020000003412B8\n" + segment1 + ":02000E00F13FC0\n:02E000005A00C4\n" + end,
       5,
       {{Area::kProgram, 0, 0x1234}, {Area::kConfig, 7, 0x3FF1}, {Area::kData, 0, 0x005A}}},
      {"segment 1 of an older chip is outside it",
       f88,
       segment1 + ":02000E00F13FC0\n" + end,
       2,
       {},
       0x8007,
       1},
      {"a segment address reaches segment 1 too",
       f1822,
       ":020000021000EC\n:02000E00F13FC0\n" + end,
       2,
       {{Area::kConfig, 7, 0x3FF1}}},
      {"16F88 configuration on a 16F88",
       f88,
       ":04400E00F13F7F3FC0\n" + end,
       1,
       {{Area::kConfig, 7, 0x3FF1}, {Area::kConfig, 8, 0x3F7F}}},
      {"from the last program word into the ID words, where they meet",
       f877a,
       ":063FFE00AA3F01000200D1\n" + end,
       1,
       {{Area::kProgram, 0x1FFF, 0x3FAA}, {Area::kConfig, 0, 0x0001}, {Area::kConfig, 1, 0x0002}}},
      {"CONFIG2 alone on a 16F628A", f628a, ":024010007F3FF0\n" + end, 1, {}, 0x2008, 1},
      {"CONFIG2 with CONFIG1 on a 16F628A",
       f628a,
       ":04400E00F13F7F3FC0\n" + end,
       -1,
       {},
       0x2008,
       0,
       message("Area boundaries violation in line", 1)},
      {"the first word without a place, in the file's order",
       MAP_16X84,
       ":020800001111D4\n:04400E00F13F7F3FC0\n:020800001111D4\n" + end,
       -1,
       {},
       0x0400,
       0,
       message("Area boundaries violation in line", 2)},
      {"a record past the end is named by its first line",
       MAP_16X84,
       ":020000003412B8\n:04400E00F13F7F3FC0\n:04400E00F13F7F3FC0\n" + end,
       -1,
       {},
       0x2008,
       0,
       message("Area boundaries violation in line", 2)},
      {"a record again over another goes on top of it",
       MAP_16X84,
       ":020000003412B8\n:040000001111222296\n:020000003412B8\n" + end,
       3,
       {{Area::kProgram, 0, 0x1234}, {Area::kProgram, 1, 0x2222}}},
      {"and under it when the other comes last",
       MAP_16X84,
       ":020000003412B8\n:040000001111222296\n" + end,
       2,
       {{Area::kProgram, 0, 0x1111}, {Area::kProgram, 1, 0x2222}}},
      {"every record outside counts, repeated or not",
       MAP_16X84,
       ":020800001111D4\n:020800001111D4\n" + end,
       2,
       {},
       0x0400,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Loaded loaded = read_text(c.text, c.map);
    EXPECT_EQ(loaded.result, c.result);
    EXPECT_EQ(loaded.message, c.message);
    // Compared after an error as well, because place_hex_records fills it in before it gives up on
    // a boundary.
    EXPECT_EQ(loaded.first_outside, c.first_outside);
    if (c.result >= 0) expect_placed(loaded, c.placed, c.outside);
  }
}

// Files from a real assembler: gpasm (Debian package gputils).
class HexReaderAssemblerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A non-empty string is the reason for skipping. Skipping in SetUp keeps the test body from
    // running, so the bodies can rely on gpasm being there.
    if (const std::string why = testing::missing_program("gpasm", "gputils"); !why.empty())
      GTEST_SKIP() << why;
  }

  // Assembles one fixed program in the given format, sets `records_` to the number of records
  // expected from it, and returns the file as read and placed by the default map.
  Loaded assemble(const std::string& format, bool dos_line_ends) {
    const std::string source = dir_.path() + "/prog.asm";
    const std::string hex = dir_.path() + "/prog.hex";
    // The stream is a temporary, closed at the end of this statement, so the source is complete on
    // disk before gpasm starts. The instructions at 0x3FE fill the last two of the 1024 program
    // words.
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
    // Opened as binary so that the carriage returns of the DOS variant reach the reader unchanged.
    std::ifstream in(hex, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Reset on each call, since a test assembles more than once. Every record starts with a colon,
    // address records too, and the reader counts those as well, so the number holds for both
    // formats.
    records_ = 0;
    for (char c : text.str()) records_ += c == ':';
    --records_;  // the end record
    return read_text(text.str());
  }

  // Checks the image against the source in assemble(), which must have run just before because it
  // sets `records_`.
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
    // Word address 0x2100 of the source is byte 0x4200 in the file, the start of the data area.
    EXPECT_EQ(m.data_memory[0], 0x0001);
    EXPECT_EQ(m.data_memory[1], 0x0002);
    EXPECT_EQ(m.data_memory[2], 0x00AB);
    EXPECT_EQ(m.data_memory[3], BLANK_WORD);
    // Five instructions, four ID words with the configuration word, and three data bytes; nothing
    // else may have been written.
    EXPECT_EQ(words_not_blank(m), 5 + 5 + 3);
  }

  testing::TempDir dir_;
  int records_ = 0;
};

TEST_F(HexReaderAssemblerTest, Inhx8m) {
  expect_program(assemble("inhx8m", false));
  expect_program(assemble("inhx8m", true));
}

// The program and the expectations are those of the other format. An extended address of zero
// leaves the offset at 0, so it may change the record count but not the image.
TEST_F(HexReaderAssemblerTest, Inhx32WithExtendedAddress) {
  expect_program(assemble("inhx32", false));
  expect_program(assemble("inhx32", true));
}

// A 12F1822's file as gpasm writes it (INHX32: segment 1 for the
// configuration words and the EEPROM) and as python3-intelhex writes the
// same data again (its records of 16 bytes, both configuration words in one).
TEST_F(HexReaderAssemblerTest, EnhancedMidrangeFromGpasmAndIntelhex) {
  // gpasm has been checked by SetUp; only this test also needs the Python library.
  if (const std::string why = testing::missing_intelhex(); !why.empty()) GTEST_SKIP() << why;
  // Word 0x7FF is the last of the 2048 program words. Words 0x8007 and 0x8008 are bytes 0x1000E
  // and 0x10010, and 0xF000 is byte 0x1E000, so these can be reached only through an extended
  // address record.
  std::ofstream(dir_.path() + "/e.asm") << "        processor p12f1822\n"
                                           "        __config 0x8007, 0x3FE4\n"
                                           "        __config 0x8008, 0x3EFF\n"
                                           "        __idlocs 0x1234\n"
                                           "        org 0\n"
                                           "        movlw 0x55\n"
                                           "        goto 0\n"
                                           "        org 0x7FF\n"
                                           "        retlw 0x7F\n"
                                           "        org 0xF000\n"
                                           "        de 1, 2, 0xAB\n"
                                           "        end\n";
  const std::string cd = "cd '" + dir_.path() + "' && ";
  ASSERT_EQ(testing::shell(cd + "gpasm -q -a inhx32 -o e.hex e.asm"), 0);
  // Reads the file gpasm has just made, so it must come second, and both commands must succeed
  // before anything is compared.
  ASSERT_EQ(testing::shell(cd + "/usr/bin/python3 -c \"import intelhex; "
                                "intelhex.IntelHex('e.hex').write_hex_file('p.hex')\""),
            0);
  const AddressMap f1822 = enhanced_map(2048, 9, 256);
  // The two writers may divide the data into records differently, yet both files must give the
  // same image.
  for (const char* name : {"e.hex", "p.hex"}) {
    SCOPED_TRACE(name);
    std::ifstream in(dir_.path() + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the address record. It makes sure the input really contains one of type 04.
    ASSERT_EQ(text.str().rfind(":020000040000FA", 0), 0u) << text.str();
    const Loaded loaded = read_text(text.str(), f1822);
    EXPECT_EQ(loaded.message, "");
    // No exact count is expected, since the number of records is up to the program that wrote the
    // file.
    EXPECT_GT(loaded.result, 0);
    EXPECT_EQ(loaded.first_outside, -1);
    const memory_image& m = loaded.image;
    EXPECT_EQ(m.program_memory[0], 0x3055);      // movlw 0x55
    EXPECT_EQ(m.program_memory[1], 0x2800);      // goto 0
    EXPECT_EQ(m.program_memory[0x7FF], 0x347F);  // retlw 0x7F
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.config_memory[i], i + 1) << i;
    EXPECT_EQ(m.config_memory[7], 0x3FE4);
    EXPECT_EQ(m.config_memory[8], 0x3EFF);
    EXPECT_EQ(m.data_memory[0], 0x0001);
    EXPECT_EQ(m.data_memory[1], 0x0002);
    EXPECT_EQ(m.data_memory[2], 0x00AB);
    // Three instructions, four ID words with two configuration words, and three data bytes.
    EXPECT_EQ(words_not_blank(m), 3 + 6 + 3);
  }
}

}  // namespace
}  // namespace fernwick

#include "hexfile/hex_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "support/run_tool.h"

namespace fernwick {
namespace {

// An in-memory file that collects what reaches it.
class MemoryFile {
 public:
  MemoryFile() : file_(open_memstream(&data_, &size_)) {}
  // The stream uses the buffer until it is closed, so the close comes before the free.
  ~MemoryFile() {
    std::fclose(file_);
    std::free(data_);
  }
  FILE* file() { return file_; }
  std::string text() {
    // data_ and size_ are current only after a flush, so without it the returned text could be
    // stale or short.
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  // This and size_ stay declared before file_; otherwise their initialisers would run after
  // open_memstream and overwrite what it stored.
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* file_;
};

// A file that takes `capacity` bytes and refuses the rest, as a full disk does.
class FullDisk {
 public:
  FullDisk(size_t capacity, int buffering, size_t buffer_size) : capacity_(capacity) {
    cookie_io_functions_t io = {};
    // Takes as much as still fits, so a write across the limit is cut short. written_ never grows
    // beyond capacity_, which keeps the subtraction from wrapping.
    io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
      auto* self = static_cast<FullDisk*>(cookie);
      const size_t room = self->capacity_ - self->written_.size();
      const size_t n = size < room ? size : room;
      self->written_.append(data, n);
      return n == 0 ? -1 : static_cast<ssize_t>(n);
    };
    // The stream keeps `this` as its cookie, so the object must stay in place while the stream is
    // open.
    file_ = fopencookie(this, "w", io);
    setvbuf(file_, nullptr, buffering, buffer_size);
  }
  // Closing may still push buffered bytes into written_, which exists until this body has
  // finished.
  ~FullDisk() { std::fclose(file_); }
  FILE* file() { return file_; }
  const std::string& written() const { return written_; }

 private:
  size_t capacity_;
  std::string written_;
  FILE* file_;
};

std::string record_text(uint32_t word_address, const std::vector<uint16_t>& words) {
  MemoryFile file;
  TextWriter out(file.file());
  EXPECT_EQ(write_hex_record(out, word_address, static_cast<int>(words.size()), words.data()),
            static_cast<int>(words.size()));
  return file.text();
}

TEST(HexWriterTest, RecordsAsTheyAppearInTheFile) {
  const std::vector<uint16_t> blank(8, 0x3FFF);
  const std::vector<uint16_t> erased_data(8, 0x00FF);
  struct Case {
    uint32_t word_address;
    std::vector<uint16_t> words;
    std::string line;
  };
  const Case cases[] = {
      {0, {}, ":00000001FF\r\n"},
      {0, blank, ":10000000FF3FFF3FFF3FFF3FFF3FFF3FFF3FFF3F00\r\n"},
      {0x2000, blank, ":10400000FF3FFF3FFF3FFF3FFF3FFF3FFF3FFF3FC0\r\n"},
      {0x2100, erased_data, ":10420000FF00FF00FF00FF00FF00FF00FF00FF00B6\r\n"},
      // Words at address 0 make a data record; an empty record elsewhere too.
      {0, {0x0000}, ":020000000000FE\r\n"},
      {0x0008, {}, ":00001000F0\r\n"},
      // Low byte first, uppercase digits, the high bits kept.
      {0x0001, {0x1234}, ":020002003412B6\r\n"},
      {0x2100, {0x005A}, ":024200005A0062\r\n"},
      {0x7FFF, {0xABCD, 0xFFFF}, ":04FFFE00CDABFFFF89\r\n"},
      // Above 0x7FFF a record carries bits 15-0 of its byte address: 0x8007
      // at 0x1000E, EEPROM 0xF000 at 0x1E000.
      {0x8007, {0x3FE4}, ":02000E00E43FCD\r\n"},
      {0xF000, {0x005A}, ":02E000005A00C4\r\n"},
      {0x8000, {}, ":0000000000\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(record_text(c.word_address, c.words), c.line);
  }
}

TEST(HexWriterTest, WholeImageIs138LinesAnd6178Bytes) {
  memory_image image;
  fill_blank(image);
  image.program_memory[0] = 0x1234;
  image.program_memory[1] = 0x00AB;
  image.config_memory[CONFIG_WORD_INDEX] = 0x3FF1;
  image.data_memory[0] = 0x005A;

  MemoryFile file;
  TextWriter out(file.file());
  std::string console;
  console_capture(&console);
  ASSERT_TRUE(write_hex_file(out, image, MAP_16X84));
  console_capture(nullptr);
  EXPECT_EQ(console, "");

  const std::string text = file.text();
  EXPECT_EQ(text.size(), 6178u);
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "line without CR LF at byte " << start;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  ASSERT_EQ(lines.size(), 138u);

  // Byte addresses in file order: program, configuration, data.
  std::vector<unsigned> addresses;
  for (unsigned a = 0; a < 0x0800; a += 0x10) addresses.push_back(a);
  addresses.push_back(0x4000);
  for (unsigned a = 0x4200; a < 0x4280; a += 0x10) addresses.push_back(a);
  for (size_t i = 0; i < addresses.size(); ++i) {
    char head[16];
    std::snprintf(head, sizeof head, ":10%04X00", addresses[i]);
    EXPECT_EQ(lines[i].substr(0, 9), head) << "line " << i + 1;
    EXPECT_EQ(lines[i].size(), 43u) << "line " << i + 1;
  }
  EXPECT_EQ(lines[0], ":100000003412AB00FF3FFF3FFF3FFF3FFF3FFF3F8B");
  EXPECT_EQ(lines[127], ":1007F000FF3FFF3FFF3FFF3FFF3FFF3FFF3FFF3F09");
  EXPECT_EQ(lines[128], ":10400000FF3FFF3FFF3FFF3FFF3FFF3FFF3FF13FCE");
  EXPECT_EQ(lines[129], ":104200005A00FF3FFF3FFF3FFF3FFF3FFF3FFF3FA2");
  EXPECT_EQ(lines[137], ":00000001FF");
}

// A chip's map gives its file: records of eight words an area, the last of
// an area shorter (a second configuration word at 0x2008 is a record of its
// own at byte 0x4010). The 16F1xxx's areas of segment 1 make it INHX32, as
// gpasm writes it: the address record of segment 0 first, that of segment 1
// before the configuration area.
TEST(HexWriterTest, EachMapGivesItsFile) {
  const std::string zero = ":020000040000FA";
  const std::string one = ":020000040001F9";
  const struct {
    const char* chip;
    AddressMap map;
    size_t bytes;
    std::vector<std::string> lines;  // each in the file, with the one after it
  } cases[] = {
      {"16F627", midrange_map(1024, 8, 128), 6538, {}},
      {"16F628A", midrange_map(2048, 8, 128), 12298, {}},
      {"16F648A", midrange_map(4096, 8, 256), 24538, {}},
      {"16F88", midrange_map(4096, 9, 256), 24555, {":02401000FF3F70", ":10420000"}},
      {"12F1501",
       enhanced_map(1024, 9, 0),
       5869,
       {":1007F000", one, ":10000000FF3F", ":02001000FF3FB0", ":00000001FF"}},
      {"12F1822",
       enhanced_map(2048, 9, 256),
       13069,
       {":100FF000", one, ":10000000FF3F", ":02001000FF3FB0", ":10E00000FF3F"}},
      {"16F1847", enhanced_map(8192, 9, 256), 47629, {":103FF000", one}},
      {"16F1938", enhanced_map(16384, 9, 256), 93709, {":107FF000", one}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    memory_image image;
    fill_blank(image);
    MemoryFile file;
    TextWriter out(file.file());
    ASSERT_TRUE(store_hex_quietly(out, image, c.map));
    const std::string text = file.text();
    EXPECT_EQ(text.size(), c.bytes);
    const bool extended = c.map.config.hex_base >= 0x10000;
    EXPECT_EQ(text.rfind(zero, 0) == 0, extended);
    EXPECT_EQ(text.find(one) != std::string::npos, extended);
    size_t address_records = 0;
    for (size_t at = text.find(":02000004"); at != std::string::npos;
         at = text.find(":02000004", at + 1))
      ++address_records;
    EXPECT_EQ(address_records, extended ? 2u : 0u);
    // c.lines, each the start of a line, one after the other.
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(text.substr(at, end - at));
    if (c.lines.empty()) continue;
    const auto first = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind(c.lines[0], 0) == 0;
    });
    ASSERT_NE(first, lines.end()) << c.lines[0];
    for (size_t i = 1; i < c.lines.size(); ++i) {
      ASSERT_LT(static_cast<size_t>(first - lines.begin()) + i, lines.size());
      EXPECT_EQ(first[i].rfind(c.lines[i], 0), 0u) << first[i] << " is not " << c.lines[i];
    }
  }
}

// Every line is where hex_lines() says, whatever the image holds (words
// with bits no chip has included): one after the other from byte 0, each
// the text hex_line_text() gives, the end record last; hex_file_text() is
// the whole file byte for byte.
TEST(HexWriterTest, EveryLineIsWhereTheLayoutSaysWhateverTheImageHolds) {
  const struct {
    const char* chip;
    AddressMap map;
  } cases[] = {
      {"16F84", MAP_16X84},
      {"16F88", midrange_map(4096, 9, 256)},
      {"12F1501", enhanced_map(1024, 9, 0)},
      {"16F1938", enhanced_map(16384, 9, 256)},
  };
  memory_image image;
  unsigned seed = 1;
  for (uint16_t* area : {image.program_memory, image.config_memory, image.data_memory}) {
    const size_t words = area == image.program_memory  ? MAX_PROGRAM_WORDS
                         : area == image.config_memory ? MAX_CONFIG_WORDS
                                                       : MAX_DATA_BYTES;
    for (size_t i = 0; i < words; ++i) area[i] = static_cast<uint16_t>(rand_r(&seed));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    MemoryFile file;
    TextWriter out(file.file());
    ASSERT_TRUE(store_hex_quietly(out, image, c.map));
    const std::string text = file.text();
    EXPECT_EQ(hex_file_text(image, c.map), text);
    size_t next = 0;
    size_t data_words = 0;
    for (const HexLine& line : hex_lines(c.map)) {
      ASSERT_EQ(line.offset, next);
      const std::string line_text = hex_line_text(line, image);
      EXPECT_EQ(text.compare(line.offset, line_text.size(), line_text), 0)
          << "at byte " << line.offset << ": " << line_text;
      if (!line.extended) {
        const uint16_t* words = hex_line_words(line, image);
        char head[16];
        std::snprintf(head, sizeof head, ":%02X%04X00%02X%02X", 2 * line.count,
                      line.hex_address & 0xFFFF, words[0] & 0xFF, words[0] >> 8);
        EXPECT_EQ(line_text.substr(0, 13), head);
        data_words += static_cast<size_t>(line.count);
      }
      next = line.offset + line_text.size();
    }
    EXPECT_EQ(data_words,
              static_cast<size_t>(c.map.program.words + c.map.config.words + c.map.data.words));
    EXPECT_EQ(text.substr(next), ":00000001FF\r\n");
  }
}

// The INHX32 file of a 12F1822 as two independent readers take it:
// python3-intelhex finds each word at its byte address, srecord reads it
// whole.
TEST(HexWriterTest, IntelhexAndSrecordTakeTheExtendedFile) {
  for (const std::string& why :
       {testing::missing_intelhex(), testing::missing_program("srec_cat", "srecord")}) {
    if (!why.empty()) GTEST_SKIP() << why;
  }
  memory_image image;
  fill_blank(image);
  image.program_memory[0] = 0x3055;
  image.program_memory[0x7FF] = 0x347F;
  image.config_memory[7] = 0x3FE4;
  image.config_memory[8] = 0x3EFF;
  image.data_memory[0] = 0x005A;
  image.data_memory[255] = 0x00A5;
  testing::TempDir dir;
  const std::string path = dir.file("f1822.hex");
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  TextWriter out(file);
  ASSERT_TRUE(store_hex_quietly(out, image, enhanced_map(2048, 9, 256)));
  std::fclose(file);

  std::string words;
  ASSERT_EQ(testing::shell("/usr/bin/python3 -c \"import intelhex\n"
                           "h = intelhex.IntelHex('" +
                               path +
                               "')\n"
                               "w = lambda a: h[a] | h[a + 1] << 8\n"
                               "print(' '.join('%X' % x for x in (h.minaddr(), h.maxaddr(), w(0), "
                               "w(0xFFE), w(0x1000E), w(0x10010), w(0x1E000), w(0x1E1FE))))\"",
                           &words),
            0);
  EXPECT_EQ(words, "0 1E1FF 3055 347F 3FE4 3EFF 5A A5\n");
  std::string bytes;
  ASSERT_EQ(testing::shell("srec_cat '" + path + "' -Intel -o - -Binary | wc -c", &bytes), 0);
  EXPECT_EQ(std::stoul(bytes), 0x1E200u) << "bytes 0 to the last EEPROM byte, gaps filled";
}

TEST(HexWriterTest, FailingRecordReturnsMinusOne) {
  const uint16_t words[2] = {0x1234, 0x5678};
  // Unbuffered, so each piece of the record meets the full disk at once: the
  // head fits, the first word does not.
  FullDisk disk(10, _IONBF, 0);
  // The head ":04000000" takes nine of the ten bytes, leaving room for one of the word's four
  // digits.
  TextWriter out(disk.file());
  EXPECT_EQ(write_hex_record(out, 0, 2, words), -1);
  EXPECT_TRUE(out.failed());
  EXPECT_EQ(write_hex_record(out, 0, 0, nullptr), -1) << "a failure is not forgotten";
}

TEST(HexWriterTest, FullDiskGivesTheWritingErrorAndNoEndRecord) {
  memory_image image;
  fill_blank(image);
  // 137 * 45 = 6165 bytes precede the end record; with 6177 only the final
  // flush meets the full disk.
  for (size_t capacity : {0u, 44u, 45u, 3000u, 6165u, 6177u}) {
    SCOPED_TRACE(capacity);
    FullDisk disk(capacity, _IOFBF, 64);
    TextWriter out(disk.file());
    std::string console;
    console_capture(&console);
    EXPECT_FALSE(write_hex_file(out, image, MAP_16X84));
    console_capture(nullptr);
    EXPECT_EQ(console, "\aWriting error! Check for free disk space.\n\n");
    EXPECT_EQ(disk.written().find(":00000001FF\r\n"), std::string::npos);
  }
}

TEST(HexWriterTest, ExactFitSucceeds) {
  memory_image image;
  fill_blank(image);
  FullDisk disk(6178, _IOFBF, 64);
  TextWriter out(disk.file());
  EXPECT_TRUE(store_hex_quietly(out, image, MAP_16X84));
  ASSERT_EQ(disk.written().size(), 6178u);
  EXPECT_EQ(disk.written().substr(6178 - 13), ":00000001FF\r\n");
}

TEST(HexWriterTest, DevFullIsAWritingError) {
  FILE* file = std::fopen("/dev/full", "w");
  if (file == nullptr) GTEST_SKIP() << "/dev/full is not available";
  setvbuf(file, nullptr, _IOFBF, 256);
  memory_image image;
  fill_blank(image);
  TextWriter out(file);
  std::string console;
  console_capture(&console);
  EXPECT_FALSE(write_hex_file(out, image, MAP_16X84));
  console_capture(nullptr);
  std::fclose(file);
  EXPECT_EQ(console, "\aWriting error! Check for free disk space.\n\n");
}

}  // namespace
}  // namespace fernwick

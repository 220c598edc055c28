#include "ports/options.h"

#include <gtest/gtest.h>

namespace fernwick {
namespace {

TEST(Printable, EscapesWhatATerminalWouldActOn) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"/dev/parport0", "/dev/parport0"},
      {"sim:chip.hex,bad=10", "sim:chip.hex,bad=10"},
      {"a\nb", "a\\nb"},
      {"\r\t", "\\r\\t"},
      {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x7f", "\\x7f"},
      {"back\\slash", "back\\\\slash"},
      // UTF-8 stays as it is; C1 controls (CSI is 0x9b), stray and overlong
      // bytes and encoded surrogates are escaped.
      {"/home/j\xc3\xbcrgen/chip.hex", "/home/j\xc3\xbcrgen/chip.hex"},
      {"\xe2\x82\xac \xf0\x9f\x94\x8c", "\xe2\x82\xac \xf0\x9f\x94\x8c"},
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},
      {"\x9b"
       "2J",
       "\\x9b2J"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xe2\x82", "\\xe2\\x82"},
      {"\xff", "\\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.shown;
}

TEST(Options, FieldsWithABlankAtEitherEndAreRefused) {
  const struct {
    const char* text;
    const char* error;  // empty: accepted
  } cases[] = {
      {"chip.hex,bad=10", ""},
      {"chip.hex,,", ""},
      {" chip.hex", "' chip.hex' begins with a space"},
      {"chip.hex ", "'chip.hex ' ends with a space"},
      {"chip.hex, absent", "' absent' begins with a space"},
      {"chip.hex,bad= 10", "' 10' begins with a space"},
      {"chip.hex,bad=10\t", "'bad=10\t' ends with a tab"},
      {"chip.hex\n", "'chip.hex\n' ends with a line break"},
      {"my chip.hex", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> fields;
    std::string error;
    EXPECT_EQ(split_options(c.text, fields, error), *c.error == '\0') << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  EXPECT_EQ(split_fields("a,b,"), (std::vector<std::string_view>{"a", "b", ""}));
}

TEST(Options, NumbersInTheirRanges) {
  const struct {
    const char* text;
    bool hex;
    uint64_t min, max;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", false, 0, 10000, true, 0},
      {"10000", false, 0, 10000, true, 10000},
      {"10001", false, 0, 10000, false, 0},
      {"", false, 0, 10000, false, 0},
      {"-1", false, 0, 10000, false, 0},
      {"+1", false, 0, 10000, false, 0},
      {"5us", false, 0, 10000, false, 0},
      {"0", false, 1, 60000, false, 0},
      {"99999999999999999999", false, 0, UINT64_MAX, false, 0},
      {"3fff", true, 0, 0x3FFF, true, 0x3FFF},
      {"0X3FFF", true, 0, 0x3FFF, true, 0x3FFF},
      {"4000", true, 0, 0x3FFF, false, 0},
      {"0x", true, 0, 0xFFFF, false, 0},
      {"0x00560", true, 0, 0x3FFF, false, 0},
      {"12g", true, 0, 0xFFFF, false, 0},
  };
  for (const auto& c : cases) {
    uint64_t value = 0;
    const bool ok =
        c.hex ? read_hex(c.text, c.max, value) : read_decimal(c.text, c.min, c.max, value);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  std::string_view value;
  EXPECT_TRUE(option_value("rate=100", "rate", value));
  EXPECT_EQ(value, "100");
  EXPECT_FALSE(option_value("rates=100", "rate", value));
  EXPECT_FALSE(option_value("rate", "rate", value));
}

}  // namespace
}  // namespace fernwick

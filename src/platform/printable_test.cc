#include "platform/printable.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace fernwick

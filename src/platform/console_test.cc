#include "platform/console.h"

#include <gtest/gtest.h>

namespace fernwick {
namespace {

// Tab stops every 8 columns, counted from the last line feed or carriage
// return; a backspace steps back one column (never before the first); BEL
// takes no column. The write job's "Done.\t\t\t " lines rely on it.
TEST(Console, TabsExpandAsTheDosConsoleShowsThem) {
  struct Case {
    const char* name;
    std::string text;
    int column_before;
    std::string expanded;
    int column_after;
  } cases[] = {
      {"tab at line start", "\tx", 0, "        x", 9},
      {"tab after 5 columns", "Done.\t", 0, "Done.   ", 8},
      {"tab on a stop moves a whole stop", "12345678\t", 0, "12345678        ", 16},
      {"column carried in", "\t", 3, "     ", 8},
      {"BEL takes no column", "\aab\t", 0, "\aab      ", 8},
      {"backspace steps back", "abc\b\t", 0, "abc\b      ", 8},
      {"backspace at column 0", "\b\t", 0, "\b        ", 8},
      {"line feed starts over", "abc\n\t", 0, "abc\n        ", 8},
      {"carriage return starts over", "abc\r\t", 0, "abc\r        ", 8},
      // After "Writing PIC data memory... " (27 columns).
      {"the write job's line", "Verifying...\b\b\b\b\b\b\b\b\b\b\b\bDone.\t\t\t \n", 27,
       "Verifying...\b\b\b\b\b\b\b\b\b\b\b\bDone." + std::string(24, ' ') + " \n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int column = c.column_before;
    EXPECT_EQ(expand_tabs(c.text, column), c.expanded);
    EXPECT_EQ(column, c.column_after);
  }
}

// A text longer than the formatting buffer is written whole, not cut.
TEST(Console, PrintfWritesLongTextsWhole) {
  std::string printed;
  console_capture(&printed);
  const std::string names(600, 'x');
  console_printf("it knows %s!\n", names.c_str());
  console_printf("%d", 7);
  console_capture(nullptr);
  EXPECT_EQ(printed, "it knows " + names + "!\n7");
}

}  // namespace
}  // namespace fernwick

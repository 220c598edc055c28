#include "control/calibration_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/run_tool.h"

namespace fernwick {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Lines that are records, and lines that are not (a record cut short by a
// full disk, another program's line, values out of range).
TEST(CalibrationRecord, LinesAndBack) {
  const CalibrationRecord record = {"2027-01-04 21:05:09 UTC", "12F675", {0x3480, 2}};
  const std::string line = "2027-01-04 21:05:09 UTC PIC12F675 calibration 0x3480, bandgap 2";
  EXPECT_EQ(record_line(record), line);
  const std::optional<CalibrationRecord> back = read_record_line(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->date, record.date);
  EXPECT_EQ(back->chip, "12F675");
  EXPECT_EQ(back->values.word, 0x3480);
  EXPECT_EQ(back->values.bandgap, 2);
  for (const std::string bad : {
           "2027-01-04 21:05:09 UTC PIC12F675 calibration 0x3480, bandgap",
           "2027-01-04 21:05:09 UTC PIC12F675 calibration 0x3480, bandgap 4",
           "2027-01-04 21:05:09 UTC PIC12F675 calibration 0x3480, bandgap 2 and more",
           "2027-01-04 21:05:09 UTC 12F675 calibration 0x3480, bandgap 2",
           "",
       }) {
    EXPECT_FALSE(read_record_line(bad)) << bad;
  }
  EXPECT_EQ(calibration_text({0x3458, 1}), "calibration 0x3458, bandgap 1");
  EXPECT_EQ(calibration_setting({0x3458, 1}), "FERNWICK_OSCCAL=3458,bg=1");
  // A chip whose calibration has no bandgap bits.
  EXPECT_EQ(calibration_text({0x3458, -1}), "calibration 0x3458");
  EXPECT_EQ(calibration_setting({0x3458, -1}), "FERNWICK_OSCCAL=3458");
  const std::optional<CalibrationRecord> plain =
      read_record_line("2027-01-04 21:05:09 UTC PIC16F1938 calibration 0x3458");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->values.bandgap, -1);
}

// The families whose calibration is in the configuration space: one word,
// or two, each with its address; back from the line the same.
TEST(CalibrationRecord, WordsOfTheConfigurationSpace) {
  struct Case {
    std::vector<CalibrationWord> words;
    std::string text;
    std::string setting;  // none for words that no job writes
  };
  const std::vector<Case> cases = {
      {{{0x2009, 0x2C5A}}, "calibration 0x2009 = 0x2C5A", "FERNWICK_OSCCAL=2C5A"},
      {{{0x2008, 0x0B92}}, "calibration 0x2008 = 0x0B92", "FERNWICK_OSCCAL=0B92"},
      {{{0x8009, 0x2A5C}, {0x800A, 0x1D93}}, "calibration 0x8009 = 0x2A5C, 0x800A = 0x1D93", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CalibrationValues values;
    values.words = c.words;
    EXPECT_EQ(calibration_text(values), c.text);
    EXPECT_EQ(calibration_setting(values), c.setting);
    const std::string line = "2027-01-04 21:05:09 UTC PIC16F886 " + c.text;
    const std::optional<CalibrationRecord> back = read_record_line(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(record_line(*back), line);
    ASSERT_EQ(back->values.words.size(), c.words.size());
    for (size_t i = 0; i < c.words.size(); ++i) {
      EXPECT_EQ(back->values.words[i].address, c.words[i].address);
      EXPECT_EQ(back->values.words[i].word, c.words[i].word);
    }
  }
  for (const std::string bad : {
           "2027-01-04 21:05:09 UTC PIC16F886 calibration 0x2009 = ",
           "2027-01-04 21:05:09 UTC PIC16F886 calibration 0x2009 = 0x2C5",
           "2027-01-04 21:05:09 UTC PIC16F886 calibration 0x2009 = 0x4000",
           "2027-01-04 21:05:09 UTC PIC16F886 calibration 0x2009 = 0x2C5A,",
           "2027-01-04 21:05:09 UTC PIC16F886 calibration 0x2009 = 0x2C5A, 0x200A",
           "2027-01-04 21:05:09 UTC PIC16F886 calibration 0x2009 = 0x2C5A, bandgap 1",
           "2027-01-04 21:05:09 UTC PIC16F886 calibration 0x2009  = 0x2C5A",
           "2027-01-04 21:05:09 UTC PIC16F886 calibration 0x2009 = 0x2c5a",
       }) {
    EXPECT_FALSE(read_record_line(bad)) << bad;
  }
  EXPECT_TRUE(holds_calibration({0, -1, {{0x2008, 0x2345}}}));
  EXPECT_FALSE(holds_calibration({0, -1, {{0x2008, 0x3FFF}}}));
  EXPECT_FALSE(holds_calibration({0, -1, {{0x8009, 0x2A5C}, {0x800A, 0x3FFF}}}));
}

// Records are appended under $XDG_STATE_HOME/fernwick; the last one for a
// chip kind whose word is a RETLW is the suggestion, whatever came after it
// for other chips or as lost values.
TEST(CalibrationRecord, TheLastRecordOfAChipKind) {
  TempDir dir;
  const char* saved = std::getenv("XDG_STATE_HOME");
  const std::string saved_value = saved ? saved : "";
  setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(calibration_record_path(), dir.path() + "/fernwick/calibration");
  EXPECT_FALSE(last_calibration("12F675"));
  std::string error;
  ASSERT_TRUE(record_calibration("12F675", {0x3458, 1}, error)) << error;
  ASSERT_TRUE(record_calibration("12F675", {0x3470, 3}, error)) << error;
  ASSERT_TRUE(record_calibration("16F630", {0x34A4, 0}, error)) << error;
  ASSERT_TRUE(record_calibration("12F675", {0x3FFF, 3}, error)) << error;  // already lost
  // A blank word of the configuration space is no calibration either.
  ASSERT_TRUE(record_calibration("16F690", {0, -1, {{0x2008, 0x2345}}}, error)) << error;
  ASSERT_TRUE(record_calibration("16F690", {0, -1, {{0x2008, 0x3FFF}}}, error)) << error;
  const std::optional<CalibrationRecord> word = last_calibration("16F690");
  ASSERT_TRUE(word);
  ASSERT_EQ(word->values.words.size(), 1u);
  EXPECT_EQ(word->values.words[0].word, 0x2345);
  const std::optional<CalibrationRecord> last = last_calibration("12F675");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->values.word, 0x3470);
  EXPECT_EQ(last->values.bandgap, 3);
  EXPECT_EQ(last->date.size(), 23u);
  EXPECT_FALSE(last_calibration("12F629"));
  EXPECT_EQ(testing::lines_of(read_file(calibration_record_path())).size(), 6u);
  if (saved) {
    setenv("XDG_STATE_HOME", saved_value.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}

}  // namespace
}  // namespace fernwick

#include "ports/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fernwick {
namespace {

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
    PortSetting setting;
    std::string error;
    EXPECT_EQ(PortSetting::read("FERNWICK_LPT1", "sim:", c.text, setting, error), *c.error == '\0')
        << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  EXPECT_EQ(split_fields("a,b,"), (std::vector<std::string_view>{"a", "b", ""}));
}

// A backend with one option of each sort, as the backends take theirs.
struct Taken {
  bool fast = false;
  std::optional<std::string> mode;
  std::optional<uint64_t> delay;
  std::vector<std::string> marks;
};

bool take_all(PortSetting& setting, Taken& taken, std::string& reason, std::string& hint) {
  if (!setting.take_flag("fast", taken.fast, reason) ||
      !setting.take_value("mode", "mode=M", taken.mode, reason)) {
    return false;
  }
  taken.marks = setting.take_values("mark", "mark=ADDR");
  return setting.take_decimal("delay", "delay=US", "microseconds", 0, 10000, taken.delay, reason) &&
         setting.nothing_left(reason, hint);
}

TEST(PortSetting, EachOptionIsTakenByItsKeyAndWhatIsLeftIsUnknown) {
  const std::string KEYS = "The options for a test port are fast, mode=M, mark=ADDR and delay=US.";
  const std::string ONLY_KEYS = "Hint: the" + KEYS.substr(3);
  const struct {
    const char* value;
    const char* reason;  // empty: every option taken
    std::string hint;
  } cases[] = {
      {"dev", "", ""},
      {"dev,fast,mode=x,mark=1,mark=2,delay=10", "", ""},
      {"dev,delay=10000,mode=", "", ""},
      // Mistyped: the nearest key, with the value as given.
      {"dev,dealy=5", "unknown option 'dealy=5'", "Hint: did you mean `delay=5`? " + KEYS},
      {"dev,Delay=5", "unknown option 'Delay=5'", "Hint: did you mean `delay=5`? " + KEYS},
      {"dev,delays=5", "unknown option 'delays=5'", "Hint: did you mean `delay=5`? " + KEYS},
      {"dev,fsat", "unknown option 'fsat'", "Hint: did you mean `fast`? " + KEYS},
      {"dev,mod=a", "unknown option 'mod=a'", "Hint: did you mean `mode=a`? " + KEYS},
      // A key without its value, or a flag with one.
      {"dev,mark", "unknown option 'mark'", "Hint: did you mean `mark=ADDR`? " + KEYS},
      {"dev,fast=1", "unknown option 'fast=1'", "Hint: did you mean `fast`? " + KEYS},
      // Nothing close.
      {"dev,speed=3", "unknown option 'speed=3'", ONLY_KEYS},
      {"dev,", "unknown option ''", ONLY_KEYS},
      {"dev,xyz", "unknown option 'xyz'", ONLY_KEYS},
      {"dev,fast,xyz,dealy=1", "unknown option 'xyz'", ONLY_KEYS},
      // Given twice: named, whatever the values; a list key may repeat.
      {"dev,delay=5,delay=6", "option 'delay' is given twice", ""},
      {"dev,mode=a,mode=a", "option 'mode' is given twice", ""},
      {"dev,fast,fast", "option 'fast' is given twice", ""},
      // One wording for a value out of its range.
      {"dev,delay=10001", "invalid delay '10001' (microseconds, 0 to 10000)", ""},
      {"dev,delay=-1", "invalid delay '-1' (microseconds, 0 to 10000)", ""},
      {"dev,delay=", "invalid delay '' (microseconds, 0 to 10000)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    PortSetting setting;
    std::string reason, hint;
    ASSERT_TRUE(PortSetting::read("FERNWICK_LPT1", "a test port", c.value, setting, reason));
    EXPECT_EQ(setting.path(), "dev");
    Taken taken;
    EXPECT_EQ(take_all(setting, taken, reason, hint), *c.reason == '\0');
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(hint, c.hint);
  }
  PortSetting setting;
  std::string reason, hint;
  ASSERT_TRUE(PortSetting::read("FERNWICK_LPT1", "a test port", "d,mark=1,fast,delay=7,mark=2",
                                setting, reason));
  Taken taken;
  ASSERT_TRUE(take_all(setting, taken, reason, hint)) << reason;
  EXPECT_TRUE(taken.fast);
  EXPECT_FALSE(taken.mode);
  EXPECT_EQ(taken.delay, 7u);
  EXPECT_EQ(taken.marks, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(setting.fields(),
            (std::vector<std::string>{"d", "mark=1", "fast", "delay=7", "mark=2"}));
  // A kind without options says so.
  ASSERT_TRUE(PortSetting::read("FERNWICK_LPT1", "a bare port", "d,x", setting, reason));
  EXPECT_FALSE(setting.nothing_left(reason, hint));
  EXPECT_EQ(hint, "Hint: there are no options for a bare port.");
}

// A path holding the kind's options, as a mistyped separator leaves them,
// would become a file of that name with the options lost; any other path is
// the user's to choose.
TEST(PortSetting, APathThatHoldsOptionsIsRefusedWithTheSettingMeant) {
  const std::string MEANT = "Hint: options are separated by commas: did you mean `";
  const struct {
    const char* value;
    const char* reason;  // empty: taken
    std::string hint;
  } cases[] = {
      {"t.hex;delay=5", "the path 't.hex;delay=5' holds an option after ';'",
       MEANT + "t:t.hex,delay=5`? (FERNWICK_LPT1=t:t.hex,delay=5)"},
      {"t.hex;dealy=5;FAST,mark=1", "the path 't.hex;dealy=5;FAST' holds an option after ';'",
       MEANT + "t:t.hex,delay=5,fast,mark=1`? (FERNWICK_LPT1=t:t.hex,delay=5,fast,mark=1)"},
      {"a;b.hex:mode=x", "the path 'a;b.hex:mode=x' holds an option after ':'",
       MEANT + "t:a;b.hex,mode=x`? (FERNWICK_LPT1=t:a;b.hex,mode=x)"},
      {"my chip.hex fast", "the path 'my chip.hex fast' holds an option after ' '",
       MEANT + "t:my chip.hex,fast`? (FERNWICK_LPT1=t:my chip.hex,fast)"},
      {"mode=x,fast", "the path 'mode=x' is an option",
       "Hint: the path comes first, then the options: t:PATH,mode=x,fast."},
      {"Fast", "the path 'Fast' is an option",
       "Hint: the path comes first, then the options: t:PATH,fast."},
      // Paths of the user's own.
      {"a;b.hex", "", ""},
      {"my chip.hex", "", ""},
      {"t.hex;", "", ""},
      {"t.hex;speed=5", "", ""},
      {"t.hex;fastest", "", ""},
      {"i:0403:6001", "", ""},
      {"fast.hex", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    PortSetting setting;
    std::string reason, hint;
    ASSERT_TRUE(PortSetting::read("FERNWICK_LPT1", "t:", c.value, setting, reason));
    Taken taken;
    EXPECT_EQ(take_all(setting, taken, reason, hint), *c.reason == '\0');
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(hint, c.hint);
  }
}

TEST(Options, TheNearestNameInAnyCaseAndLength) {
  const std::vector<std::string_view> chips = {"16F84", "16F628", "16F628A", "12F675"};
  const struct {
    const char* word;
    std::optional<size_t> nearest;
  } cases[] = {
      {"16f628a", 2}, {"16F628B", 2}, {"16F682A", 2}, {"16F62", 1}, {"12F765", 3},
      {"16F8", 0},    {"18F452", {}}, {"", {}},       {"XYZ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_name(c.word, chips), c.nearest) << c.word;
  // One edit only, where two make another name.
  EXPECT_EQ(nearest_name("16F682A", chips, 1), 2u);
  EXPECT_EQ(nearest_name("16F827A", chips, 1), std::nullopt);
  EXPECT_EQ(nearest_name("16F827A", chips), 2u);
  // A short name is taken within one edit only.
  EXPECT_EQ(nearest_name("bda", {"bad"}), 0u);
  EXPECT_EQ(nearest_name("bd", {"bad"}), 0u);
  EXPECT_EQ(nearest_name("b", {"bad"}), std::nullopt);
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
}

}  // namespace
}  // namespace fernwick

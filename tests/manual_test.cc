// The manual page and the README against the tool: the FTDI rates and the
// chips it drives, as the tool itself states them.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "ports/ftdi/ftdi_port.h"
#include "support/run_tool.h"

namespace fernwick::testing {
namespace {

const std::string SOURCE_DIR = FERNWICK_SOURCE_DIR;

// The manual page as plain text: troff's escapes for a hyphen, a thin space
// and a font change taken out, and lines joined.
std::string manual_text() {
  std::string text = read_file(SOURCE_DIR + "/doc/fernwick.1");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  text = std::regex_replace(text, std::regex("\n"), " ");
  return text;
}

// "A, B, C" or "A, B or C" as a set of names.
std::set<std::string> names(const std::string& list) {
  std::set<std::string> out;
  std::stringstream in(std::regex_replace(list, std::regex(" or |, "), ","));
  for (std::string name; std::getline(in, name, ',');) {
    if (!name.empty()) out.insert(name);
  }
  return out;
}

std::string first_match(const std::string& text, const std::string& pattern, int group = 1) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return "";
  return m[group].str();
}

TEST(ManualPage, FtdiRatesAndChipsAreWhatTheToolSays) {
  if (!FERNWICK_HAVE_LIBFTDI) GTEST_SKIP() << "built without libftdi1";
  const std::string manual = manual_text();
  const std::string readme = read_file(SOURCE_DIR + "/README.md");
  TempDir dir;

  // The range: what the tool answers to a rate outside it.
  const ToolResult bad_rate =
      run_tool({"/1", "-r", dir.file("out.hex")}, {.env = {"FERNWICK_LPT1=ftdi:,rate=1"}});
  const std::string tool_range =
      first_match(bad_rate.out, R"(invalid rate '1' \(patterns a second, (\d+ to \d+)\))");
  ASSERT_FALSE(tool_range.empty()) << bad_rate.out;
  EXPECT_EQ(first_match(manual, R"(is the pattern rate, (\d+ to \d+) patterns a second)"),
            tool_range);
  EXPECT_NE(readme.find("`rate=` " + tool_range), std::string::npos)
      << "the README's port setting gives another range than " << tool_range;
  EXPECT_NE(read_file(SOURCE_DIR + "/doc/ftdi.md").find(tool_range + " patterns a second"),
            std::string::npos);

  // The IDs looked for: what the tool says when it finds no chip (this
  // machine has none, and no stand-in is preloaded).
  const ToolResult none =
      run_tool({"/1", "-r", dir.file("out.hex")}, {.env = {"FERNWICK_LPT1=ftdi:"}});
  const std::string tool_ids = first_match(none.out, R"(plug in the USB chip \(([^)]*)\))");
  ASSERT_FALSE(tool_ids.empty()) << none.out;
  EXPECT_EQ(first_match(manual, R"(the first chip found with one of the IDs ([^.;]*)\.)"),
            tool_ids);

  // The chips driven: the tool's table of them, one name an ID.
  std::set<std::string> driven;
  for (const FtdiChip& chip : FTDI_CHIPS) driven.insert(chip.name);
  EXPECT_EQ(names(first_match(manual, R"(drives an FTDI chip \(([^)]*)\))")), driven);
  EXPECT_EQ(names(first_match(readme, R"(on an FTDI chip \(([^)]*)\))")), driven);
  EXPECT_EQ(names(first_match(read_file(SOURCE_DIR + "/doc/ftdi.md"),
                              R"(An FTDI USB chip \(([^)]*)\) drives)")),
            driven);
}

// Every option the tool takes for each kind of port, as its hint after an
// unknown option names them, is in the manual page and in the reference.
TEST(ManualPage, EveryOptionTheToolTakesIsDescribed) {
  const std::string manual = manual_text();
  const std::string readme = read_file(SOURCE_DIR + "/README.md");
  std::string reference;
  for (const char* page :
       {"/doc/usage.md", "/doc/hardware.md", "/doc/ftdi.md", "/doc/simulator.md"})
    reference += read_file(SOURCE_DIR + page);
  TempDir dir;
  const struct {
    const char* setting;
    bool needs_ftdi;
  } kinds[] = {{"sim:chip.hex,zz", false},
               {"/dev/parport0,zz", false},
               {"gpio:gpiochip0,zz", false},
               {"ftdi:,zz", true}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.setting);
    if (kind.needs_ftdi && !FERNWICK_HAVE_LIBFTDI) continue;
    const ToolResult r = run_tool({"/1", "-r", dir.file("out.hex")},
                                  {.env = {std::string("FERNWICK_LPT1=") + kind.setting}});
    const std::string list = first_match(r.out, R"(Hint: the options for (.*?) are ([^\n]*)\.)", 2);
    ASSERT_FALSE(list.empty()) << r.out;
    for (const std::string& option : names(list)) {
      // "bad=ADDR" is described as "bad=", a flag by its name.
      const size_t equals = option.find('=');
      const std::string key = equals == std::string::npos ? option : option.substr(0, equals + 1);
      EXPECT_NE(manual.find(key), std::string::npos) << "the manual page lacks " << option;
      EXPECT_NE(reference.find("`" + key), std::string::npos) << "doc/ lacks " << option;
      // The README lists the simulator's options.
      if (kind.setting[0] == 's') {
        EXPECT_NE(readme.find("`" + key), std::string::npos) << "the README lacks " << option;
      }
    }
  }
}

}  // namespace
}  // namespace fernwick::testing

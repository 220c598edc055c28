// The manual page, the README and the reference against the tool: the FTDI
// rates and the chips it drives, as the tool itself states them; the exit
// statuses, the read job's file of each chip and the chips named, as the
// tool shows them on the simulated programmer.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chips/chips.h"
#include "ports/ftdi/ftdi_port.h"
#include "support/run_tool.h"
#include "support/text_scan.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

const std::string SOURCE_DIR = FERNWICK_SOURCE_DIR;

// The manual page as plain text: troff's escapes for a hyphen and a font
// change taken out, and lines joined.
std::string manual_text() {
  std::string text = replace_all(read_file(SOURCE_DIR + "/doc/fernwick.1"), "\\-", "-");
  for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) text = replace_all(text, font, "");
  return replace_all(replace_all(text, "\\e", "\\"), "\n", " ");
}

std::string source(const std::string& name) {
  return read_file(SOURCE_DIR + "/" + name);
}

// Text as prose reads it: lines joined, and every run of blanks one blank.
std::string flat(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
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
      between(bad_rate.out, "invalid rate '1' (patterns a second, ", ")");
  ASSERT_FALSE(tool_range.empty()) << bad_rate.out;
  EXPECT_EQ(between(manual, "is the pattern rate, ", " patterns a second"), tool_range);
  EXPECT_NE(readme.find("`rate=` " + tool_range), std::string::npos)
      << "the README's port setting gives another range than " << tool_range;
  EXPECT_NE(read_file(SOURCE_DIR + "/doc/ftdi.md").find(tool_range + " patterns a second"),
            std::string::npos);

  // The IDs looked for: what the tool says when it finds no chip (this
  // machine has none, and no stand-in is preloaded).
  const ToolResult none =
      run_tool({"/1", "-r", dir.file("out.hex")}, {.env = {"FERNWICK_LPT1=ftdi:"}});
  const std::string tool_ids = between(none.out, "plug in the USB chip (", ")");
  ASSERT_FALSE(tool_ids.empty()) << none.out;
  EXPECT_EQ(between(manual, "the first chip found with one of the IDs ", "."), tool_ids);

  // The chips driven: the tool's table of them, one name an ID.
  std::set<std::string> driven;
  for (const FtdiChip& chip : FTDI_CHIPS) driven.insert(chip.name);
  EXPECT_EQ(names_of(between(manual, "drives an FTDI chip (", ")")), driven);
  EXPECT_EQ(names_of(between(readme, "on an FTDI chip (", ")")), driven);
  EXPECT_EQ(
      names_of(between(read_file(SOURCE_DIR + "/doc/ftdi.md"), "An FTDI USB chip (", ") drives")),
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
    const std::string list = between(r.out, " are ", ".\n", r.out.find("Hint: the options for "));
    ASSERT_FALSE(list.empty()) << r.out;
    for (const std::string& option : names_of(list)) {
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

// Each exit status the documents give, where they give it, and the run that
// shows it. A stop with Ctrl+C (SIGINT) or Ctrl+\ (SIGQUIT) once the job is
// under way ends with 0, another signal with 128 + its number; at a prompt
// Ctrl+C is a key like any other.
TEST(Documents, ExitStatusesAreTheTools) {
  TempDir dir;
  write_file(dir.file("in.hex"), ":020000003412B8\n:00000001FF\n");
  const std::string write_in = dir.file("in.hex");
  struct Claim {
    const char* document;
    std::string says;  // as the document has it (the manual page as plain text)
  };
  const struct {
    const char* what;
    std::vector<Claim> claims;
    std::vector<std::string> args;
    std::string input;
    std::string signal;  // FERNWICK_TEST_SIGNAL, or empty
    std::string sim;     // after the chip file in FERNWICK_LPT1
    int status;
    std::string out_ends;
  } cases[] = {
      {"the help",
       {{"README.md", "fernwick -h                     help (exit status 1)"},
        {"doc/fernwick.1", ".B 1 The help text was printed."}},
       {"-h"},
       "",
       "",
       "",
       1,
       "         Don't touch PIC when LED indicator is on!\n"},
      {"a bad command line",
       {{"README.md", "| see Command line (status 2) |"},
        {"doc/fernwick.1", ".B 2 Bad command line;"}},
       {"/5", "-w", write_in},
       "",
       "",
       "",
       2,
       "Incorrect usage. Run FERNWICK -h for help.\n"},
      {"Ctrl+C at the first prompt is a key",
       {{"README.md",
         "At the prompts it is only a key (ignored at the first, a refusal at the "
         "question)"}},
       {"/1", "-w", write_in},
       "\x03\ry",
       "",
       "",
       0,
       RELEASE},
      {"Ctrl+C at the question refuses it",
       {{"README.md",
         "At the prompts it is only a key (ignored at the first, a refusal at the "
         "question)"},
        {"doc/usage.md",
         "Ctrl+C and Ctrl+Z at a prompt are just keys (ignored at the first "
         "prompt, a refusal at the question)"}},
       {"/1", "-w", write_in},
       "\r\x03",
       "",
       "",
       2,
       "Operation aborted.\n"},
      {"Ctrl+C in a job",
       {{"README.md",
         "The exit status is 0 when the job is done, and after a stop with Ctrl+C or "
         "Ctrl+\\;"},
        {"doc/fernwick.1",
         ".B 0 The job is done; or the run was stopped with Ctrl+C (once a job "
         "is under way: at a prompt it is a key) or Ctrl+\\."},
        {"doc/messages.md",
         "| `Ctrl+Break pressed. Program aborting...` | Ctrl+C (outside the "
         "prompts) or Ctrl+\\\\ | 0 |"}},
       {"/1", "-w", write_in},
       "\ry",
       "SIGINT@300",
       "",
       0,
       BREAK + RELEASE},
      {"Ctrl+\\ in a job",
       {},
       {"/1", "-r", dir.file("out.hex")},
       "\r",
       "SIGQUIT@300",
       "",
       0,
       BREAK + RELEASE},
      {"kill",
       {{"README.md",
         "128+N after another signal N that\nended the run (143 for `kill`, 129 for "
         "a closed terminal)"},
        {"doc/messages.md", "SIGTERM (`kill`) / SIGHUP (the terminal was closed) | 143 / 129 |"},
        {"doc/fernwick.1",
         ".BR 129 \", \" 143 \", ...\" Ended by SIGHUP, SIGTERM or another "
         "signal (128 plus the signal number)"}},
       {"/1", "-w", write_in},
       "\ry",
       "SIGTERM@300",
       "",
       128 + SIGTERM,
       TERMINATED + RELEASE},
      {"a closed terminal",
       {},
       {"/1", "-w", write_in},
       "\ry",
       "SIGHUP@300",
       "",
       128 + SIGHUP,
       HANGUP + RELEASE},
      {"another signal",
       {{"doc/usage.md", "`User defined signal 1. Program\naborting...` (status 138)"}},
       {"/1", "-w", write_in},
       "\ry",
       "SIGUSR1@300",
       "",
       138,
       RELEASE},
      {"a verify error",
       {{"doc/fernwick.1", "or a verify error in program memory, data memory,"},
        {"doc/messages.md",
         "the verify (of the write job, or the verify job) read VALUE where the file asked for "
         "another value | 2 |"}},
       {"/1", "-w", write_in},
       "\ry",
       "",
       ",bad=0",
       2,
       RELEASE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Claim& claim : c.claims) {
      const std::string text = flat(
          std::string(claim.document) == "doc/fernwick.1" ? manual_text() : source(claim.document));
      EXPECT_NE(text.find(flat(claim.says)), std::string::npos)
          << claim.document << " no longer says: " << claim.says;
    }
    if (!c.signal.empty()) {
      if (const std::string why = missing_test_hooks(); !why.empty()) {
        std::cout << "not run: " << c.what << ": " << why << "\n";
        continue;
      }
    }
    std::remove(dir.file("chip.hex").c_str());
    ToolOptions options{.env = {"FERNWICK_LPT1=sim:" + dir.file("chip.hex") + c.sim},
                        .input = c.input};
    if (!c.signal.empty()) options.env.push_back("FERNWICK_TEST_SIGNAL=" + c.signal);
    const ToolResult r = run_tool(c.args, options);
    EXPECT_EQ(r.status, c.status) << r.out;
    ASSERT_GE(r.out.size(), c.out_ends.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.out_ends.size()), c.out_ends);
  }
}

// The rows of the chip tables in the manual page and the README: the read
// job's file has the bytes they give, and the lines the manual page's FILES
// counts (a record of 8 program words for each 8 words, one or two of the
// configuration area, one of 8 EEPROM bytes for each 8, the end record).
TEST(Documents, TheReadJobsFileOfEachChipIsAsTheTablesSay) {
  // "PIC16C84, 16F84, 16CR84\t1024\t64\t6178\tnone", between .TS and .TE.
  const std::string manual = source("doc/fernwick.1");
  const std::string table = between(manual, ".SS Chips\n.TS\n", ".TE\n");
  ASSERT_FALSE(table.empty());
  const std::vector<std::string> rows = lines_of(table);
  ASSERT_GT(rows.size(), 3u);
  EXPECT_NE(manual_text().find("138 lines (6178 bytes) for a 16x84"), std::string::npos);
  const std::string readme = source("README.md");
  TempDir dir;
  size_t chips = 0;
  for (size_t i = 2; i < rows.size(); ++i) {  // the format and the heading first
    SCOPED_TRACE(rows[i]);
    std::vector<std::string> cells;
    for (size_t begin = 0; begin <= rows[i].size();) {
      const size_t end = std::min(rows[i].find('\t', begin), rows[i].size());
      cells.push_back(rows[i].substr(begin, end - begin));
      begin = end + 1;
    }
    ASSERT_EQ(cells.size(), 5u);
    const unsigned words = std::stoul(cells[1]), eeprom = std::stoul(cells[2]);
    const size_t bytes = std::stoul(cells[3]);
    for (std::string name : names_of(cells[0])) {
      if (name.rfind("PIC", 0) == 0) name.erase(0, 3);
      SCOPED_TRACE(name);
      ++chips;
      // The README's row of the chip gives the same sizes.
      std::string readme_row;
      for (const std::string& line : lines_of(readme)) {
        if (line.rfind("| ", 0) == 0 && (line.find("PIC" + name + " |") != std::string::npos ||
                                         line.find("PIC" + name + ",") != std::string::npos))
          readme_row = line;
      }
      EXPECT_NE(
          readme_row.find(" | " + cells[1] + " | " + cells[2] + " | " + cells[3] + " bytes |"),
          std::string::npos)
          << readme_row;
      std::remove(dir.file("chip.hex").c_str());
      std::remove(dir.file("out.hex").c_str());
      const ToolResult r =
          run_tool({"/1", "-r", dir.file("out.hex")},
                   {.env = {"FERNWICK_LPT1=sim:" + dir.file("chip.hex") + ",chip=" + name,
                            "FERNWICK_CHIP=" + name},
                    .input = "\r"});
      ASSERT_EQ(r.status, 0) << r.out;
      const std::string file = read_file(dir.file("out.hex"));
      EXPECT_EQ(file.size(), bytes);
      // Records of 8 words, the configuration area's last one shorter.
      const ChipRow* row = chip_by_name(name);
      ASSERT_NE(row, nullptr);
      const size_t config_records = static_cast<size_t>(row->map.config.words + 7) / 8;
      // INHX32 (the 16F1xxx): two extended linear address records more.
      const bool inhx32 = file.find(":020000040001F9") != std::string::npos;
      const size_t lines = words / 8 + config_records + eeprom / 8 + 1 + (inhx32 ? 2 : 0);
      EXPECT_EQ(lines_of(file).size(), lines);
      EXPECT_EQ(replace_all(file, "\r\n", "").find('\n'), std::string::npos) << "CR LF";
    }
  }
  EXPECT_GE(chips, rows.size() - 2);
}

// "Errors and warnings start with a bell character", on either stream: every
// error and warning line of a set of runs that print them, on standard
// output and on standard error, starts with BEL, and no other line carries
// one.
TEST(Documents, EveryErrorAndWarningStartsWithTheBell) {
  for (const auto& [document, says] :
       {std::pair{"README.md",
                  "Errors and warnings start with a bell character, on standard "
                  "output and on standard error alike"},
        std::pair{"doc/messages.md",
                  "Errors and warnings start with a bell character, on "
                  "either stream"},
        std::pair{"doc/fernwick.1",
                  "Errors and warnings start with a bell character, on "
                  "standard output and standard error alike"}}) {
    EXPECT_NE(flat(std::string(document) == "doc/fernwick.1" ? manual_text() : source(document))
                  .find(says),
              std::string::npos)
        << document;
  }
  TempDir dir;
  const auto file = [&](const std::string& name, const std::string& hex) {
    write_file(dir.file(name), hex);
    return dir.file(name);
  };
  const std::string END = ":00000001FF\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string sim;  // after the chip file
    std::string keys;
    std::vector<std::string> env;
    const char* shows;  // the start of a line it must show
  } runs[] = {
      {"records outside the chip",
       {"/1", "-w", file("outside.hex", ":020800001111D4\n" + END)},
       "",
       "\ry",
       {},
       "Warning: 1"},
      {"a file that makes the chip run",
       {"/1", "-w", file("runs.hex", ":020000000028D6\n:02400E00103F61\n" + END)},
       ",chip=16F628A",
       "\ry",
       {},
       "Warning: the file sets"},
      {"a file's own calibration word",
       {"/1", "-w", file("osccal.hex", ":0207FE00553470\n" + END)},
       ",chip=12F675",
       "\ry",
       {},
       "Warning: the file's word"},
      {"a protected chip read",
       {"/1", "-w", file("protect.hex", ":02400E000F00A1\n" + END)},
       "",
       "\ry",
       {},
       nullptr},
      {"and read", {"/1", "-r", dir.file("back.hex")}, "", "\r", {}, "Warning: Program & Data"},
      {"verify errors",
       {"/1", "-w", file("bad.hex", ":020000000028D6\n" + END)},
       ",bad=0",
       "\ry",
       {},
       "Error! Word"},
      {"a hex-file error",
       {"/1", "-w", file("x.hex", ":02000000\n")},
       "",
       "\ry",
       {},
       "Hex-file error!"},
      {"an empty file", {"/1", "-w", file("e.hex", END)}, "", "\ry", {}, "Hex-file empty!"},
      {"no input file", {"/1", "-w", dir.file("none.hex")}, "", "", {}, "Error: Cannot open"},
      {"a name no chip has",
       {"/1", "-r", dir.file("o.hex")},
       "",
       "",
       {"FERNWICK_CHIP=16F628B"},
       "Error: FERNWICK_CHIP"},
      {"a port setting",
       {"/1", "-r", dir.file("o.hex")},
       ",dealy=1",
       "",
       {},
       "Error: Cannot open LPT1"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    std::vector<std::string> env = {"FERNWICK_LPT1=sim:" + dir.file("chip.hex") + run.sim};
    env.insert(env.end(), run.env.begin(), run.env.end());
    if (std::string(run.what).rfind("and read", 0) != 0) std::remove(dir.file("chip.hex").c_str());
    const ToolResult r = run_tool(run.args, {.env = env, .input = run.keys});
    bool shown = run.shows == nullptr;
    for (const std::string& stream : {r.out, r.err}) {
      for (const std::string& line : lines_of(stream)) {
        const bool alert = !line.empty() && line[0] == '\a';
        const std::string text = alert ? line.substr(1) : line;
        const bool warns = text.rfind("Error", 0) == 0 || text.rfind("Warning", 0) == 0 ||
                           text.rfind("Hex-file", 0) == 0;
        EXPECT_EQ(alert, warns) << line;
        if (!alert) {
          EXPECT_EQ(line.find('\a'), std::string::npos) << line;
        }
        if (run.shows && text.rfind(run.shows, 0) == 0) shown = true;
      }
    }
    EXPECT_TRUE(shown) << run.shows << "\n" << r.out << r.err;
  }
}

// The chip tables of the README and the manual page against the tool's
// table, the one place that names the chips: each chip of the table in one
// row of each, none besides, with its sizes, its read job's file (records
// of 8 words an area, 13 bytes a record and 4 a word with CR LF, and the end
// record), its device ID and, in the README, how it was tried.
TEST(Documents, TheChipTablesAreTheTools) {
  const auto file_bytes = [](const ChipRow& row) {
    size_t bytes = 13;
    for (const AreaPlace* area : {&row.map.program, &row.map.config, &row.map.data})
      bytes +=
          13 * static_cast<size_t>((area->words + 7) / 8) + 4 * static_cast<size_t>(area->words);
    // INHX32 (the 16F1xxx): an extended linear address record before
    // program memory and one before the configuration area.
    if (row.map.config.hex_base >= 0x10000) bytes += 2 * 17;
    return bytes;
  };
  const auto cells_of = [](const std::string& line, char separator) {
    std::vector<std::string> cells;
    for (size_t begin = 0; begin <= line.size();) {
      const size_t end = std::min(line.find(separator, begin), line.size());
      std::string cell = line.substr(begin, end - begin);
      while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
      while (!cell.empty() && cell.back() == ' ') cell.pop_back();
      cells.push_back(cell);
      begin = end + 1;
    }
    return cells;
  };
  const auto id_text = [](const ChipRow& row, const char* none) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%04X", row.id);
    return row.has_id() ? std::string(text) : std::string(none);
  };

  // README: | names | words | EEPROM | N bytes | identified by | tried |
  std::map<std::string, int> in_readme;
  // The table of the section, after the warning that comes before it.
  const std::string chips = between(source("README.md"), "## Chips\n", "\n## ");
  const std::string readme = between(chips.substr(chips.find("\n| chip |")), "\n", "\n\n");
  for (const std::string& line : lines_of(readme)) {
    if (line.rfind("| PIC", 0) != 0) continue;
    SCOPED_TRACE(line);
    const std::vector<std::string> cells = cells_of(line.substr(1, line.size() - 2), '|');
    ASSERT_EQ(cells.size(), 6u);
    for (std::string name : names_of(cells[0])) {
      SCOPED_TRACE(name);
      if (name.rfind("PIC", 0) == 0) name.erase(0, 3);
      ++in_readme[name];
      const ChipRow* row = chip_by_name(name);
      ASSERT_NE(row, nullptr) << "no chip of the table";
      EXPECT_EQ(cells[1], std::to_string(row->map.program.words));
      EXPECT_EQ(cells[2], std::to_string(row->map.data.words));
      EXPECT_EQ(cells[3], std::to_string(file_bytes(*row)) + " bytes");
      EXPECT_EQ(cells[4].rfind(row->has_id() ? "device ID " + id_text(*row, "") : "no ID", 0), 0u);
      EXPECT_NE(cells[5].find(row->tried), std::string::npos);
    }
  }
  // The manual page: names, words, EEPROM, bytes, ID, tab-separated.
  std::map<std::string, int> in_manual;
  const std::string table = between(source("doc/fernwick.1"), ".SS Chips\n.TS\n", ".TE\n");
  for (const std::string& line : lines_of(table)) {
    if (line.rfind("PIC", 0) != 0) continue;
    SCOPED_TRACE(line);
    const std::vector<std::string> cells = cells_of(line, '\t');
    ASSERT_EQ(cells.size(), 5u);
    for (std::string name : names_of(cells[0])) {
      SCOPED_TRACE(name);
      if (name.rfind("PIC", 0) == 0) name.erase(0, 3);
      ++in_manual[name];
      const ChipRow* row = chip_by_name(name);
      ASSERT_NE(row, nullptr) << "no chip of the table";
      EXPECT_EQ(cells[1], std::to_string(row->map.program.words));
      EXPECT_EQ(cells[2], std::to_string(row->map.data.words));
      EXPECT_EQ(cells[3], std::to_string(file_bytes(*row)));
      EXPECT_EQ(cells[4], id_text(*row, "none"));
    }
  }
  std::map<std::string, int> once;
  for (const ChipRow& row : chip_table()) once[row.name] = 1;
  EXPECT_EQ(in_readme, once) << "each chip of the table in one row of the README's";
  EXPECT_EQ(in_manual, once) << "each chip of the table in one row of the manual page's";
}

// The NAME line and the package's description name the chips; the two
// manual pages carry one date.
TEST(Documents, ThePackageNamesEveryChipAndThePagesOneDate) {
  TempDir dir;
  const ToolResult r =
      run_tool({"/1", "-r", dir.file("out.hex")},
               {.env = {"FERNWICK_CHIP=none", "FERNWICK_LPT1=sim:" + dir.file("c")}});
  const std::string known = between(r.out, "; it knows ", "!\n");
  ASSERT_FALSE(known.empty()) << r.out;
  const std::string control = source("debian/control");
  const std::string description =
      replace_all(between(control, "\nDescription: ", "\n .\n"), "\n ", " ");
  ASSERT_FALSE(description.empty());
  for (const std::string& name : names_of(known)) {
    EXPECT_NE(description.find("PIC" + name), std::string::npos)
        << "debian/control's description does not name the PIC" << name;
  }
  const std::string name_line = between(source("doc/fernwick.1"), ".SH NAME\n", "\n");
  for (const char* family :
       {"16x84", "16F62x", "16F81x", "16F87/88", "12F629/675", "16F630/676", "16F1xxx"})
    EXPECT_NE(name_line.find(family), std::string::npos) << family;
  // .TH FERNWICK 1 "January 2027" "fernwick 1.0" "User Commands"
  const auto date = [&](const std::string& page) {
    return between(between(source(page), ".TH ", "\n"), "\"", "\"");
  };
  EXPECT_FALSE(date("doc/fernwick.1").empty());
  EXPECT_EQ(date("doc/fernwick.1"), date("doc/fernwick-compare.1"));
}

}  // namespace
}  // namespace fernwick::testing

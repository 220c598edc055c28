// Goldens of every chip row's two jobs, as the tool ran them when they were
// recorded: a write job of a small file on a used chip, and a read job of a
// chip of known content, each on the simulated programmer. A golden holds
// the job's exit status, its standard output byte for byte, its standard
// error, the chip file after it (a write changes it, a read leaves it as it
// was), the read job's file, and every port call in order: a transcript of
// decoded frames (support/port_transcript.h) and the SHA-256 of the raw log.
//
// FERNWICK_RECORD_GOLDENS=1 writes the goldens into the source tree
// (tests/goldens/ROW.JOB.txt) instead of comparing with them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "chips/chips.h"
#include "ports/sim/chip.h"
#include "support/chip_bench.h"
#include "support/port_transcript.h"
#include "support/run_tool.h"

namespace fernwick::testing {
namespace {

const std::string GOLDENS = std::string(FERNWICK_SOURCE_DIR) + "/tests/goldens";

bool recording() {
  const char* value = std::getenv("FERNWICK_RECORD_GOLDENS");
  return value && std::string(value) == "1";
}

// What the fixtures take from a row. The one place that reads its fields
// beyond the name.
struct Shape {
  int program_words;
  int data_bytes;
  bool config2;     // a second configuration word at 0x2008
  bool calibrated;  // the factory's oscillator word and bandgap bits
  uint16_t id;      // what 0x2006 holds
};

Shape shape_of(const ChipRow& row) {
  return {row.map.program.words, row.map.data.words, row.map.config.words > 8,
          Chip({.row = &row}).factory_calibrated(), row.has_id() ? row.id : uint16_t{0x3FFF}};
}

using Words = std::map<unsigned, uint16_t>;  // word address -> value

// Intel HEX of `words`: word address A at byte 2A, low byte first, records
// of up to 8 consecutive words, lines ended CR LF, as the chip file and the
// read job write them.
std::string hex_of(const Words& words) {
  std::string text;
  auto record = [&](unsigned address, const std::vector<uint16_t>& run) {
    char line[64];
    const unsigned bytes = 2 * static_cast<unsigned>(run.size());
    unsigned sum = bytes + (address >> 8 & 0xFF) + (address & 0xFF);
    std::snprintf(line, sizeof line, ":%02X%04X00", bytes, address);
    text += line;
    for (uint16_t w : run) {
      std::snprintf(line, sizeof line, "%02X%02X", w & 0xFF, w >> 8);
      text += line;
      sum += (w & 0xFF) + (w >> 8);
    }
    std::snprintf(line, sizeof line, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += line;
  };
  std::vector<uint16_t> run;
  unsigned start = 0;
  for (const auto& [address, value] : words) {
    const bool follows = !run.empty() && address == start + run.size();
    // A record never spans two areas, nor a 16-byte line of the layout.
    const bool breaks = !follows || run.size() == 8 || address % 8 == 0 || address == 0x2008;
    if (!run.empty() && breaks) {
      record(2 * start, run);
      run.clear();
    }
    if (run.empty()) start = address;
    run.push_back(value);
  }
  if (!run.empty()) record(2 * start, run);
  return text + ":00000001FF\r\n";
}

// The file the write job programs: words that need a cycle and blank ones
// the file sets all the same, a latch group set only in part (8-10 of
// 8-11), a word near the end, user IDs, configuration, EEPROM bytes.
Words write_fixture(const Shape& s) {
  Words w = {{0, 0x2805},  {1, 0x3FFF},
             {2, 0x0000},  {3, 0x1683},
             {8, 0x3001},  {9, 0x0085},
             {10, 0x1283}, {12, 0x3FFF},
             {13, 0x0008}, {static_cast<unsigned>(s.program_words - 2), 0x2800}};
  for (unsigned i = 0; i < 4; ++i) w[0x2000 + i] = static_cast<uint16_t>(i + 1);
  w[0x2007] = 0x3FF1;
  if (s.config2) w[0x2008] = 0x3FFC;
  w[0x2100] = 0x11;
  w[0x2101] = 0x22;
  w[0x2102] = 0xFF;
  w[0x2100 + s.data_bytes - 1] = 0x5A;
  return w;
}

// A used chip, in the chip file's full layout: something in every area,
// where the write job's file sets other words or none; on a calibrated
// chip its factory's oscillator word and bandgap bits.
Words used_chip(const Shape& s) {
  Words w;
  for (int a = 0; a < s.program_words; ++a) w[a] = 0x3FFF;
  for (unsigned a = 0; a < 16; ++a) w[a] = static_cast<uint16_t>(0x0100 + a);
  w[s.program_words / 2] = 0x1234;
  w[s.program_words - 1] = s.calibrated ? 0x3494 : 0x0F0F;
  for (unsigned i = 0; i < 8; ++i) w[0x2000 + i] = 0x3FFF;
  for (unsigned i = 0; i < 4; ++i) w[0x2000 + i] = static_cast<uint16_t>(0x3F00 + i);
  w[0x2006] = s.id;
  w[0x2007] = s.calibrated ? 0x2FF2 : 0x3FF2;
  if (s.config2) w[0x2008] = 0x3FFD;
  for (int i = 0; i < s.data_bytes; ++i) w[0x2100 + i] = 0x00FF;
  for (unsigned i = 0; i < 8; ++i) w[0x2100 + i] = static_cast<uint16_t>(0x55 + i);
  return w;
}

std::string sha256_of_file(const std::string& path) {
  std::string out;
  EXPECT_EQ(shell("sha256sum '" + path + "'", &out), 0);
  return out.substr(0, 64);
}

// Bytes as text lines: printable ASCII as it is, a backslash doubled, any
// other byte \xNN; a line feed is \n and ends the line.
std::vector<std::string> escaped_lines(const std::string& bytes) {
  std::vector<std::string> lines(1);
  for (unsigned char c : bytes) {
    if (c == '\\') {
      lines.back() += "\\\\";
    } else if (c == '\n') {
      lines.back() += "\\n";
      lines.emplace_back();
    } else if (c >= 0x20 && c < 0x7F) {
      lines.back() += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      lines.back() += code;
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// A hex file in short: its length and hash, then its records that are not
// blank (every word 3FFF, every EEPROM byte FF), with their line numbers.
std::vector<std::string> hex_summary(const std::string& path) {
  const std::string text = read_file(path);
  std::vector<std::string> out = {std::to_string(text.size()) + " bytes, sha256 " +
                                  sha256_of_file(path)};
  const std::vector<std::string> lines = lines_of(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string line = lines[n];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool blank = line.size() > 11 && line.compare(7, 2, "00") == 0;
    for (size_t i = 9; blank && i + 4 <= line.size() - 2; i += 4) {
      const std::string word = line.substr(i, 4);
      blank = word == "FF3F" || word == "FF00";
    }
    if (!blank) out.push_back("line " + std::to_string(n + 1) + ": " + line);
  }
  return out;
}

using Golden = std::map<std::string, std::vector<std::string>>;  // section -> lines

// The sections in the order a golden file shows them.
constexpr const char* SECTIONS[] = {"status",     "stdout", "stderr", "file",
                                    "chip after", "port",   "fixture"};

std::string text_of(const Golden& g, const std::string& title) {
  std::string text = "# " + title + "\n";
  for (const char* section : SECTIONS) {
    const auto found = g.find(section);
    if (found == g.end()) continue;
    text += "[" + found->first + "]\n";
    for (const std::string& line : found->second) text += line + "\n";
  }
  return text;
}

Golden golden_of(const std::string& text) {
  Golden g;
  std::vector<std::string>* section = nullptr;
  for (const std::string& line : lines_of(text)) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      section = &g[line.substr(1, line.size() - 2)];
    } else if (section) {
      section->push_back(line);
    }
  }
  return g;
}

// Where two goldens first differ: the section, its line, and both texts.
std::string first_difference(const Golden& want, const Golden& got) {
  for (const auto& [section, lines] : want) {
    const auto found = got.find(section);
    if (found == got.end()) return "[" + section + "] missing";
    const std::vector<std::string>& have = found->second;
    for (size_t i = 0; i < std::max(lines.size(), have.size()); ++i) {
      const std::string a = i < lines.size() ? lines[i] : "(end)";
      const std::string b = i < have.size() ? have[i] : "(end)";
      if (a != b)
        return "[" + section + "] line " + std::to_string(i + 1) + ":\n  golden: " + a +
               "\n  now:    " + b;
    }
  }
  for (const auto& [section, lines] : got)
    if (!want.count(section)) return "[" + section + "] not in the golden";
  return "";
}

enum class Job { kWrite, kRead };

class Goldens : public ::testing::TestWithParam<const ChipRow*> {
 protected:
  void SetUp() override {
    const std::string why = missing_test_hooks();
    if (!why.empty()) GTEST_SKIP() << why;
  }

  // Runs `job` on a copy of the row's used chip; the golden it gives.
  Golden run_job(Job job) {
    const ChipRow& row = *GetParam();
    const Shape shape = shape_of(row);
    const std::string chip = dir_.file("chip.hex");
    const std::string before = hex_of(used_chip(shape));
    write_file(chip, before);
    Golden g;
    g["fixture"] = {"chip before: sha256 " + sha256_of_file(chip)};
    const std::string file = dir_.file(job == Job::kWrite ? "job.hex" : "back.hex");
    if (job == Job::kWrite) write_file(file, hex_of(write_fixture(shape)));
    ToolOptions options = bench_options(BENCHES[0], dir_, row.name);
    options.env.push_back("FERNWICK_TEST_PORT_LOG=" + dir_.file("port.log"));
    options.env.push_back("LC_ALL=C");
    options.input = job == Job::kWrite ? "\ry" : "\r";
    const ToolResult r = run_tool({"/1", job == Job::kWrite ? "-w" : "-r", file}, options);

    if (job == Job::kWrite) g["fixture"].push_back("job file: sha256 " + sha256_of_file(file));
    g["status"] = {std::to_string(r.status)};
    g["stdout"] = escaped_lines(replace_dir(r.out));
    g["stderr"] = escaped_lines(replace_dir(r.err));
    if (job == Job::kWrite) {
      g["chip after"] = hex_summary(chip);
    } else {
      g["chip after"] = {read_file(chip) == before ? "unchanged" : "CHANGED"};
      if (read_file(chip) != before) {
        const std::vector<std::string> s = hex_summary(chip);
        g["chip after"].insert(g["chip after"].end(), s.begin(), s.end());
      }
      g["file"] = hex_summary(file);
    }
    const std::string log = dir_.file("port.log");
    const Transcript t = transcript_of(read_file(log));
    g["port"] = {std::to_string(t.calls) + " calls, sha256 " + sha256_of_file(log)};
    g["port"].insert(g["port"].end(), t.lines.begin(), t.lines.end());
    return g;
  }

  std::string replace_dir(std::string text) const {
    for (size_t at; (at = text.find(dir_.path())) != std::string::npos;)
      text.replace(at, dir_.path().size(), "$DIR");
    return text;
  }

  void check(Job job) {
    const ChipRow& row = *GetParam();
    const std::string name = std::string(row.name) + (job == Job::kWrite ? ".write" : ".read");
    const Golden got = run_job(job);
    const std::string path = GOLDENS + "/" + name + ".txt";
    const std::string title = "PIC" + std::string(row.name) +
                              (job == Job::kWrite ? ", write job" : ", read job") +
                              " (re-record: FERNWICK_RECORD_GOLDENS=1 ctest -R Goldens)";
    if (recording()) {
      write_file(path, text_of(got, title));
      std::printf("recorded %s\n", path.c_str());
      return;
    }
    ASSERT_TRUE(file_exists(path))
        << path << " is missing: record it with FERNWICK_RECORD_GOLDENS=1";
    const std::string difference = first_difference(golden_of(read_file(path)), got);
    EXPECT_TRUE(difference.empty())
        << name << " differs from its golden " << path << ": " << difference;
  }

  TempDir dir_;
};

TEST_P(Goldens, WriteJob) {
  check(Job::kWrite);
}

TEST_P(Goldens, ReadJob) {
  check(Job::kRead);
}

// The enhanced midrange (16F1xxx) is left out: its fixtures would lie
// elsewhere (0x8000, 0xF000) and its frames keep MCLR held, which the
// transcript does not decode; tests/enhanced_chips_test.cc holds its jobs
// against the chip and its pins instead.
std::vector<const ChipRow*> rows() {
  std::vector<const ChipRow*> all;
  for (const ChipRow& row : chip_table())
    if (row.family != FamilyId::kEnhanced) all.push_back(&row);
  return all;
}

INSTANTIATE_TEST_SUITE_P(Rows, Goldens, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<const ChipRow*>& info) {
                           return std::string("PIC") + info.param->name;
                         });

// The transcript's own cases: the frames it decodes and the probe it drops.
TEST(GoldensTranscript, DecodesFramesAndKeepsTheRest) {
  auto frame_out = [](unsigned bits, int count) {
    std::string log;
    for (int k = 0; k < count; ++k) {
      const unsigned b = bits >> k & 1;
      char line[16];
      std::snprintf(line, sizeof line, "P %02x\nP %02x\n", 0x12 | b, 0x10 | b);
      log += line;
    }
    return log + "S c8\nS c8\n";
  };
  // The chip's usual frame in: RB7 high at the first and last clocks and after.
  auto frame_in = [](unsigned word, unsigned rest = 0x38001) {
    std::string log;
    const unsigned bits = word << 1 | rest;
    for (int k = 0; k < 18; ++k) {
      if (k < 16) log += "P 16\nP 14\n";
      log += bits >> k & 1 ? "S 88\n" : "S c8\n";
    }
    return log;
  };
  const std::string inc = frame_out(0x06, 6);
  const std::string log = "P 08\nP 18\nW 10\nP 10\n" + frame_out(0x02, 6) +
                          frame_out(0x1234 << 1, 16) + frame_out(0x08, 6) + "W 4\n" + inc + inc +
                          inc + frame_out(0x04, 6) + frame_in(0x2abc) + "P 12\nP 10\n" + inc +
                          "S 5f\nX\n";
  const Transcript t = transcript_of(log);
  EXPECT_EQ(t.lines, (std::vector<std::string>{"P 08", "P 18 W 10", "P 10 enter",
                                               "LD_PGM 1234 BEGIN W 4 INC", "INC x2", "RD_PGM 2abc",
                                               "P 12", "P 10", "INC", "S 5f", "X"}));
  EXPECT_EQ(t.calls, 4u + 14 + 34 + 14 + 1 + 3 * 14 + 14 + 50 + 2 + 14 + 2);
  // A sample that is not one of the chip's two levels, and a stop bit set.
  const Transcript odd =
      transcript_of(frame_out(0x02, 6) + frame_out(0x8000, 16) + frame_out(0x05, 6) +
                    frame_in(0x00ff, 0x10000) + frame_out(0x04, 6) + "P 16\nP 14\nS 88\nX\n");
  EXPECT_EQ(odd.lines, (std::vector<std::string>{"LD_PGM frame=8000 RD_DATA 00ff/rest=10000 RD_PGM",
                                                 "P 16", "P 14", "S 88", "X"}))
      << "a frame in cut short is no frame";
}

TEST(GoldensTranscript, DropsTheLeadingProbe) {
  const std::vector<std::string> golden = {
      "P 08", "P 18 W 10", "P 10 enter", "RD_DATA 00ff INC x64", "P 08", "X"};
  std::vector<std::string> probed = {"P 08",   "P 18 W 10",   "P 10 enter", "LD_CFG 3fff",
                                     "INC x6", "RD_PGM 1060", "P 08"};
  probed.insert(probed.end(), golden.begin() + 1, golden.end());
  EXPECT_EQ(drop_leading_probe(probed), golden);
  const std::vector<std::string> unended = {"P 08", "P 18 W 10", "P 10 enter", "INC x6", "X"};
  EXPECT_EQ(drop_leading_probe(unended), unended) << "no return to the insertion pattern";
}

}  // namespace
}  // namespace fernwick::testing

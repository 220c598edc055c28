// The read job end to end on the simulated chip: the console text, the file
// byte for byte, the same data through independent hex readers, the
// protection warnings, an empty socket, and an output file that is never left
// empty or partial.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

// The chip's contents as (word address, word) pairs, in area order:
// program 0x0000-0x03FF, configuration 0x2000-0x2007, data 0x2100-0x213F.
using Words = std::vector<std::pair<unsigned, unsigned>>;

Words all_addresses(unsigned (*value)(unsigned address)) {
  Words w;
  for (unsigned a = 0; a < 0x400; ++a) w.push_back({a, value(a)});
  for (unsigned a = 0x2000; a < 0x2008; ++a) w.push_back({a, value(a)});
  for (unsigned a = 0x2100; a < 0x2140; ++a) w.push_back({a, value(a)});
  return w;
}

// One Intel HEX line, written out independently of the tool.
std::string record(unsigned word_address, const std::vector<unsigned>& words, unsigned type = 0) {
  char buf[16];
  unsigned sum = 2 * words.size() + ((2 * word_address) >> 8) + ((2 * word_address) & 0xFF) + type;
  std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(2 * words.size()),
                2 * word_address, type);
  std::string line = buf;
  for (unsigned w : words) {
    std::snprintf(buf, sizeof buf, "%02X%02X", w & 0xFF, (w >> 8) & 0xFF);
    line += buf;
    sum += (w & 0xFF) + ((w >> 8) & 0xFF);
  }
  std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + buf;
}

// The file the read job must write for these words: eight words a line, CR LF.
std::string expected_file(const Words& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); i += 8) {
    std::vector<unsigned> eight;
    for (size_t j = i; j < i + 8; ++j) eight.push_back(words[j].second);
    out += record(words[i].first, eight) + "\r\n";
  }
  return out + ":00000001FF\r\n";
}

// A chip file naming these words, as a sparse file of one-word records.
std::string chip_file(const Words& words) {
  std::string out;
  for (const auto& [a, w] : words) out += record(a, {w}) + "\n";
  return out + ":00000001FF\n";
}

// What a chip holding `stored` answers: data locations read with bits 8-13 set.
Words as_read(Words stored) {
  for (auto& [a, w] : stored)
    if (a >= 0x2100) w = 0x3F00 | (w & 0xFF);
  return stored;
}

class ReadJob : public ::testing::Test {
 protected:
  ToolResult read(const std::string& sim_options = "", const std::string& input = "\r") {
    return run_tool(
        {"/1", "-r", out()},
        {.env = {"FERNWICK_LPT1=sim:" + dir_.file("chip.hex") + sim_options}, .input = input});
  }
  std::string out() const { return dir_.file("out.hex"); }
  Words read_patterned_chip();
  TempDir dir_;
};

unsigned pattern_value(unsigned a) {
  if (a >= 0x2100) return (a * 37 + 5) & 0xFF;
  if (a == 0x2007) return 0x3FF1;
  return (a * 0x9E5 + 0x123) & 0x3FFF;
}

// A chip holding a pattern in every word, read into out(): what it holds.
Words ReadJob::read_patterned_chip() {
  const Words stored = all_addresses(pattern_value);
  write_file(dir_.file("chip.hex"), chip_file(stored));
  const ToolResult r = read();
  EXPECT_EQ(r.out, BANNER + PROMPT + READ_TEXT + RELEASE);
  EXPECT_EQ(r.status, 0);
  return stored;
}

TEST_F(ReadJob, ProgrammedChipByteForByte) {
  const Words stored = read_patterned_chip();
  const std::string file = read_file(out());
  EXPECT_EQ(file.size(), 6178u);
  EXPECT_EQ(file, expected_file(as_read(stored)));
}

// srecord checks every checksum on its way in; each area comes out as binary.
TEST_F(ReadJob, ProgrammedChipThroughSrecord) {
  if (const std::string why = missing_program("srec_cat", "srecord"); !why.empty())
    GTEST_SKIP() << why;
  const Words want = as_read(read_patterned_chip());
  struct Area {
    unsigned first, count;
  } areas[] = {{0x0000, 0x400}, {0x2000, 8}, {0x2100, 64}};
  size_t next = 0;
  for (const auto& area : areas) {
    char command[512];
    std::snprintf(command, sizeof command,
                  "srec_cat %s -intel -crop 0x%X 0x%X -offset -0x%X -o %s -binary", out().c_str(),
                  2 * area.first, 2 * (area.first + area.count), 2 * area.first,
                  dir_.file("area.bin").c_str());
    ASSERT_EQ(shell(command), 0) << command;
    std::string bytes;
    for (unsigned i = 0; i < area.count; ++i, ++next) {
      bytes += static_cast<char>(want[next].second & 0xFF);
      bytes += static_cast<char>(want[next].second >> 8);
    }
    EXPECT_EQ(read_file(dir_.file("area.bin")), bytes) << command;
  }
}

// python3-intelhex: every word at its address, low byte first.
TEST_F(ReadJob, ProgrammedChipThroughIntelhex) {
  if (const std::string why = missing_intelhex(); !why.empty()) GTEST_SKIP() << why;
  const Words stored = read_patterned_chip();
  std::string words;
  ASSERT_EQ(
      shell("/usr/bin/python3 -c \"import intelhex,sys\n"
            "ih = intelhex.IntelHex(sys.argv[1])\n"
            "for s, n in ((0, 0x400), (0x2000, 8), (0x2100, 64)):\n"
            "  for a in range(s, s + n): print('%04X %04X' % (a, ih[2*a] | ih[2*a+1] << 8))\" " +
                out(),
            &words),
      0);
  std::string want;
  for (const auto& [a, w] : as_read(stored)) {
    char line[16];
    std::snprintf(line, sizeof line, "%04X %04X\n", a, w);
    want += line;
  }
  EXPECT_EQ(words, want);
}

TEST_F(ReadJob, BlankAbsentAndProtectedChips) {
  struct Case {
    const char* name;
    unsigned config;  // configuration word stored in the chip
    std::string options;
    std::string warning;
    bool zeros_program, zeros_data;
  } cases[] = {
      {"blank", 0x3FFF, "", "", false, false},
      {"no protection bits, others clear", 0x0090, "", "", false, false},
      {"program protected", 0x3FEF, "", BEL + "Warning: Program is protected!\n\n", true, false},
      {"data protected", 0x3F7F, "", BEL + "Warning: Data is protected!\n\n", false, true},
      {"both protected", 0x3F6F, "", BEL + "Warning: Program & Data are protected!\n\n", true,
       true},
      {"empty socket", 0x0000, ",absent", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Words stored =
        all_addresses([](unsigned a) -> unsigned { return a >= 0x2100 ? 0x42 : 0x0A5A; });
    for (auto& [a, w] : stored)
      if (a == 0x2007) w = c.config;
    write_file(dir_.file("chip.hex"), chip_file(stored));
    ToolResult r = read(c.options);
    EXPECT_EQ(r.out, BANNER + PROMPT + READ_TEXT + c.warning + RELEASE);
    EXPECT_EQ(r.status, 0);
    Words want = c.options == ",absent" ? all_addresses([](unsigned) -> unsigned { return 0x3FFF; })
                                        : as_read(stored);
    for (auto& [a, w] : want) {
      if (c.zeros_program && a < 0x400) w = 0;
      if (c.zeros_data && a >= 0x2100) w = 0;
    }
    EXPECT_EQ(read_file(out()), expected_file(want));
  }
  // No chip file at all is a blank chip.
  std::remove(dir_.file("chip.hex").c_str());
  ToolResult r = read();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(out()),
            expected_file(all_addresses([](unsigned) -> unsigned { return 0x3FFF; })));
}

TEST_F(ReadJob, OutputFileIsReplacedOnlyWhenComplete) {
  // A file that exists keeps its mode, and a link is written through.
  write_file(out(), "old\n");
  chmod(out().c_str(), 0640);
  ASSERT_EQ(symlink(out().c_str(), dir_.file("link.hex").c_str()), 0);
  ToolResult r = run_tool({"/1", "-r", dir_.file("link.hex")},
                          {.env = {"FERNWICK_LPT1=sim:" + dir_.file("chip.hex")}, .input = "\r"});
  EXPECT_EQ(r.status, 0);
  struct stat st;
  ASSERT_EQ(lstat(dir_.file("link.hex").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(out().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(out()).size(), 6178u);

  // A break at the prompt leaves a new name absent, and no stray file behind.
  std::remove(out().c_str());
  r = run_tool({"/1", "-r", out()}, {.env = {"FERNWICK_LPT1=sim:" + dir_.file("chip.hex")},
                                     .keep_input_open = true,
                                     .signal = SIGINT,
                                     .signal_after = PROMPT});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(file_exists(out()));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"chip.hex", "link.hex"}));

  // Started without standard output, the run writes its texts nowhere and
  // the file holds only the records.
  ASSERT_EQ(shell("printf '\\r' | FERNWICK_LPT1=sim:" + dir_.file("chip.hex") + " " + FERNWICK_BIN +
                  " /1 -r " + out() + " >&-"),
            0);
  EXPECT_EQ(read_file(out()).size(), 6178u);

  // A device is written directly and stays a device.
  r = run_tool({"/1", "-r", "/dev/null"},
               {.env = {"FERNWICK_LPT1=sim:" + dir_.file("chip.hex")}, .input = "\r"});
  EXPECT_EQ(r.out, BANNER + PROMPT + READ_TEXT + RELEASE);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(ReadJob, FullDiskIsAWritingErrorAndKeepsTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string disk = dir_.file("disk");
  mkdir(disk.c_str(), 0755);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string target = disk + "/prog.hex";
  write_file(target, "my program\n");
  // Fill what is left of the disk.
  shell("dd if=/dev/zero of=" + disk + "/filler bs=1k count=64 2>/dev/null");
  ToolResult r = run_tool({"/1", "-r", target},
                          {.env = {"FERNWICK_LPT1=sim:" + dir_.file("chip.hex")}, .input = "\r"});
  EXPECT_EQ(r.out, BANNER + PROMPT + READ_TEXT + BEL +
                       "Writing error! Check for free disk space.\n\n" + RELEASE);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_file(target), "my program\n");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(disk))
    left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"filler", "prog.hex"}));
  umount(disk.c_str());
}

}  // namespace
}  // namespace fernwick::testing

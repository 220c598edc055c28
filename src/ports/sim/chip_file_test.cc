#include "ports/sim/chip_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "hexfile/hex_writer.h"
#include "ports/options.h"
#include "support/run_tool.h"

namespace fernwick {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A 16F886's file: 47 KB, a dozen pages.
constexpr AddressMap MAP = midrange_map(8192, 9, 256);

ino_t inode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Opens `path` for a run; the error's text when it cannot.
std::string open_chip(ChipFile& file, const std::string& path, memory_image& image) {
  std::string error;
  return file.open(path, MAP, RunFiles{}, image, error) ? "" : error;
}

// The first data record whose first word's second digit and checksum's
// second digit lie on two pages: both change when bit 0 of the word does.
const HexLine& record_across_pages() {
  static const HexLine line = [] {
    for (const HexLine& l : hex_lines(MAP))
      if (!l.extended && !OutputFile::within_page(l.offset + 10, 4 * l.count + 1)) return l;
    return HexLine{};
  }();
  return line;
}

// Through a run, from each kind of file a run may find: after every
// checkpoint the file is byte for byte the writer's file of the chip, and
// the run still holds it. The records that changed are written over in
// place when every changed byte lies within one page; other changes (an
// erase, records on two pages, a file laid out otherwise) put a whole new
// file in place. The save at the end leaves the writer's file, which the
// next run takes.
TEST(ChipFileCheckpoint, EveryCheckpointIsTheWritersFileOfTheChip) {
  const HexLine& across = record_across_pages();
  ASSERT_GT(across.count, 0);
  struct Step {
    const char* name;
    std::function<void(memory_image&)> change;
    bool in_place;  // once the file is laid out as the writer lays it out
  } steps[] = {
      {"a word in a record within a page", [](memory_image& m) { m.program_memory[100] = 0x0123; },
       true},
      {"the word of a record across two pages",
       [&](memory_image& m) { m.program_memory[across.first] ^= 0x0001; }, false},
      {"a row of eight words",
       [](memory_image& m) { std::fill_n(m.program_memory + 800, 8, 0x2ABC); }, true},
      {"words of two records on one page",
       [](memory_image& m) { m.program_memory[16] = m.program_memory[31] = 0x0001; }, true},
      {"words on two pages",
       [](memory_image& m) { m.program_memory[0] = m.program_memory[4000] = 0x0002; }, false},
      {"the configuration word", [](memory_image& m) { m.config_memory[7] = 0x3FF1; }, true},
      {"the last EEPROM byte", [](memory_image& m) { m.data_memory[255] = 0x00AB; }, true},
      {"nothing", [](memory_image&) {}, true},
      {"an erase", [](memory_image& m) { fill_blank(m); }, false},
  };
  memory_image used;
  fill_blank(used);
  for (int i = 0; i < 8192; i += 3) used.program_memory[i] = static_cast<uint16_t>(i);
  const struct {
    const char* name;
    std::string content;  // empty: no file
  } starts[] = {
      {"a new file", ""},
      {"a file as the writer lays it out", hex_file_text(used, MAP)},
      {"a file laid out otherwise", ":020000003412B8\n:00000001FF\n"},
  };
  for (const auto& start : starts) {
    TempDir dir;
    const std::string path = dir.file("chip.hex");
    if (!start.content.empty()) write_file(path, start.content);
    ChipFile file;
    memory_image chip;
    fill_blank(chip);
    ASSERT_EQ(open_chip(file, path, chip), "") << start.name;
    bool laid_out = start.content == hex_file_text(used, MAP);
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(start.name) + ", then " + step.name);
      const ino_t before = inode_of(path);
      step.change(chip);
      ASSERT_TRUE(file.checkpoint(chip));
      EXPECT_EQ(read_file(path), hex_file_text(chip, MAP));
      EXPECT_EQ(inode_of(path) == before, step.in_place && laid_out);
      laid_out = true;
      ChipFile other;
      memory_image ignored;
      EXPECT_EQ(open_chip(other, path, ignored), PORT_IN_USE);
    }
    chip.program_memory[8191] = 0x1111;
    std::string error;
    ASSERT_TRUE(file.save(chip, error)) << error;
    EXPECT_EQ(read_file(path), hex_file_text(chip, MAP));
    memory_image next;
    fill_blank(next);
    ChipFile again;
    EXPECT_EQ(open_chip(again, path, next), "") << start.name;
    EXPECT_EQ(hex_file_text(next, MAP), hex_file_text(chip, MAP)) << start.name;
  }
}

// A run killed at any moment, in the middle of a checkpoint included,
// leaves a file that the next run takes, byte for byte the writer's file of
// the chip as some checkpoint left it. Each run takes up the work where the
// file shows it: a pass is an erase of program memory that notes the pass
// in EEPROM byte 0, then one program word a checkpoint, each the pass's
// own; a run is killed at a random moment once it has the file.
uint16_t pass_word(unsigned pass, int i) {
  return static_cast<uint16_t>((pass + 3 * static_cast<unsigned>(i)) & 0x0FFF);
}

// How far the chip has got: its pass, and the words of that pass written
// (the rest blank); false for a chip no checkpoint left.
bool progress(const memory_image& chip, unsigned& pass, int& done) {
  pass = chip.data_memory[0];
  done = 0;
  while (done < MAP.program.words && chip.program_memory[done] == pass_word(pass, done)) ++done;
  return std::all_of(chip.program_memory + done, chip.program_memory + MAP.program.words,
                     [](uint16_t w) { return w == BLANK_WORD; });
}

// The killed run: works on until it is killed; tells `ready` once it holds
// the file.
[[noreturn]] void work_on(const std::string& path, int ready) {
  ChipFile file;
  memory_image chip;
  fill_blank(chip);
  unsigned pass = 0;
  int done = 0;
  if (!open_chip(file, path, chip).empty() || !progress(chip, pass, done)) _exit(1);
  if (write(ready, "x", 1) != 1) _exit(1);
  for (;;) {
    if (done == MAP.program.words) {
      std::fill_n(chip.program_memory, MAP.program.words, BLANK_WORD);
      chip.data_memory[0] = static_cast<uint16_t>(++pass & 0xFF);
      pass &= 0xFF;
      done = 0;
      if (!file.checkpoint(chip)) _exit(1);
    }
    chip.program_memory[done] = pass_word(pass, done);
    ++done;
    if (!file.checkpoint(chip)) _exit(1);
  }
}

TEST(ChipFileKill, AKilledRunLeavesTheWritersFileOfACheckpoint) {
  TempDir dir;
  const std::string path = dir.file("chip.hex");
  memory_image start;
  fill_blank(start);
  start.data_memory[0] = 0;
  write_file(path, hex_file_text(start, MAP));
  unsigned seed = 7;
  long checkpoints = 0;  // over all the runs, as their files show
  unsigned last_pass = 0;
  int last_done = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      work_on(path, ready[1]);
    }
    close(ready[1]);
    char x;
    const bool started = read(ready[0], &x, 1) == 1;
    close(ready[0]);
    if (started) usleep(rand_r(&seed) % 4000);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(started) << "the run could not take the file up";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    ChipFile next;
    memory_image chip;
    fill_blank(chip);
    ASSERT_EQ(open_chip(next, path, chip), "");
    EXPECT_EQ(read_file(path), hex_file_text(chip, MAP));
    unsigned pass = 0;
    int done = 0;
    ASSERT_TRUE(progress(chip, pass, done));
    checkpoints += ((pass - last_pass) & 0xFF) * (MAP.program.words + 1) + done - last_done;
    last_pass = pass;
    last_done = done;
  }
  EXPECT_GT(checkpoints, 40) << "the runs got on with the work";
}

}  // namespace
}  // namespace fernwick

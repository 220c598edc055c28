/*
 * Tests the simulated programmer from outside: settings go in as text, chip traffic goes through a
 * Link on the returned port, and results are read back over the lines or from the chip file on
 * disk. open_ok and open_error both go through open_sim, one to keep the port, the other to learn
 * the reason for a refusal. program_word and read_at then do whole operations, each entering
 * program mode afresh, so the address restarts at 0 and a cycle still running is cut off. Tests
 * work in temporary folders, whose listings show whether a run left anything behind.
 */
#include "ports/sim/sim_port.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "link/link.h"
#include "platform/path.h"
#include "support/chip_file.h"
#include "support/port_setting.h"
#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick {
namespace {

using testing::file_exists;
using testing::load_chip_file;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// One program word at address 0 and one data byte at 0x2100.
const std::string SMALL_CHIP =
    ":020000003412B8\n"
    ":024200005A0062\n"
    ":00000001FF\n";

// The run's files as run control hands them over: here the job's one file.
RunFiles run_files(const std::string& job) {
  // An empty `job` gives an empty list, so the chip file has nothing to collide with. A job file
  // that does not exist yet is still listed when identify_file can name it, which the job file
  // test at the end depends on.
  RunFiles files;
  FileIdentity identity;
  if (!job.empty() && identify_file(job, identity)) files.files.push_back(identity);
  return files;
}

std::unique_ptr<Port> open_sim(const std::string& value, const RunFiles& files,
                               PortOpenError& error) {
  // The lambda adapts open_sim_port to a two-argument opener by holding `files` by reference, so
  // `files` must outlive this call; the temporaries passed by the callers do.
  return testing::open_setting(
      [&](PortSetting& setting, PortOpenError& e) { return open_sim_port(setting, files, e); },
      "sim:", value, error);
}

// A failed open is reported with its reason but still returns null, as ASSERT_TRUE cannot be used
// in a function that returns a value. Callers therefore assert the port themselves before they use
// it.
std::unique_ptr<Port> open_ok(const std::string& spec, const std::string& job = "") {
  PortOpenError error;
  auto port = open_sim(spec, run_files(job), error);
  EXPECT_TRUE(port) << error.reason;
  return port;
}

// A port that does open is destroyed on return, which closes it and gives up custody of the file,
// so the next call starts free. As it was never powered, that close writes nothing.
std::string open_error(const std::string& spec, const std::string& job = "") {
  PortOpenError error;
  auto port = open_sim(spec, run_files(job), error);
  return port ? "(opened)" : error.reason;
}

// Hidden files are listed too; only the two directory entries are skipped. Sorting is needed
// because readdir promises no order and callers compare whole lists. A folder that cannot be
// opened looks the same as an empty one.
std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) return names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Programs `word` at address 0; `wait` 0 leaves the cycle running.
void program_word(Port& port, uint16_t word, unsigned wait = 15) {
  // A second Link on the same port is fine here: the chip's state is in the port, and this object
  // lasts only for one operation. The default wait of 15 ms outlasts the default chip's 8 ms
  // cycle.
  Link link(port);
  port.set_lines(INSERTION_PATTERN);
  link.enter_program_mode();
  link.send_command(CMD_LOAD_PROGRAM);
  link.send_data(word);
  link.send_command(CMD_BEGIN_PROGRAMMING);
  if (wait) link.wait_ms(wait);
}

// Entering program mode puts the address back to 0, so `increments` is the word's offset from
// there. It also ends a cycle in progress, which makes a read right after a short wait a test that
// the cell kept its old value. Data bytes come back in a 14-bit word with the upper six bits set:
// 0x5A reads as 0x3F5A.
uint16_t read_at(Port& port, uint16_t command, int increments) {
  Link link(port);
  link.enter_program_mode();
  for (int i = 0; i < increments; ++i) link.send_command(CMD_INCREMENT_ADDRESS);
  link.send_command(command);
  return link.read_data();
}

TEST(SimPortOptions, Errors) {
  const std::string BAD = " (a word address in hexadecimal, 0-3FF, 2000-2007 or 2100-213F)";
  const std::string ID = " (hexadecimal, 0 to 3FFF)";
  const std::string TPROG = " (milliseconds, 1 to 60000)";
  // The expected names come from the test support's own family lists, not from the chip table the
  // port walks, so a row whose calibration changed by mistake shows up as a different message.
  const std::string CALIBRATED = testing::family_chips(testing::CALIBRATED_FAMILIES, "or");
  TempDir dir;
  const std::string chip = dir.file("chip.hex");
  // `options` is appended to the chip file's path as it stands, leading comma included; `error` is
  // the whole reason, compared exactly.
  struct Case {
    std::string options;
    std::string error;
  } cases[] = {
      {",xyz", "unknown option 'xyz'"},
      {",absent=1", "unknown option 'absent=1'"},
      {",", "unknown option ''"},
      {",bad", "unknown option 'bad'"},
      {",BAD=1", "unknown option 'BAD=1'"},
      {",realtme", "unknown option 'realtme'"},
      {",realtime,absent,realtime", "option 'realtime' is given twice"},
      {",tprog=4,tprog=5", "option 'tprog' is given twice"},
      {",id=560,id=560", "option 'id' is given twice"},
      {",bad=", "invalid bad ''" + BAD},
      {",bad=0x", "invalid bad '0x'" + BAD},
      {",bad=400", "invalid bad '400'" + BAD},
      {",bad=2008", "invalid bad '2008'" + BAD},
      {",bad=2140", "invalid bad '2140'" + BAD},
      {",bad=12g", "invalid bad '12g'" + BAD},
      {",bad=-1", "invalid bad '-1'" + BAD},
      // The cells are the chip's, whichever option comes first.
      {",bad=800,chip=16f628a",
       "invalid bad '800' (a word address in hexadecimal, 0-7FF, 2000-2007 or 2100-217F)"},
      {",chip=18F4550", "invalid chip '18F4550' (one of " + testing::CHIP_NAMES + ")"},
      // A new chip's factory calibration, only on a chip that has one.
      {",osccal=3480",
       "osccal= is for a chip with a factory calibration (chip=" + CALIBRATED + ")"},
      {",chip=16f628a,bandgap=1",
       "bandgap= is for a chip with a factory bandgap calibration (chip=" +
           testing::family_chips(FamilyId::kF629, "or") + ")"},
      {",chip=16f690,bandgap=1",
       "bandgap= is for a chip with a factory bandgap calibration (chip=" +
           testing::family_chips(FamilyId::kF629, "or") + ")"},
      {",chip=12f629,osccal=4000", "invalid osccal '4000' (hexadecimal, 0 to 3FFF)"},
      {",chip=12f629,bandgap=4", "invalid bandgap '4' (BG1:BG0, 0 to 3)"},
      {",id=4000", "invalid id '4000'" + ID},
      {",id=0x00560", "invalid id '0x00560'" + ID},
      {",tprog=0", "invalid tprog '0'" + TPROG},
      {",tprog=8ms", "invalid tprog '8ms'" + TPROG},
      {",tprog=60001", "invalid tprog '60001'" + TPROG},
      {",tprog=0x8", "invalid tprog '0x8'" + TPROG},
      {",tprog= 8", "' 8' begins with a space"},
      {",bad=10 ", "'bad=10 ' ends with a space"},
      {", absent", "' absent' begins with a space"},
  };
  // Options are checked before a SimPort is made, so a wrong one must leave the folder empty, even
  // though the path itself would be good for a new chip file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(open_error(chip + c.options), c.error);
    EXPECT_TRUE(folder_entries(dir.path()).empty()) << "no chip file, no lock file";
  }
  // The path is checked after the options have been taken, so a valid option does not hide that it
  // is empty.
  EXPECT_EQ(open_error(""), "no chip file given");
  EXPECT_EQ(open_error(",absent"), "no chip file given");
  // Never a file whose name begins or ends with a blank: a typo.
  EXPECT_EQ(open_error(" " + chip), "' " + chip + "' begins with a space");
  // The tab stands before the comma and so belongs to the path, not to the option.
  EXPECT_EQ(open_error(chip + "\t,absent"), "'" + chip + "\t' ends with a tab");
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST(SimPortOptions, ReachTheChip) {
  TempDir dir;
  const std::string chip = dir.file("chip.hex");
  write_file(chip, SMALL_CHIP);
  // One setting combines the options so that each must reach the chip alongside the others. Cell 0
  // and the first data byte are bad, which leaves addresses 1 and 2 free for the timing check
  // below.
  auto port = open_ok(chip + ",id=0x0563,bad=0,bad=2100,tprog=4,realtime");
  ASSERT_TRUE(port);
  EXPECT_EQ(read_at(*port, CMD_READ_PROGRAM, 0), 0x1234);
  // The 5 ms wait is longer than tprog=4, so the cycle does complete and only bad=0 can explain
  // the unchanged word.
  program_word(*port, 0x0000, 5);
  EXPECT_EQ(read_at(*port, CMD_READ_PROGRAM, 0), 0x1234) << "bad=0";
  // A bad cell refuses new values from programming, not the value loaded from the chip file.
  EXPECT_EQ(read_at(*port, CMD_READ_DATA, 0), 0x3F5A);

  Link link(*port);
  link.enter_program_mode();
  // Load Configuration moves the address to 0x2000 and has to be followed by a data word, whatever
  // its value. Six increments then lead to 0x2006, where the device ID is read.
  link.send_command(CMD_LOAD_CONFIGURATION);
  link.send_data(0x3FFF);
  for (int i = 0; i < 6; ++i) link.send_command(CMD_INCREMENT_ADDRESS);
  link.send_command(CMD_READ_PROGRAM);
  EXPECT_EQ(link.read_data(), 0x0563);

  // tprog=4: a 5 ms wait is enough for the next word to land.
  link.enter_program_mode();
  // The increment comes first, so the words go to addresses 1 and 2 and miss the bad cell at 0.
  for (uint16_t word : {0x0111, 0x0222}) {
    link.send_command(CMD_INCREMENT_ADDRESS);
    link.send_command(CMD_LOAD_PROGRAM);
    link.send_data(word);
    link.send_command(CMD_BEGIN_PROGRAMMING);
    link.wait_ms(5);
  }
  EXPECT_EQ(read_at(*port, CMD_READ_PROGRAM, 2), 0x0222);
}

TEST(SimPortOptions, AbsentChipReadsOnesAndIsNeverSaved) {
  TempDir dir;
  const std::string chip = dir.file("chip.hex");
  auto port = open_ok(chip + ",absent");
  ASSERT_TRUE(port);
  // The full default wait is used, so the word would have been stored had there been a chip.
  program_word(*port, 0);
  // With nothing in the socket nAck floats high, and all 14 data bits read as ones.
  EXPECT_EQ(read_at(*port, CMD_READ_PROGRAM, 0), 0x3FFF);
  port->close();
  // Program mode switched the power on, but no chip received it, so close() has nothing to save.
  EXPECT_FALSE(file_exists(chip));
}

TEST(SimPortClock, VirtualTimeIsOneMicrosecondPerCall) {
  TempDir dir;
  auto port = open_ok(dir.file("chip.hex"));
  ASSERT_TRUE(port);
  const uint64_t start = port->now_ns();
  port->set_lines(INSERTION_PATTERN);
  port->read_status();
  port->read_status();
  // One set_lines and two read_status calls make 3 x 1000 ns. now_ns() itself costs no virtual
  // time, or the difference would be larger.
  EXPECT_EQ(port->now_ns() - start, 3000u);
  port->wait_ms(15);
  // wait_ms(15) adds exactly 15,000,000 ns to the 3,000 before it, without the microsecond of an
  // ordinary port call.
  EXPECT_EQ(port->now_ns() - start, 15003000u);
}

// In real time a programming cycle runs its full time from when it begins,
// however long the port sat idle before it: cut short, it leaves the cell as
// it was.
TEST(SimPortClock, RealTimeCycleIsTimedFromItsBeginning) {
  TempDir dir;
  const std::string chip = dir.file("chip.hex");
  write_file(chip, SMALL_CHIP);
  auto port = open_ok(chip + ",tprog=60,realtime");
  ASSERT_TRUE(port);
  Link link(*port);
  port->set_lines(INSERTION_PATTERN);
  link.enter_program_mode();
  // 10 ms is well short of the 60 ms cycle and 70 ms just past it. The short wait comes first,
  // while the cell still holds the file's 0x1234.
  for (unsigned wait : {10u, 70u}) {
    SCOPED_TRACE(wait);
    // The idle 100 ms is longer than a whole cycle. If it were counted towards the cycle begun
    // afterwards, the 10 ms case would find the cycle complete and read 0x0AAA.
    usleep(100000);  // no port call meanwhile tells the chip the time
    // No address is set here: it is still 0, from entering program mode above or, in the second
    // round, from read_at.
    link.send_command(CMD_LOAD_PROGRAM);
    link.send_data(0x0AAA);
    link.send_command(CMD_BEGIN_PROGRAMMING);
    link.wait_ms(wait);
    // read_at enters program mode again and so cuts off the cycle that had only 10 of its 60 ms.
    EXPECT_EQ(read_at(*port, CMD_READ_PROGRAM, 0), wait < 60 ? 0x1234 : 0x0AAA);
  }
}

TEST(SimPortFile, LoadsValuesAsTheChipHoldsThem) {
  TempDir dir;
  const std::string chip = dir.file("chip.hex");
  // Program word 0xFFFF, config word 0x2000 = 0x7ABC, data 0x1234.
  write_file(chip,
             ":02000000FFFF00\n"
             ":02400000BC7A88\n"
             ":02420000341276\n"
             ":00000001FF\n");
  auto port = open_ok(chip);
  ASSERT_TRUE(port);
  port->set_lines(INSERTION_PATTERN);
  // Program cells are 14 bits wide, so the file's 0xFFFF loses its top two bits.
  EXPECT_EQ(read_at(*port, CMD_READ_PROGRAM, 0), 0x3FFF);
  // A data cell keeps the low byte alone: 0x1234 becomes 0x34, read with ones above it.
  EXPECT_EQ(read_at(*port, CMD_READ_DATA, 0), 0x3F34);
  EXPECT_EQ(read_at(*port, CMD_READ_PROGRAM, 1), 0x3FFF) << "a missing word is blank";
  EXPECT_EQ(read_at(*port, CMD_READ_DATA, 1), 0x3FFF) << "a missing byte is blank";
  Link link(*port);
  // This continues in the program mode that the last read_at left on.
  link.send_command(CMD_LOAD_CONFIGURATION);
  link.send_data(0x3FFF);
  link.send_command(CMD_READ_PROGRAM);
  // 0x7ABC cut to 14 bits is 0x3ABC.
  EXPECT_EQ(link.read_data(), 0x3ABC);
}

TEST(SimPortFile, UntouchedUnlessPowered) {
  TempDir dir;
  const std::string chip = dir.file("chip.hex");
  {
    auto port = open_ok(chip);
    ASSERT_TRUE(port);
    // This pattern puts the chip in the socket without powering it, so was_powered() stays false
    // and close() skips the save.
    port->set_lines(INSERTION_PATTERN);
    port->set_lines(0x00);
    port->close();
  }
  EXPECT_FALSE(file_exists(chip)) << "a run that never powered the chip creates no file";

  write_file(chip, SMALL_CHIP);
  {
    // No close() here: the destructor at the end of the block has to do the same.
    auto port = open_ok(chip);
    ASSERT_TRUE(port);
    port->set_lines(INSERTION_PATTERN);
  }
  // A save would write the chip's full layout, much longer than these three records, so equal text
  // proves that nothing was written.
  EXPECT_EQ(read_file(chip), SMALL_CHIP);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"chip.hex"});
}

TEST(SimPortFile, SavedWhenPoweredWithOnlyCompletedCycles) {
  struct Case {
    const char* name;
    unsigned wait;  // after Begin Programming
    // With the default 8 ms cycle, 15 ms completes it, 7 ms falls just short, and 0 closes the
    // port with the cycle still running. Power was on in all three cases, so the file is saved
    // each time, with the old word in the last two.
    uint16_t expected;
  } cases[] = {{"completed", 15, 0x0ABC}, {"still running", 0, 0x1234}, {"cut short", 7, 0x1234}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string chip = dir.file("chip.hex");
    write_file(chip, SMALL_CHIP);
    // An unusual mode, so that a file replaced with default permissions would be noticed below.
    chmod(chip.c_str(), 0640);
    {
      auto port = open_ok(chip);
      ASSERT_TRUE(port);
      program_word(*port, 0x0ABC, c.wait);
      port->close();
    }
    const std::string text = read_file(chip);
    // A full record of 16 data bytes is 45 characters with its CR LF. Program memory takes 128 of
    // them, configuration 1 and data memory 8, with each data byte stored as a word: 137 x 45 =
    // 6165, plus 13 for the end record.
    EXPECT_EQ(text.size(), 6178u);
    // Words are stored low byte first, so 0x0ABC appears as BC0A. The record's checksum follows
    // the word: 78 with the new one, F8 with the old 0x1234.
    EXPECT_EQ(text.substr(0, 45),
              ":10000000" + std::string(c.expected == 0x0ABC ? "BC0A" : "3412") +
                  "FF3FFF3FFF3FFF3FFF3FFF3FFF3F" + (c.expected == 0x0ABC ? "78" : "F8") + "\r\n");
    const memory_image m = load_chip_file(chip);
    EXPECT_EQ(m.program_memory[0], c.expected);
    EXPECT_EQ(m.data_memory[0], 0x005A) << "data bytes are saved with a zero high byte";
    EXPECT_EQ(m.data_memory[1], 0x00FF);
    // The loaded file had no configuration words, so this one is saved as blank.
    EXPECT_EQ(m.config_memory[7], 0x3FFF);
    struct stat st;
    ASSERT_EQ(stat(chip.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the chip file keeps its permissions";
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"chip.hex"})
        << "no temporary or lock file is left";
  }
}

TEST(SimPortFile, SavedByCloseOnce) {
  TempDir dir;
  const std::string chip = dir.file("chip.hex");
  auto port = open_ok(chip);
  ASSERT_TRUE(port);
  program_word(*port, 0x0321);
  port->close();
  EXPECT_EQ(load_chip_file(chip).program_memory[0], 0x0321);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"chip.hex"});
  // Closed once; closing again and destroying the port change nothing.
  write_file(chip, SMALL_CHIP);
  // The file was overwritten in between so that a second save, from here or from the destructor,
  // would show as a change.
  port->close();
  port.reset();
  EXPECT_EQ(read_file(chip), SMALL_CHIP);
}

TEST(SimPortFile, RefusesWhatItCannotLoad) {
  TempDir dir;
  const std::string chip = dir.file("chip.hex");
  // The first record's checksum is one too high (B8 is right). The last one's is correct, but its
  // four bytes start at 0x07FE and run past 0x07FF, the last byte of the default chip's program
  // memory.
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"bad checksum", ":020000003412B9\n:00000001FF\n"},
      {"not hex at all", "hello\n"},
      {"record past its window", ":0407FE0000000000F7\n:00000001FF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(chip, c.content);
    EXPECT_EQ(open_error(chip), "the chip file is not a valid hex file");
    // A refused file is left as it was, since it may be something the user named by mistake.
    EXPECT_EQ(read_file(chip), c.content);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"chip.hex"});
  }
  EXPECT_EQ(open_error(dir.path()), "Is a directory");
  // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test
  // instead of failing.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(open_error(dir.file("fifo")), "the chip file is not a regular file");
  EXPECT_EQ(open_error("/dev/null"), "the chip file is not a regular file");
  EXPECT_EQ(open_error(dir.file("no/such/folder/chip.hex")), "No such file or directory");
}

TEST(SimPortLock, SecondRunOnTheSameChipIsRefused) {
  TempDir dir;
  const std::string chip = dir.file("chip.hex");
  // A chip file that does not exist yet, by two spellings of its name.
  auto first = open_ok(chip);
  ASSERT_TRUE(first);
  // Both ports belong to this one process, so custody has to exclude a second holder within a
  // process as well as between processes.
  EXPECT_EQ(open_error(chip), "in use by another run");
  EXPECT_EQ(open_error(dir.path() + "/./chip.hex"), "in use by another run");
  // The word's cycle is in the file at once, which the run still holds.
  program_word(*first, 0x0777);
  // The wait inside program_word let the cycle complete, and the port writes a checkpoint at that
  // moment, before any close().
  EXPECT_EQ(load_chip_file(chip).program_memory[0], 0x0777);
  EXPECT_EQ(open_error(chip), "in use by another run");
  EXPECT_TRUE(first->close());
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"chip.hex"});

  // An existing one, by a symbolic link and a hard link as well. The save
  // renames a new file over the name; the next run locks that one.
  ASSERT_EQ(symlink(chip.c_str(), dir.file("alias.hex").c_str()), 0);
  ASSERT_EQ(link(chip.c_str(), dir.file("hard.hex").c_str()), 0);
  // Each name takes its turn as the holder and is then tried against all three, itself included,
  // so custody must follow the file and not the spelling.
  for (const char* name : {"chip.hex", "alias.hex", "hard.hex"}) {
    SCOPED_TRACE(name);
    auto holder = open_ok(dir.file(name));
    ASSERT_TRUE(holder);
    for (const char* other : {"chip.hex", "alias.hex", "hard.hex"})
      EXPECT_EQ(open_error(dir.file(other)), "in use by another run") << other;
    // Whichever name is opened, the word saved by the previous holder is found.
    EXPECT_EQ(read_at(*holder, CMD_READ_PROGRAM, 0), 0x0777);
    // A cycle that changes the chip puts a new file in place (or writes
    // through the links), which the run goes on holding by every name.
    program_word(*holder, 0x0700);
    EXPECT_EQ(load_chip_file(chip).program_memory[0], 0x0700);
    for (const char* other : {"chip.hex", "alias.hex", "hard.hex"})
      EXPECT_EQ(open_error(dir.file(other)), "in use by another run") << other;
    // Puts back the word that the next name's first read expects.
    program_word(*holder, 0x0777);
    EXPECT_TRUE(holder->close());
  }
  struct stat st;
  // lstat looks at the link itself; stat would follow it and could not tell whether a save had
  // replaced it with a regular file.
  ASSERT_EQ(lstat(dir.file("alias.hex").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the save goes through the link, not over it";
  ASSERT_EQ(stat(chip.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u) << "the hard link is kept";
  EXPECT_EQ(folder_entries(dir.path()),
            (std::vector<std::string>{"alias.hex", "chip.hex", "hard.hex"}));
}

// Nothing is made beside a new chip file while a run holds it: a user's
// files that look like a lock (the hidden lock files of earlier versions
// among them) are never created, changed, removed or followed, nor do they
// hold anything.
TEST(SimPortLock, NothingBesideTheChipFileIsTheTools) {
  TempDir dir;
  const std::string chip = dir.file("chip.hex");
  const std::string hidden = dir.file(".chip.hex.fernwick-lock");
  struct Case {
    const char* name;
    std::string existing;  // a file beside the chip file, before the run
    std::string content;   // its content; "->" + target for a symbolic link
  } cases[] = {
      {"a user's file named like a lock", chip + ".lock", "my notes\n"},
      {"a link named like a lock", chip + ".lock", "->" + dir.file("elsewhere")},
      {"an old lock file left by a killed run", hidden, ""},
      {"a file under an old lock's name that is not empty", hidden, "not a lock\n"},
      {"a link under an old lock's name", hidden, "->" + dir.file("elsewhere")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The chip file left by the previous case is removed, so each case starts with a new chip.
    std::filesystem::remove(chip);
    // rfind with position 0 can match only at the start, which makes it a test for the "->"
    // prefix.
    if (c.content.rfind("->", 0) == 0) {
      ASSERT_EQ(symlink(c.content.substr(2).c_str(), c.existing.c_str()), 0);
    } else {
      write_file(c.existing, c.content);
    }
    // Taken after the file under test is made, so the later comparison allows for that file and
    // the chip file alone.
    const std::vector<std::string> before = folder_entries(dir.path());
    PortOpenError error;
    auto port = open_sim(chip, {}, error);
    ASSERT_TRUE(port) << error.reason;
    program_word(*port, 0x0555);
    EXPECT_EQ(open_error(chip), "in use by another run");
    // The chip file itself holds the word at once; nothing else is made.
    std::vector<std::string> with_chip = before;
    with_chip.push_back("chip.hex");
    std::sort(with_chip.begin(), with_chip.end());
    EXPECT_EQ(folder_entries(dir.path()), with_chip) << "nothing made while the run holds it";
    EXPECT_TRUE(port->close());
    EXPECT_EQ(load_chip_file(chip).program_memory[0], 0x0555);
    // The link's target does not exist, so opening the link to create a file would have made it.
    EXPECT_FALSE(file_exists(dir.file("elsewhere"))) << "no link was followed";
    if (c.content.rfind("->", 0) != 0) {
      EXPECT_EQ(read_file(c.existing), c.content);
    } else {
      // The link still points nowhere; is_symlink examines the link, where file_exists could
      // report the absent target.
      EXPECT_TRUE(std::filesystem::is_symlink(c.existing));
    }
    // Removes the link or file itself, so the next case can make its own under the same name.
    std::filesystem::remove(c.existing);
  }
}

// A new chip file is held by a name of any length.
TEST(SimPortLock, LongChipFileNames) {
  TempDir dir;
  // The name already fills the longest component allowed, so a lock or temporary file named by
  // adding a suffix to it could not be created.
  const std::string chip = dir.file(std::string(NAME_MAX, 'c'));
  for (int run = 0; run < 2; ++run) {  // a new chip file, then an existing one
    auto port = open_ok(chip);
    ASSERT_TRUE(port);
    EXPECT_EQ(open_error(chip), "in use by another run");
    // The word differs between the runs, so the second load shows the second run's save and not
    // what the first one left.
    program_word(*port, 0x0100 + run);
    EXPECT_TRUE(port->close());
    EXPECT_EQ(load_chip_file(chip).program_memory[0], 0x0100 + run);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{std::string(NAME_MAX, 'c')});
  }
}

TEST(SimPortJobFile, ChipFileMayNotBeTheJobsFile) {
  TempDir dir;
  const std::string chip = dir.file("chip.hex");
  write_file(chip, SMALL_CHIP);
  ASSERT_EQ(symlink(chip.c_str(), dir.file("sym.hex").c_str()), 0);
  ASSERT_EQ(link(chip.c_str(), dir.file("hard.hex").c_str()), 0);
  // Same content as the chip file but a different file: it must be accepted, as identity counts
  // and not content.
  write_file(dir.file("other.hex"), SMALL_CHIP);
  const std::string refused = "the chip file is the job's hex file";
  struct Case {
    std::string chip;
    std::string job;
    bool refused;
  } cases[] = {
      {chip, chip, true},
      {chip, dir.file("sym.hex"), true},
      {dir.file("sym.hex"), chip, true},
      {chip, dir.file("hard.hex"), true},
      {chip, dir.path() + "/../" + dir.path().substr(dir.path().rfind('/') + 1) + "/chip.hex",
       true},
      // The read job's output file need not exist yet.
      {dir.file("new.hex"), dir.file("new.hex"), true},
      {dir.file("new.hex"), dir.path() + "/./new.hex", true},
      {chip, dir.file("other.hex"), false},
      {dir.file("new.hex"), dir.file("other.hex"), false},
      {dir.file("new.hex"), dir.file("new2.hex"), false},
  };
  // Links are tried in both roles, as chip file and as job file, because either side may carry the
  // other name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip + " / " + c.job);
    EXPECT_EQ(open_error(c.chip, c.job), c.refused ? refused : "(opened)");
  }
  EXPECT_EQ(read_file(chip), SMALL_CHIP);
  // The accepted cases opened new.hex without powering the chip, so even they leave no file.
  EXPECT_FALSE(file_exists(dir.file("new.hex")));
}

}  // namespace
}  // namespace fernwick

// The midrange recipe as each family fills it, on a recording fake port
// (the wire decoded from the patterns alone), and on the simulated chip,
// whose physics shares no code with it: a recipe that does not suit the
// chip fails verify there.
#include "families/midrange/midrange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "device/write_device.h"
#include "support/device_wire.h"

namespace fernwick::testing {
namespace {

TEST(MidrangeFamily, TheErasesOfEachFamily) {
  const struct {
    const char* chip;
    std::vector<std::string> opening;  // up to the next entry
  } cases[] = {
      {"16F84",
       {"wait 10", "entry 18", "cmd 0", "out 3FFF", "cmd 6", "cmd 6", "cmd 6", "cmd 6", "cmd 6",
        "cmd 6", "cmd 6", "cmd 1", "cmd 7", "cmd 8", "wait 15", "cmd 1", "cmd 7", "wait 10",
        "entry 18"}},
      {"16F628",
       {"wait 10", "entry 08", "cmd 0", "out 3FFF", "cmd 6", "cmd 6", "cmd 6", "cmd 6", "cmd 6",
        "cmd 6", "cmd 6", "cmd 1", "cmd 7", "cmd 8", "wait 13", "cmd 1", "cmd 7", "wait 10",
        "entry 08"}},
      // A bulk erase from the configuration space: no Begin Programming.
      {"16F628A",
       {"wait 10", "entry 08", "cmd 0", "out 3FFF", "cmd 9", "wait 6", "cmd 11", "wait 6",
        "wait 10", "entry 08"}},
      // Chip Erase from the configuration space, self-timed.
      {"16F819", {"wait 10", "entry 18", "cmd 0", "out 3FFF", "cmd 31", "wait 8", "wait 10"}},
      {"16F88", {"wait 10", "entry 18", "cmd 0", "out 3FFF", "cmd 31", "wait 10", "wait 10"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    EXPECT_EQ(head(write_wire(row(c.chip), blank()), c.opening.size()), c.opening);
  }
}

// The 16x84's job as it always was: every location programmed and waited
// 15 ms, blank or not.
TEST(MidrangeFamily, The16x84ProgramsEveryLocation) {
  const std::map<std::string, int> n = counts(write_wire(row("16F84A"), blank()));
  EXPECT_EQ(n.at("cmd 2"), 1024 + 8);
  EXPECT_EQ(n.at("cmd 3"), 64);
  EXPECT_EQ(n.at("cmd 8"), 1 + 1024 + 64 + 8);
  EXPECT_EQ(n.at("wait 15"), 1 + 1024 + 64 + 8);
  EXPECT_EQ(n.at("in"), 1024 + 64 + 8 + 8);
  EXPECT_EQ(n.at("wait 10"), 6);
}

// After a bulk erase a blank location needs no cycle: only the words the
// file sets are loaded, each with the chip's own wait, and the read-only
// device ID never. Verify still reads everything.
TEST(MidrangeFamily, The16F62xASkipsBlanksAndWaitsItsOwnTimes) {
  memory_image image = blank();
  image.program_memory[5] = 0x1234;
  image.program_memory[2047] = 0x0000;
  image.data_memory[127] = 0x0042;
  image.config_memory[0] = 0x0001;
  image.config_memory[6] = 0x0000;  // a file's word at the device ID
  image.config_memory[7] = 0x3F10;
  const std::vector<std::string> events = write_wire(row("16F628A"), image);
  const std::map<std::string, int> n = counts(events);
  EXPECT_EQ(n.at("cmd 2"), 2 + 2);
  EXPECT_EQ(n.at("cmd 3"), 1);
  EXPECT_EQ(n.at("cmd 8"), 2 + 1 + 2);
  EXPECT_EQ(n.at("wait 4"), 2 + 2);
  EXPECT_EQ(n.at("wait 6"), 2 + 1);
  EXPECT_EQ(n.count("wait 15"), 0u);
  for (const char* absent : {"cmd 1", "cmd 7", "cmd 24"}) EXPECT_EQ(n.count(absent), 0u) << absent;
  EXPECT_EQ(n.at("in"), 2048 + 128 + 8 + 2);  // verify, and the read after each word written
  EXPECT_EQ(n.at("entry 08"), 6);
  EXPECT_EQ(n.count("entry 18"), 0u);
  // Program word 5: load, program, its wait, increment.
  const std::vector<std::string> word5 = {"cmd 2", "out 1234", "cmd 8", "wait 4", "cmd 6"};
  EXPECT_NE(std::search(events.begin(), events.end(), word5.begin(), word5.end()), events.end());
  EXPECT_EQ(n.at("out 0000"), 1) << "program word 2047, not the device ID";
}

// Four latches: a group that holds a word of the file is loaded whole, word
// by word with Increment Address, the cycle (24, its wait, 23) started on
// its last word; a blank group gets only its increments. EEPROM bytes and
// configuration words, 0x2008 among them, go one a cycle.
TEST(MidrangeFamily, The16F88WritesGroupsOfFour) {
  memory_image image = blank();
  image.program_memory[5] = 0x1234;
  image.program_memory[4095] = 0x0000;
  image.data_memory[255] = 0x0042;
  image.config_memory[7] = 0x3F10;
  image.config_memory[8] = 0x3FFC;
  const std::vector<std::string> events = write_wire(row("16F88"), image);
  const std::map<std::string, int> n = counts(events);
  EXPECT_EQ(n.at("cmd 2"), 4 + 4 + 2);
  EXPECT_EQ(n.at("cmd 3"), 1);
  EXPECT_EQ(n.at("cmd 24"), 2 + 1 + 2);
  EXPECT_EQ(n.at("cmd 23"), 2 + 1 + 2);
  EXPECT_EQ(n.at("wait 2"), 2 + 1 + 2);
  for (const char* absent : {"cmd 1", "cmd 7", "cmd 8", "cmd 9", "cmd 11"})
    EXPECT_EQ(n.count(absent), 0u) << absent;
  const std::vector<std::string> group = {"cmd 2",    "out 3FFF", "cmd 6",    "cmd 2",  "out 1234",
                                          "cmd 6",    "cmd 2",    "out 3FFF", "cmd 6",  "cmd 2",
                                          "out 3FFF", "cmd 24",   "wait 2",   "cmd 23", "cmd 6"};
  const auto at = std::search(events.begin(), events.end(), group.begin(), group.end());
  ASSERT_NE(at, events.end());
  // Words 0 to 3, blank, before it: increments only.
  EXPECT_EQ(std::vector<std::string>(at - 4, at), std::vector<std::string>(4, "cmd 6"));
  const std::vector<std::string> config2 = {"cmd 2",  "out 3FFC", "cmd 24", "wait 2",
                                            "cmd 23", "cmd 4",    "in",     "cmd 6"};
  EXPECT_NE(std::search(events.begin(), events.end(), config2.begin(), config2.end()),
            events.end());
  EXPECT_EQ(n.at("in"), 4096 + 256 + 9 + 2);
}

// A row whose recipe does not suit its chip fails verify on the simulated
// chip: the 16x84's chip erase on a used 16F628A leaves every cell as it
// was, and the 16F628A's 8 then only clears bits.
TEST(MidrangeFamily, ARecipeThatDoesNotSuitTheChipFailsVerify) {
  const ChipRow& chip = row("16F628A");
  const Family& good = family_of(chip);
  MidrangeRecipe recipe = recipe_of(chip);
  recipe.erase = recipe_of(row("16F84")).erase;
  const MidrangeFamily wrong(recipe);
  memory_image used = blank();
  for (int i = 0; i < 2048; ++i) used.program_memory[i] = 0;
  for (const Family* family : {&good, static_cast<const Family*>(&wrong)}) {
    SCOPED_TRACE(family == &good ? "its own recipe" : "the 16x84's erase");
    Socket socket(chip);
    socket.chip.load(used);
    memory_image file = blank();
    file.program_memory[0] = 0x2805;
    EXPECT_EQ(write_device(socket.link, file, chip, *family), family == &good);
  }
}

// The simulated 16F88 decodes the group: a writer that starts a cycle on a
// word that is not the last of its group, loads words it never starts a
// cycle for, or cuts the externally timed cycle short fails verify there.
TEST(MidrangeFamily, AGroupWrittenAnyOtherWayFailsVerifyOnThe16F88) {
  const ChipRow& good = row("16F88");
  const auto changed = [&](auto change) {
    MidrangeRecipe r = recipe_of(good);
    change(r);
    return r;
  };
  ChipRow no_wait = good;
  no_wait.waits.program_ms = 0;
  const struct {
    const char* name;
    MidrangeRecipe recipe;
    const ChipRow* writer;  // the row the recipe takes its waits from
    bool verified;
  } cases[] = {
      {"its own recipe", recipe_of(good), &good, true},
      {"a cycle on every word", changed([](MidrangeRecipe& r) { r.latches = 1; }), &good, false},
      {"a cycle on every eighth word", changed([](MidrangeRecipe& r) { r.latches = 8; }), &good,
       false},
      {"no End Programming", changed([](MidrangeRecipe& r) { r.end_command = NO_COMMAND; }), &good,
       false},
      {"End Programming at once", recipe_of(good), &no_wait, false},
      {"Begin Programming, self-timed", changed([](MidrangeRecipe& r) {
         r.program_command = CMD_BEGIN_PROGRAMMING;
         r.end_command = NO_COMMAND;
       }),
       &good, true},
  };
  memory_image used = blank();
  for (int i = 0; i < 4096; ++i) used.program_memory[i] = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory_image file = blank();
    for (int i = 0; i < 16; ++i) file.program_memory[i] = static_cast<uint16_t>(0x2800 + i);
    file.program_memory[4093] = 0x0123;
    file.config_memory[8] = 0x3FFC;
    Socket socket(good);
    socket.chip.load(used);
    const bool verified = write_device(socket.link, file, *c.writer, MidrangeFamily(c.recipe));
    EXPECT_EQ(verified, c.verified);
    if (c.verified) {
      const memory_image held = socket.chip.contents();
      EXPECT_EQ(held.program_memory[4093], 0x0123);
      EXPECT_EQ(held.program_memory[4094], 0x3FFF) << "erased, and the group's blank";
      EXPECT_EQ(held.config_memory[8], 0x3FFC);
    }
  }
}

}  // namespace
}  // namespace fernwick::testing

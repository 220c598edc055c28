// The device layer's sequences as a chip's row makes them, on a recording
// fake port (the wire decoded from the patterns alone), and on the simulated
// chip, where a recipe that does not suit the chip fails verify.
#include "device/write_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "device/read_device.h"
#include "families/f629/calibration.h"
#include "families/midrange/midrange.h"
#include "platform/console.h"
#include "ports/sim/chip.h"
#include "support/chip_wiring.h"
#include "support/fake_port.h"
#include "support/frame_decoder.h"

namespace fernwick {
namespace {

using Event = testing::FrameDecoder::Event;

// The wire as a list of words: "entry 18" (the pattern the entry came
// from), "cmd 9", "out 3FFF", "in", "wait 6".
std::vector<std::string> wire(const testing::FakePort& port) {
  std::vector<std::string> events;
  testing::FrameDecoder frames;
  unsigned before = 0;
  char text[16];
  for (const testing::FakePort::Call& call : port.calls()) {
    if (call.step.kind == 't') {
      events.push_back("wait " + std::to_string(call.step.value));
      continue;
    }
    if (call.step.kind != 'w') continue;
    const uint8_t pattern = static_cast<uint8_t>(call.step.value);
    switch (frames.next(pattern)) {
      case Event::kModeEntry:
        std::snprintf(text, sizeof text, "entry %02X", before);
        events.push_back(text);
        break;
      case Event::kCommand:
        events.push_back("cmd " + std::to_string(frames.code()));
        break;
      case Event::kFrameOut:
        std::snprintf(text, sizeof text, "out %04X", frames.data() >> 1);
        events.push_back(text);
        break;
      case Event::kFrameIn:
        events.push_back("in");
        break;
      case Event::kNone:
        break;
    }
    before = pattern;
  }
  return events;
}

std::map<std::string, int> counts(const std::vector<std::string>& events) {
  std::map<std::string, int> n;
  for (const std::string& e : events) ++n[e];
  return n;
}

std::vector<std::string> head(const std::vector<std::string>& events, size_t n) {
  return {events.begin(), events.begin() + std::min(n, events.size())};
}

const ChipRow& row(const char* name) {
  const ChipRow* found = chip_by_name(name);
  EXPECT_NE(found, nullptr) << name;
  return *found;
}

std::vector<std::string> write_wire(const ChipRow& chip, memory_image image) {
  testing::FakePort port;
  port.set_lines(INSERTION_PATTERN);
  Link link(port);
  write_device(link, image, chip);
  return wire(port);
}

// The recipe of a chip's family, to be changed.
MidrangeRecipe recipe_of(const ChipRow& chip) {
  return dynamic_cast<const MidrangeFamily&>(family_of(chip)).recipe();
}

memory_image blank() {
  memory_image image;
  fill_blank(image);
  return image;
}

TEST(WriteDevice, TheErasesOfEachFamily) {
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
TEST(WriteDevice, The16x84ProgramsEveryLocation) {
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
TEST(WriteDevice, The16F62xASkipsBlanksAndWaitsItsOwnTimes) {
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
TEST(WriteDevice, The16F88WritesGroupsOfFour) {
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

TEST(ReadDevice, TheProbeReadsTheIdAndLeavesTheChipUnpowered) {
  testing::FakePort port;
  port.set_lines(INSERTION_PATTERN);
  Link link(port);
  uint16_t id = 0;
  ASSERT_TRUE(probe_device_id(link, family_of(chip_without_id()), id));
  EXPECT_EQ(id, 0x3FFF);
  EXPECT_EQ(wire(port),
            (std::vector<std::string>{"wait 10", "entry 18", "cmd 0", "out 3FFF", "cmd 6", "cmd 6",
                                      "cmd 6", "cmd 6", "cmd 6", "cmd 6", "cmd 4", "in", "cmd 6"}));
  EXPECT_EQ(port.lines(), INSERTION_PATTERN);
}

struct Socket {
  explicit Socket(const ChipRow& chip_row)
      : chip({.row = &chip_row}), wiring(chip), port({.call_ns = 1000}), link(port) {
    port.wiring = &wiring;
    port.set_lines(INSERTION_PATTERN);
  }
  Chip chip;
  testing::ChipWiring wiring;
  testing::FakePort port;
  Link link;
};

// A first pass of the 16x84's, then the rest of a 16F628A: its program
// words from 1024 and its EEPROM from byte 64, read where they are; both
// entered as the chip's family enters, VDD and VPP together.
TEST(ReadDevice, ALargerChipGetsASecondPass) {
  const ChipRow& chip = row("16F628A");
  Socket socket(chip);
  memory_image held = blank();
  for (int i = 0; i < 2048; ++i) held.program_memory[i] = static_cast<uint16_t>(i * 5 & 0x3FFF);
  for (int i = 0; i < 128; ++i) held.data_memory[i] = static_cast<uint16_t>(i ^ 0x5A);
  socket.chip.load(held);
  memory_image image;
  ASSERT_TRUE(read_device(socket.link, image, chip));
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(image.program_memory[i], held.program_memory[i]) << i;
  for (int i = 0; i < 128; ++i) ASSERT_EQ(image.data_memory[i] & 0xFF, held.data_memory[i]) << i;
  const std::map<std::string, int> n = counts(wire(socket.port));
  EXPECT_EQ(n.count("entry 18"), 0u);
  EXPECT_EQ(n.at("entry 08"), 2);
  EXPECT_EQ(n.at("cmd 4"), 2048 + 8);
  EXPECT_EQ(n.at("cmd 5"), 128);
}

// A row whose recipe does not suit its chip fails verify on the simulated
// chip: the 16x84's chip erase on a used 16F628A leaves every cell as it
// was, and the 16F628A's 8 then only clears bits.
TEST(WriteDevice, ARecipeThatDoesNotSuitTheChipFailsVerify) {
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
TEST(WriteDevice, AGroupWrittenAnyOtherWayFailsVerifyOnThe16F88) {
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

// A family's step before the erase runs on the chip in program mode: it
// may read the chip and change what is written and verified, or refuse the
// job before anything is erased.
class KeepingFamily : public MidrangeFamily {
 public:
  KeepingFamily(const MidrangeRecipe& recipe, bool refusing)
      : MidrangeFamily(recipe), refusing_(refusing) {}
  bool keep_factory_cells(Link& link, const ChipRow&, memory_image& image,
                          JobEvents& events) const override {
    if (refusing_) {
      events.refused("no");
      return false;
    }
    if (!link.send_command(CMD_READ_PROGRAM)) return false;
    seen = link.read_data();
    image.program_memory[0] = seen;  // the chip's word, not the file's
    return true;
  }
  mutable uint16_t seen = 0;

 private:
  bool refusing_;
};

struct Told : JobEvents {
  void refused(const std::string& text) override { refusal += text; }
  void erasing() override { erased = true; }
  std::string refusal;
  bool erased = false;
};

TEST(WriteDevice, AFamilysStepRunsBeforeTheErase) {
  const ChipRow& chip = row("16F628A");
  for (const bool refusing : {false, true}) {
    SCOPED_TRACE(refusing ? "refusing" : "keeping word 0");
    const KeepingFamily family(recipe_of(chip), refusing);
    Socket socket(chip);
    memory_image held = blank();
    held.program_memory[0] = 0x3412;
    socket.chip.load(held);
    memory_image file = blank();
    file.program_memory[0] = 0x0001;
    file.program_memory[1] = 0x0002;
    Told told;
    const bool verified = write_device(socket.link, file, chip, family, told);
    const std::vector<std::string> events = wire(socket.port);
    const memory_image after = socket.chip.contents();
    if (refusing) {
      EXPECT_FALSE(verified);
      EXPECT_EQ(told.refusal, "no");
      EXPECT_FALSE(told.erased);
      EXPECT_EQ(std::count(events.begin(), events.end(), "cmd 9"), 0) << "nothing erased";
      EXPECT_EQ(after.program_memory[0], 0x3412);
    } else {
      EXPECT_TRUE(verified);
      EXPECT_EQ(family.seen, 0x3412);
      EXPECT_EQ(after.program_memory[0], 0x3412) << "kept across the erase";
      EXPECT_EQ(after.program_memory[1], 0x0002);
    }
  }
}

// The 12F629 family: FERNWICK_OSCCAL's values, its look before the erase,
// and what the write leaves of the factory's calibration with and without
// its family's steps.

TEST(CalibrationSteps, FernwickOsccalValues) {
  const struct {
    const char* value;
    bool taken;
    FamilyChoice::Source source;
    uint16_t word;
    int bandgap;
  } cases[] = {
      {"", true, FamilyChoice::kChip, 0, -1},
      {"file", true, FamilyChoice::kFile, 0, -1},
      {"FILE", true, FamilyChoice::kFile, 0, -1},
      {"lost", true, FamilyChoice::kLost, 0, -1},
      {"Lost", true, FamilyChoice::kLost, 0, -1},
      {"3480", true, FamilyChoice::kWord, 0x3480, -1},
      {"0x34aB", true, FamilyChoice::kWord, 0x34AB, -1},
      {"34FF", true, FamilyChoice::kWord, 0x34FF, -1},
      {"3480,bg=2", true, FamilyChoice::kWord, 0x3480, 2},
      {"0x3458,BG=0", true, FamilyChoice::kWord, 0x3458, 0},
      {"34FC,bg=3", true, FamilyChoice::kWord, 0x34FC, 3},
      {"3500", false, FamilyChoice::kChip, 0, -1},
      {"80", false, FamilyChoice::kChip, 0, -1},
      {"03480", false, FamilyChoice::kChip, 0, -1},
      {"0x", false, FamilyChoice::kChip, 0, -1},
      {"34g0", false, FamilyChoice::kChip, 0, -1},
      {"files", false, FamilyChoice::kChip, 0, -1},
      {" 3480", false, FamilyChoice::kChip, 0, -1},
      {"3480,bg=4", false, FamilyChoice::kChip, 0, -1},
      {"3480,bg=", false, FamilyChoice::kChip, 0, -1},
      {"3480,bg=12", false, FamilyChoice::kChip, 0, -1},
      {"3480,", false, FamilyChoice::kChip, 0, -1},
      {"3480,2", false, FamilyChoice::kChip, 0, -1},
      {"file,bg=2", false, FamilyChoice::kChip, 0, -1},
      {"3500,bg=2", false, FamilyChoice::kChip, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    FamilyChoice choice;
    EXPECT_EQ(read_family_choice(c.value, choice), c.taken);
    if (!c.taken) continue;
    EXPECT_EQ(choice.source, c.source);
    EXPECT_EQ(choice.word, c.word);
    EXPECT_EQ(choice.bandgap, c.bandgap);
  }
}

// In the job's first mode entry, before the erase: up to the last program
// word, one read, the configuration word, one read; then the erase, from
// the configuration space.
TEST(CalibrationSteps, TheLookBeforeTheEraseReadsTheCellsAndTheId) {
  const ChipRow& chip = row("12F675");
  std::vector<std::string> expected = {"wait 10", "entry 08"};
  expected.insert(expected.end(), 1023, "cmd 6");
  for (const char* e : {"cmd 4", "in", "cmd 6", "cmd 0", "out 3FFF"}) expected.push_back(e);
  expected.insert(expected.end(), 6, "cmd 6");
  for (const char* e : {"cmd 4", "in", "cmd 6", "cmd 4", "in", "cmd 6"}) expected.push_back(e);
  // No chip on the fake port: the line floats high, and the ID, the
  // calibration and the configuration word read 0x3FFF alike, which no chip
  // holds. The job is refused there: nothing is erased.
  EXPECT_EQ(write_wire(chip, blank()), expected);
}

// A chip fresh from the factory (0x3FF = RETLW 0x71, BG1:BG0 = 01), written
// with its family's steps and with them left out: the bulk erase alone
// destroys both, and the verify of the file's words cannot see it.
TEST(CalibrationSteps, TheEraseAloneLosesTheCalibration) {
  const ChipRow& chip = row("16F676");
  const MidrangeFamily unkept(recipe_of(chip));
  for (const Family* family : {&family_of(chip), static_cast<const Family*>(&unkept)}) {
    const bool keeping = family == &family_of(chip);
    SCOPED_TRACE(keeping ? "its family's steps" : "the erase alone");
    memory_image file = blank();
    file.program_memory[0] = 0x2805;
    file.config_memory[CONFIG_WORD_INDEX] = 0x3FC4;  // gpasm's: every bit it does not set is 1
    Socket socket(chip);
    socket.chip = Chip({.row = &chip, .osccal = 0x3471, .bandgap = 1});
    EXPECT_TRUE(write_device(socket.link, file, chip, *family));
    const memory_image after = socket.chip.contents();
    EXPECT_EQ(after.program_memory[0], 0x2805);
    EXPECT_EQ(after.program_memory[0x3FF], keeping ? 0x3471 : 0x3FFF);
    EXPECT_EQ(after.config_memory[CONFIG_WORD_INDEX] & 0x3000, keeping ? 0x1000 : 0x3000);
    EXPECT_EQ(after.config_memory[CONFIG_WORD_INDEX] & 0x01FF, 0x01C4);
  }
}

}  // namespace
}  // namespace fernwick

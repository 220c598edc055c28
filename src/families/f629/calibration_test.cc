// The 12F629 family's calibration kept across the erase: FERNWICK_OSCCAL's
// values, the look before the erase, and what the write leaves of the
// factory's calibration with and without the family's step.
#include "families/f629/calibration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/write_device.h"
#include "families/midrange/midrange.h"
#include "support/device_wire.h"

namespace fernwick::testing {
namespace {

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
// word, one read, then 0x2006 and 0x2007, one read each.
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
}  // namespace fernwick::testing

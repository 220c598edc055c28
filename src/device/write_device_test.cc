// The jobs' order on the chip, the same for every family: the look at the
// ID and the read job's passes on a recording fake port and on the simulated
// chip, and the step a family takes before the erase.
#include "device/write_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "device/read_device.h"
#include "families/midrange/midrange.h"
#include "support/device_wire.h"

namespace fernwick::testing {
namespace {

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

}  // namespace
}  // namespace fernwick::testing

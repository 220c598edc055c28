// The simulated chips with a calibration word in the configuration space,
// driven frame by frame through the real link: what each erase takes, so
// that a recipe whose erase points at the calibration word loses it here as
// on the real chip; the commands a family lacks; and the latches.
#include "families/midrange/calibrated_chip.h"

#include <gtest/gtest.h>

#include "link/link.h"
#include "support/chip_wiring.h"
#include "support/fake_port.h"

namespace fernwick {
namespace {

constexpr uint16_t OSCCAL = 0x2345;

struct Bench {
  explicit Bench(const char* name)
      : chip({.row = chip_by_name(name), .osccal = OSCCAL}),
        wiring(chip),
        port({.call_ns = 1000}),
        link(port) {
    port.wiring = &wiring;
    link.set_lines(INSERTION_PATTERN);
    memory_image m = chip.contents();
    for (int i = 0; i < chip.row().map.program.words; ++i) m.program_memory[i] = 0x0100;
    for (int i = 0; i < 4; ++i) m.config_memory[i] = 0x0005;
    chip.load(m);
    link.enter_program_mode(Entry::kTogether);
  }
  void command(uint16_t code) { link.send_command(code); }
  void load(uint16_t code, uint16_t value) {
    link.send_command(code);
    link.send_data(value);
  }
  void increment(int times) {
    for (int i = 0; i < times; ++i) command(CMD_INCREMENT_ADDRESS);
  }
  uint16_t config(uint32_t address) const {
    return chip.contents().config_memory[address - CONFIG_BASE];
  }

  Chip chip;
  testing::ChipWiring wiring;
  testing::FakePort port;
  Link link;
};

TEST(CalibratedChip, BulkEraseTakesTheCalibrationWordOnlyWhenPointedAtIt) {
  const struct {
    const char* chip;
    uint32_t calibration;
    int increments;  // after Load Configuration; -1: none, the counter at 0
    bool ids_go;
    bool calibration_goes;
  } cases[] = {
      {"16F886", 0x2009, -1, false, false}, {"16F886", 0x2009, 0, true, false},
      {"16F886", 0x2009, 8, true, false},  // CONFIG2
      {"16F886", 0x2009, 9, true, true},    {"16F690", 0x2008, 0, true, false},
      {"16F690", 0x2008, 8, true, true},    {"12F615", 0x2008, -1, false, false},
      {"12F615", 0x2008, 8, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.chip << " +" << c.increments);
    Bench b(c.chip);
    ASSERT_EQ(b.config(c.calibration), OSCCAL) << "from the factory";
    if (c.increments >= 0) {
      b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
      b.increment(c.increments);
    }
    b.command(CMD_BULK_ERASE_PROGRAM);
    b.link.wait_ms(20);
    const memory_image m = b.chip.contents();
    EXPECT_EQ(m.program_memory[0], 0x3FFF);
    EXPECT_EQ(m.config_memory[0], c.ids_go ? 0x3FFF : 0x0005);
    EXPECT_EQ(b.config(c.calibration), c.calibration_goes ? 0x3FFF : OSCCAL);
  }
}

// The 12F609 family has no command 8 (no cycle, nothing written); its 24
// writes only once End Programming (10) ends it after its time.
TEST(CalibratedChip, The12F609FamilyProgramsOnlyWith24EndedBy10) {
  const struct {
    uint16_t begin;
    unsigned wait_ms;
    bool end;
    uint16_t word;
  } cases[] = {
      {CMD_BEGIN_PROGRAMMING, 5, false, 0x3FFF},
      {CMD_BEGIN_PROGRAMMING_ONLY, 5, true, 0x1234},
      {CMD_BEGIN_PROGRAMMING_ONLY, 1, true, 0x3FFF},  // ended before its 3 ms
      {CMD_BEGIN_PROGRAMMING_ONLY, 5, false, 0x3FFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.begin << " " << c.wait_ms << " " << c.end);
    Bench b("12F615");
    b.command(CMD_BULK_ERASE_PROGRAM);
    b.link.wait_ms(20);
    b.load(CMD_LOAD_PROGRAM, 0x1234);
    b.command(c.begin);
    b.link.wait_ms(c.wait_ms);
    if (c.end) b.command(CMD_END_EXTERNALLY_TIMED);
    b.command(CMD_INCREMENT_ADDRESS);
    EXPECT_EQ(b.chip.contents().program_memory[0], c.word);
  }
}

// A cycle writes the aligned group of the chip's latches that holds the
// address, whichever word it began on; latches not loaded since the last
// cycle leave their words as they were.
TEST(CalibratedChip, ACycleWritesTheGroupOfItsAddressWithWhatWasLoaded) {
  Bench b("16F886");
  b.command(CMD_BULK_ERASE_PROGRAM);
  b.link.wait_ms(20);
  for (uint16_t i = 0; i < 4; ++i) {
    b.load(CMD_LOAD_PROGRAM, static_cast<uint16_t>(0x1000 + i));
    if (i < 3) b.command(CMD_INCREMENT_ADDRESS);
  }
  b.command(CMD_BEGIN_PROGRAMMING);  // on word 3 of the group of eight 0-7
  b.link.wait_ms(3);
  b.increment(2);
  b.load(CMD_LOAD_PROGRAM, 0x2005);  // word 5 alone
  b.command(CMD_BEGIN_PROGRAMMING);
  b.link.wait_ms(3);
  const memory_image m = b.chip.contents();
  const uint16_t expected[] = {0x1000, 0x1001, 0x1002, 0x1003, 0x3FFF, 0x2005, 0x3FFF, 0x3FFF};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m.program_memory[i], expected[i]) << i;
}

}  // namespace
}  // namespace fernwick

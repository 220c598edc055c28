// The simulated 16F87x, driven by the real link: partial code protection,
// the EEPROM's counter, the chip erase and the cycles' times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/device_wire.h"

namespace fernwick {
namespace {

// A chip of the row in the socket of a fake port, holding a pattern
// (program word i 0x1000 + i, EEPROM byte i 0x40 + i, the user IDs 0x0A00 +
// i, `config_word` at 0x2007), the real link driving it, in program mode.
struct Bench : testing::Socket {
  Bench(const char* name, uint16_t config_word) : Socket(testing::row(name)) {
    memory_image m = testing::blank();
    for (int i = 0; i < 8192; ++i) m.program_memory[i] = static_cast<uint16_t>(0x1000 + i);
    for (int i = 0; i < 4; ++i) m.config_memory[i] = static_cast<uint16_t>(0x0A00 + i);
    m.config_memory[7] = config_word;
    for (int i = 0; i < 256; ++i) m.data_memory[i] = static_cast<uint16_t>(0x40 + i);
    chip.load(m);
    link.enter_program_mode();
  }
  // The word at `address` of program memory, read from a fresh entry.
  uint16_t read_word(int address) {
    link.enter_program_mode();
    increment(address);
    return read();
  }
  // Programs 0 into the word at `address` with Begin Programming Only.
  void clear_word(int address) {
    link.enter_program_mode();
    increment(address);
    load(CMD_LOAD_PROGRAM, 0);
    link.send_command(CMD_BEGIN_PROGRAMMING_ONLY);
    link.wait_ms(4);
  }
};

// CP1:CP0 in bits 13-12 and 5-4: the words they protect read 0 and take no
// cycle, the others read and program as usual.
TEST(F87xChip, CodeProtectionGuardsAllHalfOrTheLast256Words) {
  struct Case {
    const char* chip;
    uint16_t config_word;
    int protected_from;  // the first protected word; the chip's size for none
  };
  const Case cases[] = {
      {"16F877", 0x3FFF, 8192},
      {"16F877", 0x2FEF, 0x1F00},
      {"16F877", 0x1FDF, 0x1000},
      {"16F877", 0x0FCF, 0},
      {"16F873", 0x2FEF, 0x0F00},
      {"16F873", 0x1FDF, 0x0800},
      {"16F873", 0x0FCF, 0},
      {"16F873", 0x3FFF, 4096},
      // The two pairs disagree: a bit clear in either counts.
      {"16F877", 0x3FDF, 0x1000},
      {"16F877", 0x1FFF, 0x1000},
      {"16F877", 0x2FDF, 0},
  };
  for (const Case& c : cases) {
    const int words = chip_by_name(c.chip)->map.program.words;
    for (int address : {0, words / 2 - 1, words / 2, words - 257, words - 256, words - 1}) {
      SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.config_word) + " word " +
                   std::to_string(address));
      const bool guarded = address >= c.protected_from;
      Bench b(c.chip, c.config_word);
      EXPECT_EQ(b.read_word(address), guarded ? 0 : 0x1000 + address);
      b.clear_word(address);
      EXPECT_EQ(b.chip.contents().program_memory[address], guarded ? 0x1000 + address : 0);
    }
  }
}

// The EEPROM answers with the counter at 0x2200 + i; at i it reads 0x3FFF
// and takes no cycle.
TEST(F87xChip, EepromAnswersWithTheCounterAt0x2200) {
  Bench b("16F877", 0x3FFF);
  b.increment(5);
  EXPECT_EQ(b.read(CMD_READ_DATA), 0x3FFF);
  b.load(CMD_LOAD_DATA, 0x11);
  b.link.send_command(CMD_BEGIN_PROGRAMMING);
  b.link.wait_ms(8);
  EXPECT_EQ(b.chip.contents().data_memory[5], 0x45);

  b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
  b.increment(0x205);
  EXPECT_EQ(b.chip.address(), 0x2205u);
  EXPECT_EQ(b.read(CMD_READ_DATA), 0x3F45);
  b.load(CMD_LOAD_DATA, 0x11);
  b.link.send_command(CMD_BEGIN_PROGRAMMING);
  b.link.wait_ms(8);
  EXPECT_EQ(b.chip.contents().data_memory[5], 0x11);
  b.increment(0xFF);
  EXPECT_EQ(b.read(CMD_READ_DATA), 0x3F44) << "location 4, 256 on";

  Bench protected_data("16F877", 0x3EFF);
  protected_data.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
  protected_data.increment(0x200);
  EXPECT_EQ(protected_data.read(CMD_READ_DATA), 0);
}

TEST(F87xChip, ChipEraseCyclesAndTheirTimes) {
  struct Case {
    const char* name;
    uint16_t config_word;
    void (*run)(Bench&);
    void (*check)(Bench&);
  };
  const Case cases[] = {
      {"the chip erase at 0x2007 blanks everything, protected or not", 0x0ECF,
       [](Bench& b) {
         b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
         b.increment(7);
         b.link.send_command(CMD_CHIP_ERASE_1);
         b.link.send_command(CMD_CHIP_ERASE_7);
         b.link.send_command(CMD_BEGIN_PROGRAMMING);
         b.link.wait_ms(10);
       },
       [](Bench& b) {
         const memory_image m = b.chip.contents();
         EXPECT_EQ(m.program_memory[0x1FFF], 0x3FFF);
         EXPECT_EQ(m.data_memory[0xFF], 0xFF);
         EXPECT_EQ(m.config_memory[0], 0x3FFF);
         EXPECT_EQ(m.config_memory[6], 0x09A0) << "the device ID";
         EXPECT_EQ(m.config_memory[7], 0x3FFF);
       }},
      {"1, 7 and 8 elsewhere program a word as usual", 0x3FFF,
       [](Bench& b) {
         b.increment(3);
         b.load(CMD_LOAD_PROGRAM, 0x0123);
         b.link.send_command(CMD_CHIP_ERASE_1);
         b.link.send_command(CMD_CHIP_ERASE_7);
         b.link.send_command(CMD_BEGIN_PROGRAMMING);
         b.link.wait_ms(8);
       },
       [](Bench& b) {
         const memory_image m = b.chip.contents();
         EXPECT_EQ(m.program_memory[3], 0x0123);
         EXPECT_EQ(m.program_memory[4], 0x1004);
       }},
      {"8 runs the row's data time, whatever the cell", 0x3FFF,
       [](Bench& b) {
         b.load(CMD_LOAD_PROGRAM, 0x0123);
         b.link.send_command(CMD_BEGIN_PROGRAMMING);
         b.link.wait_ms(7);
         EXPECT_TRUE(b.chip.busy());
         b.link.wait_ms(1);
         EXPECT_FALSE(b.chip.busy());
       },
       [](Bench& b) { EXPECT_EQ(b.chip.contents().program_memory[0], 0x0123) << "erased first"; }},
      {"24 runs the row's program time and only clears bits", 0x3FFF,
       [](Bench& b) {
         b.load(CMD_LOAD_PROGRAM, 0x0F0F);
         b.link.send_command(CMD_BEGIN_PROGRAMMING_ONLY);
         b.link.wait_ms(3);
         EXPECT_TRUE(b.chip.busy());
         b.link.wait_ms(1);
         EXPECT_FALSE(b.chip.busy());
       },
       [](Bench& b) { EXPECT_EQ(b.chip.contents().program_memory[0], 0x0000); }},
      {"the configuration word can clear its protection bits, never set them", 0x3FFF,
       [](Bench& b) {
         b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
         b.increment(7);
         b.load(CMD_LOAD_PROGRAM, 0x0E4F);
         b.link.send_command(CMD_BEGIN_PROGRAMMING);
         b.link.wait_ms(8);
         b.load(CMD_LOAD_PROGRAM, 0x3FFF);
         b.link.send_command(CMD_BEGIN_PROGRAMMING);
         b.link.wait_ms(8);
       },
       [](Bench& b) {
         EXPECT_EQ(b.chip.contents().config_memory[7], 0x0ECF) << "LVP set again, CP and CPD not";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b("16F877", c.config_word);
    c.run(b);
    c.check(b);
  }
}

}  // namespace
}  // namespace fernwick

// The simulated 16F87xA, driven by the real link: its eight latches, its
// cycles and Chip Erase, its protection.
#include <gtest/gtest.h>

#include <vector>

#include "support/device_wire.h"

namespace fernwick {
namespace {

using Words = std::vector<uint16_t>;

// A 16F877A in the socket of a fake port, the real link driving it, in
// program mode.
struct Bench : testing::Socket {
  Bench() : Socket(testing::row("16F877A")) { link.enter_program_mode(); }
  // Each word loaded, the counter moved on after it.
  void load_words(const Words& words) {
    for (uint16_t w : words) {
      load(CMD_LOAD_PROGRAM, w);
      increment();
    }
  }
  void program_only(unsigned wait = 2) {
    link.send_command(CMD_BEGIN_PROGRAMMING_ONLY);
    link.wait_ms(wait);
    link.send_command(CMD_END_PROGRAMMING);
  }
  void erase_and_program() {
    link.send_command(CMD_BEGIN_PROGRAMMING);
    link.wait_ms(12);
  }
  Words program(int first, int n) const {
    const memory_image m = chip.contents();
    return Words(m.program_memory + first, m.program_memory + first + n);
  }
};

// A chip holding a pattern: program word i is 0x1000 + i, the ID words
// 0x0A00 + i, EEPROM byte i 0x40 + i, and `config_word` at 0x2007.
memory_image patterned(uint16_t config_word) {
  memory_image m;
  fill_blank(m);
  for (int i = 0; i < 8192; ++i) m.program_memory[i] = static_cast<uint16_t>(0x1000 + i);
  for (int i = 0; i < 4; ++i) m.config_memory[i] = static_cast<uint16_t>(0x0A00 + i);
  m.config_memory[7] = config_word;
  for (int i = 0; i < 256; ++i) m.data_memory[i] = static_cast<uint16_t>(0x40 + i);
  return m;
}

TEST(F87xaChip, BlocksOfEightLatchesCyclesAndChipErase) {
  struct Case {
    const char* name;
    uint16_t config_word;  // of the patterned chip
    void (*run)(Bench&);
    void (*check)(Bench&);
  };
  const Case cases[] = {
      {"a cycle with the counter at 003h writes 000h-007h, from latches kept "
       "across an entry",
       0x3FFF,
       [](Bench& b) {
         b.load_words({0, 1, 2, 3, 4, 5, 6, 7});
         b.link.enter_program_mode();
         b.increment(3);
         b.program_only();
       },
       [](Bench& b) {
         EXPECT_EQ(b.program(0, 9), (Words{0, 1, 2, 3, 4, 5, 6, 7, 0x1008}));
       }},
      {"a block loaded in part takes the other words from the latches' last "
       "loads, kept across a "
       "cycle",
       0x3FFF,
       [](Bench& b) {
         b.load_words({0x3FFF, 0x3FFF, 0x0A0A, 0x3FFF, 0x3FFF, 0x3FFF, 0x3FFF});
         b.load(CMD_LOAD_PROGRAM, 0x3FFF);
         b.erase_and_program();
         b.increment(4);
         b.load(CMD_LOAD_PROGRAM, 0x0B0B);
         b.program_only();
       },
       [](Bench& b) {
         // Program-only: old AND latch; word 10 from the latch block 0 took.
         EXPECT_EQ(b.program(0, 3), (Words{0x3FFF, 0x3FFF, 0x0A0A}));
         EXPECT_EQ(b.program(8, 8),
                   (Words{0x1008, 0x1009, 0x000A, 0x000B, 0x100C, 0x100D, 0x100E, 0x100F}));
       }},
      {"latches never loaded hold 0 from power-up", 0x3FFF,
       [](Bench& b) {
         b.increment(2);
         b.load(CMD_LOAD_PROGRAM, 0x3FFF);
         b.program_only();
       },
       [](Bench& b) {
         EXPECT_EQ(b.program(0, 4), (Words{0, 0, 0x1002, 0}));
       }},
      {"8 erases the block and programs it", 0x3FFF,
       [](Bench& b) {
         b.load_words({0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007});
         b.erase_and_program();
       },
       [](Bench& b) {
         EXPECT_EQ(b.program(8, 8),
                   (Words{0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007}));
       }},
      {"24 without End Programming writes nothing", 0x3FFF,
       [](Bench& b) {
         b.load_words(Words(8, 0));
         b.link.send_command(CMD_BEGIN_PROGRAMMING_ONLY);
         b.link.wait_ms(5);
         b.link.enter_program_mode();
       },
       [](Bench& b) { EXPECT_EQ(b.program(0, 1), Words{0x1000}); }},
      {"End Programming before the program time writes nothing", 0x3FFF,
       [](Bench& b) {
         b.load_words(Words(8, 0));
         b.program_only(1);
       },
       [](Bench& b) { EXPECT_EQ(b.program(0, 1), Words{0x1000}); }},
      {"another command before End Programming ends the cycle unfinished", 0x3FFF,
       [](Bench& b) {
         b.load_words(Words(8, 0));
         b.link.send_command(CMD_BEGIN_PROGRAMMING_ONLY);
         b.link.wait_ms(2);
         b.increment();
         b.link.send_command(CMD_END_PROGRAMMING);
       },
       [](Bench& b) { EXPECT_EQ(b.program(0, 1), Words{0x1000}); }},
      {"in configuration space a cycle writes one word, from the latch of its "
       "address",
       0x3FFF,
       [](Bench& b) {
         b.load(CMD_LOAD_CONFIGURATION, 0x0123);
         b.load_words({0x0123, 0x0456});
         b.increment(5);
         b.load(CMD_LOAD_PROGRAM, 0x3F72);
         b.erase_and_program();
       },
       [](Bench& b) {
         const memory_image m = b.chip.contents();
         EXPECT_EQ(m.config_memory[0], 0x0A00) << "the user IDs stay";
         EXPECT_EQ(m.config_memory[1], 0x0A01);
         EXPECT_EQ(m.config_memory[7], 0x3F72 | 0x1030) << "bits 12, 5 and 4 read 1";
       }},
      {"an EEPROM byte", 0x3FFF,
       [](Bench& b) {
         b.increment(3);
         b.load(CMD_LOAD_DATA, 0x5A);
         b.erase_and_program();
       },
       [](Bench& b) {
         const memory_image m = b.chip.contents();
         EXPECT_EQ(m.data_memory[3], 0x5A);
         EXPECT_EQ(m.data_memory[2], 0x42);
       }},
      {"protected program memory reads zeros and takes no cycle; the ID words "
       "stay readable",
       0x1EFF,
       [](Bench& b) {
         b.load_words(Words(8, 0));
         b.program_only();
       },
       [](Bench& b) {
         EXPECT_EQ(b.program(0, 1), Words{0x1000});
         b.link.enter_program_mode();
         EXPECT_EQ(b.read(CMD_READ_PROGRAM), 0);
         EXPECT_EQ(b.read(CMD_READ_DATA), 0);
         b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
         EXPECT_EQ(b.read(CMD_READ_PROGRAM), 0x0A00);
       }},
      {"Chip Erase from the configuration space: everything, protected or not", 0x0EFF,
       [](Bench& b) {
         b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
         b.link.send_command(CMD_CHIP_ERASE);
         b.link.wait_ms(15);
       },
       [](Bench& b) {
         const memory_image m = b.chip.contents();
         EXPECT_EQ(b.program(0x1FF8, 8), Words(8, 0x3FFF));
         EXPECT_EQ(m.data_memory[0xFF], 0xFF);
         EXPECT_EQ(m.config_memory[0], 0x3FFF);
         EXPECT_EQ(m.config_memory[6], 0x0E20) << "the device ID";
         EXPECT_EQ(m.config_memory[7], 0x3FFF);
       }},
      {"Chip Erase from program memory: unprotected program memory only", 0x3EFF,
       [](Bench& b) {
         b.link.send_command(CMD_CHIP_ERASE);
         b.link.wait_ms(15);
       },
       [](Bench& b) {
         const memory_image m = b.chip.contents();
         EXPECT_EQ(b.program(0, 1), Words{0x3FFF});
         EXPECT_EQ(m.data_memory[0], 0x40);
         EXPECT_EQ(m.config_memory[0], 0x0A00);
         EXPECT_EQ(m.config_memory[7], 0x3EFF);
       }},
      {"Chip Erase ended early (power lost) erases nothing", 0x3FFF,
       [](Bench& b) {
         b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
         b.link.send_command(CMD_CHIP_ERASE);
         b.link.wait_ms(14);
         b.link.set_lines(0x00);
       },
       [](Bench& b) { EXPECT_EQ(b.program(0, 1), Words{0x1000}); }},
      {"the 16x84's chip erase does nothing here", 0x3FFF,
       [](Bench& b) {
         b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
         b.increment(7);
         b.link.send_command(CMD_CHIP_ERASE_1);
         b.link.send_command(CMD_CHIP_ERASE_7);
         b.erase_and_program();
       },
       [](Bench& b) { EXPECT_EQ(b.program(0, 1), Words{0x1000}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.chip.load(patterned(c.config_word));
    c.run(b);
    c.check(b);
  }
}

}  // namespace
}  // namespace fernwick

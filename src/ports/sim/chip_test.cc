/*
 * Drives the simulated chip as a programmer would and compares its cells, its address counter and
 * its RB7 level with what each command sequence should leave. Most tests go through Bench, where
 * the link turns commands and words into line patterns, the port passes them to the wiring and the
 * wiring to the chip; tests of single edges call set_lines() on the chip themselves. The usual
 * order is to load an image, enter program mode, send commands and then take contents(), which
 * shows the cells even where protection makes reads give 0. Table tests build a new chip for each
 * case, so no latch, counter or running cycle carries over.
 */
#include "ports/sim/chip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/link.h"
#include "support/chip_wiring.h"
#include "support/fake_port.h"

namespace fernwick {
namespace {

// Both units are in nanoseconds, as call_ns and advance_ns() take them.
constexpr uint64_t US = 1000;
constexpr uint64_t MS = 1000000;

// A chip in the socket and the real link driving it.
struct Bench {
  explicit Bench(const ChipConfig& config = {})
      : chip(config), wiring(chip), port({.call_ns = US}), link(port) {
    // The wiring is attached before the first pattern is written; otherwise the chip would miss
    // the insertion pattern and start from lines it never saw.
    port.wiring = &wiring;
    port.set_lines(INSERTION_PATTERN);
  }
  void enter() { link.enter_program_mode(); }
  void increment(int times = 1) {
    for (int i = 0; i < times; ++i) link.send_command(CMD_INCREMENT_ADDRESS);
  }
  // Leaves the value in the chip's latch: no cell changes until a programming command follows. The
  // command also decides where the value goes, and the configuration load moves the counter to
  // 0x2000 as well.
  void load(uint16_t command, uint16_t value) {
    link.send_command(command);
    link.send_data(value);
  }
  // The default wait of 15 ms outlasts the chip's default cycle of 8 ms. With a wait of 0 it
  // returns while the cycle is still running, which lets a test cut into it.
  void program(unsigned wait = 15) {
    link.send_command(CMD_BEGIN_PROGRAMMING);
    if (wait) link.wait_ms(wait);
  }
  uint16_t read(uint16_t command = CMD_READ_PROGRAM) {
    link.send_command(command);
    return link.read_data();
  }
  // The tool's whole-chip erase: 0x2007, then 1, 7, 8.
  void chip_erase() {
    // The load moves the counter to 0x2000 and seven increments bring it to 0x2007, where the
    // sequence counts. The loaded 0x3FFF matters too: a chip that does not accept the sequence
    // takes the closing 8 as plain programming of that value, which clears nothing.
    load(CMD_LOAD_CONFIGURATION, 0x3FFF);
    increment(7);
    link.send_command(CMD_CHIP_ERASE_1);
    link.send_command(CMD_CHIP_ERASE_7);
    program();
  }

  // The order of these members matters: the wiring is built on the chip and the link on the port,
  // so each must be constructed after, and destroyed before, the one it uses.
  Chip chip;
  testing::ChipWiring wiring;
  testing::FakePort port;
  Link link;
};

// EEPROM cells hold eight bits, so an erased one is 0xFF in the image, not the 0x3FFF of a program
// word.
memory_image blank_image() {
  memory_image m;
  fill_blank(m);
  for (auto& d : m.data_memory) d = 0xFF;
  return m;
}

// A chip holding a recognisable pattern; `config_word` decides protection.
memory_image patterned(uint16_t config_word) {
  // Each area counts up from a base of its own, so a value tells both where it came from and its
  // index: 0x1005 is program word 5, 0x0A03 is configuration word 3 and 0x49 is EEPROM byte 9. A
  // read from the wrong area or address cannot pass for the right one.
  memory_image m;
  for (int i = 0; i < MAP_16X84.program.words; ++i)
    m.program_memory[i] = static_cast<uint16_t>(0x1000 + i);
  for (int i = 0; i < MAP_16X84.config.words; ++i)
    m.config_memory[i] = static_cast<uint16_t>(0x0A00 + i);
  // Set after the loop, which has just put a pattern value in this word too.
  m.config_memory[CONFIG_WORD_INDEX] = config_word;
  for (int i = 0; i < MAP_16X84.data.words; ++i) m.data_memory[i] = static_cast<uint16_t>(0x40 + i);
  return m;
}

// In these patterns 0x10 is power, 0x08 holds MCLR low, 0x01 and 0x02 raise RB7 and RB6, and 0x04
// releases RB7. The levels count at the moment MCLR rises, as from 0x18 to 0x10: RB7 raised one
// pattern later does not end the mode, while losing MCLR or VDD does.
TEST(ChipModeEntry, OnlyWhenMclrRisesWithClockAndDataLow) {
  struct Case {
    const char* name;
    std::vector<uint8_t> patterns;
    bool in_mode;
  } cases[] = {
      {"specified pulse", {0x08, 0x18, 0x10}, true},
      {"VDD and VPP together", {0x00, 0x10}, true},
      {"RB7 high", {0x08, 0x18, 0x11}, false},
      {"RB6 high", {0x08, 0x18, 0x12}, false},
      {"RB7 released to the pull-up", {0x08, 0x18, 0x14}, false},
      {"RB7 raised after entry", {0x08, 0x18, 0x10, 0x11}, true},
      {"MCLR pulled low again", {0x08, 0x18, 0x10, 0x18}, false},
      {"VDD dropped", {0x08, 0x18, 0x10, 0x00}, false},
      {"VDD without VPP", {0x08, 0x18}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Chip chip({});
    for (uint8_t p : c.patterns) chip.set_lines(p);
    EXPECT_EQ(chip.in_program_mode(), c.in_mode);
  }
}

// On a programmer with a VPP line, LINE_VPP puts VPP on MCLR and LINE_POWER
// is VDD alone. A 16F628A set to its internal oscillator with MCLR off runs
// once VDD stands without VPP; VPP before VDD, or both at once, enter.
TEST(ChipModeEntry, WithAVppLineTheOrderOfVppAndVddCounts) {
  // Here 0x20 is the VPP line, and the reset bit 0x08 overrides it, so 0x38 gives no entry. VDD
  // first is harmful just when the chip can start running on it: the same patterns 0x08, 0x18,
  // 0x30 fail with `runs` set and enter without it, because a chip still held in reset has
  // executed nothing.
  struct Case {
    const char* name;
    bool vpp_line;
    bool runs;
    std::vector<uint8_t> patterns;
    bool in_mode;
  } cases[] = {
      {"VPP first", true, true, {0x08, 0x20, 0x30}, true},
      {"both at once", true, true, {0x08, 0x30}, true},
      {"VDD first", true, true, {0x08, 0x18, 0x30}, false},
      {"VDD first, MCLR not held", true, true, {0x08, 0x10, 0x30}, false},
      {"VDD first, not running", true, false, {0x08, 0x18, 0x30}, true},
      {"power alone is VDD alone", true, false, {0x08, 0x18, 0x10}, false},
      {"VPP held off by reset", true, false, {0x08, 0x28, 0x38}, false},
      {"VPP off again", true, false, {0x08, 0x20, 0x30, 0x10}, false},
      {"VPP on, VDD off", true, false, {0x08, 0x20}, false},
      {"no VPP line: the bit is not wired", false, false, {0x08, 0x28, 0x38}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Chip chip({.row = chip_by_name("16F628A"), .vpp_line = c.vpp_line});
    // For a case that runs, the word becomes 0x3FFF & ~0x0022 = 0x3FDD: bit 1 clear turns the
    // oscillator selection into 10x, and bit 5 is MCLRE.
    memory_image m = blank_image();
    // FOSC2:0 = 10x (internal oscillator), MCLRE clear.
    if (c.runs) m.config_memory[CONFIG_WORD_INDEX] = 0x3FFF & ~0x0022;
    // The configuration has to be in the chip before the first pattern, since it decides what the
    // chip does as soon as VDD stands.
    chip.load(m);
    for (uint8_t p : c.patterns) chip.set_lines(p);
    EXPECT_EQ(chip.in_program_mode(), c.in_mode);
  }
}

TEST(ChipModeEntry, OutsideTheModeTheChipIgnoresItsPins) {
  Bench b;
  b.chip.load(patterned(0x3FFF));
  // Entered with RB7 high: the chip runs, never drives RB7, reads float high.
  b.port.set_lines(0x18);
  b.port.set_lines(0x11);
  EXPECT_EQ(b.read(), 0x3FFF);
  // A chip that listened would now program word 0 to 0; the cell keeping 0x1000 shows that both
  // the load and the cycle went unheard.
  b.load(CMD_LOAD_PROGRAM, 0);
  b.program();
  EXPECT_EQ(b.chip.contents().program_memory[0], 0x1000);
  // Re-entered properly, it answers.
  b.enter();
  EXPECT_EQ(b.read(), 0x1000);
}

TEST(ChipModeEntry, ReentryStartsAtAddressZero) {
  Bench b;
  b.chip.load(patterned(0x3FFF));
  b.enter();
  b.increment(5);
  EXPECT_EQ(b.read(), 0x1005);
  // The second entry starts from the configuration space, which increments alone cannot leave, as
  // they wrap back to 0x2000. Entering program mode again is the way back to program memory.
  b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
  EXPECT_EQ(b.chip.address(), 0x2000);
  b.enter();
  EXPECT_EQ(b.chip.address(), 0);
  EXPECT_EQ(b.read(), 0x1000);
}

// Clocks the frame by hand to see RB7 after every single edge, which the link's read_data() would
// hide. A frame has 16 clocks: the first finds the line floating high, clocks 2 to 15 carry bits 0
// to 13, and the last carries a 0, after which the chip lets go of the line.
TEST(ChipFrames, ReadFrameDrivesBitsFromTheSecondRisingEdge) {
  Chip chip({});
  memory_image m = blank_image();
  m.program_memory[0] = 0x2AC5;
  chip.load(m);
  for (uint8_t p : {0x08, 0x18, 0x10}) chip.set_lines(p);
  const unsigned read_program = CMD_READ_PROGRAM;
  // The six command bits go lowest first, and each stands on RB7 through both the rising and the
  // falling edge of its clock.
  for (int k = 0; k < 6; ++k) {
    const uint8_t bit = (read_program >> k) & 1;
    chip.set_lines(0x12 | bit);
    chip.set_lines(0x10 | bit);
  }
  // The status bit is the inverse of the line: a clear STATUS_ACK means that RB7 is high.
  auto level = [&] { return (chip.read_status() & STATUS_ACK) == 0 ? 1 : 0; };
  for (int k = 1; k <= 16; ++k) {
    SCOPED_TRACE(k);
    // Bit 0x04 releases RB7 to its pull-up so that the chip can drive it; 0x02 is the clock.
    chip.set_lines(0x16);
    // For 0x2AC5, whose low bits are 0101, clock 2 gives bit 0 = 1, clock 3 gives bit 1 = 0 and
    // clock 4 gives bit 2 = 1; clock 15 gives bit 13 = 1.
    const int expected = k == 1 ? 1 : k == 16 ? 0 : (0x2AC5 >> (k - 2)) & 1;
    EXPECT_EQ(level(), expected) << "after rising edge";
    chip.set_lines(0x14);
    EXPECT_EQ(level(), k == 16 ? 1 : expected) << "after falling edge";
  }
}

TEST(ChipFrames, LinkReadsAndWritesEveryArea) {
  Bench b;
  b.enter();
  // Load frames carry the value in bits 1..14; bits 14 and 15 never reach a cell.
  b.load(CMD_LOAD_PROGRAM, 0xC123);
  b.program();
  EXPECT_EQ(b.read(), 0x0123);
  b.increment();
  b.load(CMD_LOAD_DATA, 0x00A5);
  b.program();
  EXPECT_EQ(b.read(CMD_READ_DATA), 0x3FA5) << "data reads carry ones in bits 8-13";
  // From here the same program load and read commands reach the configuration area: the counter,
  // now at 0x2002 after two increments, chooses the cell, not the command.
  b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
  b.increment(2);
  b.load(CMD_LOAD_PROGRAM, 0x0777);
  b.program();
  EXPECT_EQ(b.read(), 0x0777);

  const memory_image m = b.chip.contents();
  EXPECT_EQ(m.program_memory[0], 0x0123);
  EXPECT_EQ(m.program_memory[1], 0x3FFF);
  EXPECT_EQ(m.data_memory[1], 0xA5);
  EXPECT_EQ(m.data_memory[0], 0xFF);
  EXPECT_EQ(m.config_memory[2], 0x0777);
}

// `run` sends the commands and `check` gets the cells as they stood right after them, along with
// the bench for cases that must read over the wire. The lambdas capture nothing, so they convert
// to plain function pointers. All start from the pattern with protection off.
TEST(ChipCommands, EffectOfEachCommand) {
  struct Case {
    const char* name;
    void (*run)(Bench&);
    void (*check)(const memory_image&, Bench&);
  } cases[] = {
      {"begin programming replaces the cell",
       [](Bench& b) {
         // Word 0 holds 0x1000, which shares no bit with 0x0F0F: had the cycle merely cleared
         // bits, the result would be 0. Reading back 0x0F0F needs the erase that command 8 does
         // first.
         b.load(CMD_LOAD_PROGRAM, 0x0F0F);
         b.program();
       },
       [](const memory_image& m, Bench&) { EXPECT_EQ(m.program_memory[0], 0x0F0F); }},
      {"programming only ANDs into the cell",
       [](Bench& b) {
         // Word 15 holds 0x100F, which has bits both inside and outside 0x00F3. The AND gives
         // 0x0003, while a cycle that erased first would leave 0x00F3.
         b.increment(15);
         b.load(CMD_LOAD_PROGRAM, 0x00F3);
         b.link.send_command(24);
         b.link.wait_ms(15);
       },
       [](const memory_image& m, Bench&) { EXPECT_EQ(m.program_memory[15], 0x100F & 0x00F3); }},
      {"data load since the last program load selects EEPROM",
       [](Bench& b) {
         // Both latches are loaded, and the later load picks the area that the cycle writes. The
         // next case swaps the two loads and expects the opposite.
         b.load(CMD_LOAD_PROGRAM, 0x0123);
         b.load(CMD_LOAD_DATA, 0x5A);
         b.program();
       },
       [](const memory_image& m, Bench&) {
         EXPECT_EQ(m.data_memory[0], 0x5A);
         EXPECT_EQ(m.program_memory[0], 0x1000);
       }},
      {"program load after a data load selects program memory",
       [](Bench& b) {
         b.load(CMD_LOAD_DATA, 0x5A);
         b.load(CMD_LOAD_PROGRAM, 0x0123);
         b.program();
       },
       [](const memory_image& m, Bench&) {
         EXPECT_EQ(m.data_memory[0], 0x40);
         EXPECT_EQ(m.program_memory[0], 0x0123);
       }},
      {"bulk erase of program memory",
       [](Bench& b) {
         // The load selects the area to erase; without one, command 9 does nothing, as a later
         // case shows. The first and last words are checked to see that the whole array went, and
         // an EEPROM byte to see that it was spared.
         b.load(CMD_LOAD_PROGRAM, 0x3FFF);
         b.link.send_command(9);
         b.link.wait_ms(15);
       },
       [](const memory_image& m, Bench&) {
         EXPECT_EQ(m.program_memory[0], 0x3FFF);
         EXPECT_EQ(m.program_memory[1023], 0x3FFF);
         EXPECT_EQ(m.data_memory[0], 0x40);
       }},
      {"bulk erase of data memory",
       [](Bench& b) {
         b.load(CMD_LOAD_DATA, 0xFF);
         b.link.send_command(11);
         b.link.wait_ms(15);
       },
       [](const memory_image& m, Bench&) {
         EXPECT_EQ(m.data_memory[63], 0xFF);
         EXPECT_EQ(m.program_memory[0], 0x1000);
       }},
      {"bulk erase without a load does nothing",
       [](Bench& b) {
         b.link.send_command(9);
         b.link.send_command(11);
         b.link.wait_ms(15);
       },
       [](const memory_image& m, Bench&) {
         EXPECT_EQ(m.program_memory[0], 0x1000);
         EXPECT_EQ(m.data_memory[0], 0x40);
       }},
      {"unknown commands are ignored and take no frame",
       [](Bench& b) {
         // If any of these codes expected a data frame, the increment after it would be swallowed
         // as data and the read would give 0x1000 instead of 0x1001.
         for (uint16_t code : {10, 12, 31, 63}) b.link.send_command(code);
         b.increment();
       },
       [](const memory_image&, Bench& b) { EXPECT_EQ(b.read(), 0x1001); }},
      {"load configuration jumps to 0x2000 from anywhere",
       [](Bench& b) {
         b.increment(100);
         b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
         b.increment(3);
       },
       [](const memory_image&, Bench& b) { EXPECT_EQ(b.read(), 0x0A03); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.chip.load(patterned(0x3FFF));
    b.enter();
    c.run(b);
    // The cells are copied before `check` runs, so reads it makes through the bench do not affect
    // them.
    c.check(b.chip.contents(), b);
  }
}

TEST(ChipAddress, WrapsAndAliases) {
  Bench b;
  memory_image m = patterned(0x3FFF);
  b.chip.load(m);
  b.enter();
  // The counter is wider than the memory and keeps the full 1024; only the decoding drops the
  // upper bits, giving program word 0 and, from 1024 & 0x3F, EEPROM byte 0.
  b.increment(1024);
  EXPECT_EQ(b.chip.address(), 1024);
  EXPECT_EQ(b.read(), 0x1000) << "program memory aliases modulo 0x400";
  EXPECT_EQ(b.read(CMD_READ_DATA), 0x3F40) << "data decodes the low 6 bits";
  // The address is now 1091, and 1091 & 0x3F = 3, hence EEPROM byte 3 with 0x43 in it. The next
  // step adds the 7101 increments that complete 0x2000 and bring the counter back to 0.
  b.increment(64 + 3);
  EXPECT_EQ(b.read(CMD_READ_DATA), 0x3F43);
  b.increment(0x2000 - 1024 - 67);
  EXPECT_EQ(b.chip.address(), 0) << "program space wraps at 0x1FFF";

  b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
  b.increment(8);
  EXPECT_EQ(b.read(), 0x3FFF) << "0x2008 is not implemented";
  b.increment(0x2000 - 8);
  EXPECT_EQ(b.chip.address(), 0x2000) << "configuration space wraps to 0x2000";
  EXPECT_EQ(b.read(), 0x0A00);
}

// A busy chip ignores its pins. With a cycle of 8 ms, a wait of 8 is just enough, while after 7
// the next frames still arrive within the last millisecond and are lost.
TEST(ChipCycles, WaitShorterThanTheCycleLosesTheNextFrames) {
  struct Case {
    unsigned tprog;
    unsigned wait;
    bool second_word_lands;
  } cases[] = {{8, 15, true}, {8, 8, true}, {8, 7, false}, {8, 0, false}, {4, 5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tprog " << c.tprog << " wait " << c.wait);
    ChipConfig config;
    config.tprog_ms = c.tprog;
    Bench b(config);
    b.enter();
    for (uint16_t word : {0x0111, 0x0222}) {
      b.load(CMD_LOAD_PROGRAM, word);
      b.program(c.wait);
      b.increment();
    }
    // With short waits a cycle may still be running here, and its cell changes when it ends, so
    // the contents are taken after it.
    b.link.wait_ms(15);
    const memory_image m = b.chip.contents();
    if (c.second_word_lands) {
      EXPECT_EQ(m.program_memory[0], 0x0111);
      EXPECT_EQ(m.program_memory[1], 0x0222);
    } else {
      // Load, Begin Programming and Increment of the second word fell into the
      // first cycle: only the first word is written.
      EXPECT_EQ(m.program_memory[0], 0x0111);
      EXPECT_EQ(m.program_memory[1], 0x3FFF);
    }
  }
}

TEST(ChipCycles, DecodingResumesMidFrameWhenTheCycleEnds) {
  Chip chip({});
  for (uint8_t p : {0x08, 0x18, 0x10}) chip.set_lines(p);
  // Clocks any number of bits, lowest first, so that a test can stop in the middle of a command,
  // which the link cannot do. set_lines() takes no time on the chip here: time moves by
  // advance_ns() alone.
  auto clock_bits = [&](unsigned bits, int count) {
    for (int k = 0; k < count; ++k) {
      const uint8_t b = (bits >> k) & 1;
      chip.set_lines(0x12 | b);
      chip.set_lines(0x10 | b);
    }
  };
  clock_bits(CMD_BEGIN_PROGRAMMING, 6);
  ASSERT_TRUE(chip.busy());
  // The first clock of command 12 (bits 0,0,1,1,0,0) falls into the cycle; the
  // chip then sees bits 0,1,1,0,0 and the first bit of the next command, 0:
  // Increment Address.
  chip.advance_ns(8 * MS - 10 * US);
  // This clock falls 10 us before the end of the 8 ms cycle and is ignored; the 20 us that follow
  // carry the chip past the end.
  clock_bits(12, 1);
  chip.advance_ns(20 * US);
  ASSERT_FALSE(chip.busy());
  clock_bits(12 >> 1, 5);
  // The lowest bit of 62 is 0, the sixth bit the chip was waiting for: it has collected
  // 0,1,1,0,0,0, which is 6.
  clock_bits(62, 1);
  EXPECT_EQ(chip.address(), 1);
}

// The cell changes when the cycle ends, not bit by bit during it, so an aborted cycle leaves the
// old 0x1000 whole. The kept lines serve as the control case, in which the new word does land.
TEST(ChipCycles, PowerLossOrResetAbortsARunningCycle) {
  struct Case {
    const char* name;
    uint8_t pattern;  // written right after Begin Programming
    uint16_t expected;
  } cases[] = {
      {"VDD dropped", 0x00, 0x1000},
      {"MCLR pulled low", 0x18, 0x1000},
      {"lines kept", 0x10, 0x0321},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.chip.load(patterned(0x3FFF));
    b.enter();
    b.load(CMD_LOAD_PROGRAM, 0x0321);
    b.program(0);
    b.port.set_lines(c.pattern);
    EXPECT_EQ(b.chip.contents().program_memory[0], 0x1000) << "not before the cycle ends";
    b.link.wait_ms(20);
    EXPECT_EQ(b.chip.contents().program_memory[0], c.expected);
  }
}

// Bit 4 clear protects program memory and bit 7 clear protects the EEPROM, each without affecting
// the other: 0x3FEF clears the first, 0x3F7F the second and 0x3F6F both. Reads then give 0 while
// contents() still shows the old cells.
TEST(ChipProtection, ProtectedAreasReadZerosAndIgnoreCycles) {
  struct Case {
    const char* name;
    uint16_t config_word;
    bool program_protected;
    bool data_protected;
  } cases[] = {
      {"unprotected", 0x3FFF, false, false},
      {"program memory", 0x3FEF, true, false},
      {"data memory", 0x3F7F, false, true},
      {"both", 0x3F6F, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.chip.load(patterned(c.config_word));
    b.enter();
    EXPECT_EQ(b.read(), c.program_protected ? 0 : 0x1000);
    EXPECT_EQ(b.read(CMD_READ_DATA), c.data_protected ? 0 : 0x3F40);
    b.load(CMD_LOAD_PROGRAM, 0x0555);
    b.program();
    b.load(CMD_LOAD_DATA, 0x55);
    b.program();
    const memory_image m = b.chip.contents();
    EXPECT_EQ(m.program_memory[0], c.program_protected ? 0x1000 : 0x0555);
    EXPECT_EQ(m.data_memory[0], c.data_protected ? 0x40 : 0x55);

    // The configuration area stays readable and writable, but the
    // protection bits only ever go from 1 to 0.
    b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
    EXPECT_EQ(b.read(), 0x0A00);
    b.increment(7);
    // 0x3FFE has ones in both protection bits, so it tries to lift them. They stay 0 while bit 0
    // is cleared: 0x3FEF ends as 0x3FEF & 0x3FFE = 0x3FEE.
    b.load(CMD_LOAD_PROGRAM, 0x3FFE);
    b.program();
    EXPECT_EQ(b.read(), c.config_word & 0x3FFE);
  }
}

TEST(ChipProtection, ConfigurationWordCanClearProtectionBits) {
  Bench b;
  b.enter();
  b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
  b.increment(7);
  b.load(CMD_LOAD_PROGRAM, 0x3F6F);
  b.program();
  // Entering again returns the counter to 0; without it the read would give the configuration
  // word. The program memory is blank, so reading 0 and not 0x3FFF can only come from the
  // protection.
  b.enter();
  EXPECT_EQ(b.read(), 0);
  EXPECT_EQ(b.read(CMD_READ_DATA), 0);
  EXPECT_EQ(b.chip.contents().config_memory[7], 0x3F6F);
}

// The chip starts protected, so a true erase has to lift the protection as well as blank the
// cells. Command 6 is Increment Address: in one case it breaks the sequence between 7 and 8, in
// another it moves from 0x2006 to 0x2007 after the 1, which then does not count.
TEST(ChipErase, OnlyAt0x2007AndOnlyAsOneSevenEight) {
  struct Case {
    const char* name;
    int increments;  // from 0x2000
    std::vector<uint16_t> commands;
    bool erased;
  } cases[] = {
      {"1 7 8 at 0x2007", 7, {1, 7, 8}, true},
      {"repeated 1 7 before 8", 7, {1, 7, 1, 7, 8}, true},
      {"7 1 8", 7, {7, 1, 8}, false},
      {"1 8", 7, {1, 8}, false},
      {"7 8", 7, {7, 8}, false},
      {"1 7 6 8", 7, {1, 7, 6, 8}, false},
      {"1 7 8 at 0x2006", 6, {1, 7, 8}, false},
      {"1 at 0x2006, 7 8 at 0x2007", 6, {1, 6, 7, 8}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.chip.load(patterned(0x3F6F));
    b.enter();
    b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
    b.increment(c.increments);
    for (uint16_t code : c.commands) b.link.send_command(code);
    b.link.wait_ms(15);
    const memory_image m = b.chip.contents();
    if (c.erased) {
      EXPECT_EQ(m.program_memory[5], 0x3FFF);
      EXPECT_EQ(m.config_memory[2], 0x3FFF);
      EXPECT_EQ(m.config_memory[7], 0x3FFF);
      EXPECT_EQ(m.data_memory[9], 0xFF);
    } else {
      // 8 programmed the latch (0x3FFF) as usual: the protection stays.
      EXPECT_EQ(m.program_memory[5], 0x1005);
      EXPECT_EQ(m.data_memory[9], 0x49);
      // Mask 0x90 covers the two protection bits, 4 and 7.
      EXPECT_EQ(m.config_memory[7] & 0x90, 0);
    }
  }
}

TEST(ChipErase, ToolSequenceLiftsProtectionAndSparesIdAndBadCells) {
  ChipConfig config;
  config.has_device_id = true;
  config.device_id = 0x0563;
  // Bad cells are given by chip address, with the EEPROM from 0x2100: these are program word 5,
  // configuration word 1 and EEPROM byte 3. Their neighbours are checked below to show that the
  // erase did run.
  config.bad = {0x0005, 0x2001, 0x2103};
  Bench b(config);
  b.chip.load(patterned(0x3F6F));
  b.enter();
  b.chip_erase();
  // The tool's trailing 1 and 7 do nothing.
  b.link.send_command(CMD_CHIP_ERASE_1);
  b.link.send_command(CMD_CHIP_ERASE_7);
  const memory_image m = b.chip.contents();
  EXPECT_EQ(m.program_memory[4], 0x3FFF);
  EXPECT_EQ(m.program_memory[5], 0x1005);
  EXPECT_EQ(m.config_memory[0], 0x3FFF);
  EXPECT_EQ(m.config_memory[1], 0x0A01);
  // The loaded pattern had 0x0A06 here: the device ID holds against the load of an image as well
  // as against the erase.
  EXPECT_EQ(m.config_memory[6], 0x0563);
  EXPECT_EQ(m.config_memory[7], 0x3FFF);
  EXPECT_EQ(m.data_memory[3], 0x43);
  EXPECT_EQ(m.data_memory[4], 0xFF);
  b.enter();
  // Word 4 is a healthy, erased cell: it would read 0 if the protection still stood.
  b.increment(4);
  EXPECT_EQ(b.read(), 0x3FFF) << "program memory readable again";
}

TEST(ChipCells, BadCellsAndDeviceIdNeverChange) {
  ChipConfig config;
  config.has_device_id = true;
  config.device_id = 0x0560;
  config.bad = {0x0001, 0x2003, 0x2100};
  Bench b(config);
  b.enter();
  for (int i = 0; i < 2; ++i) {
    b.load(CMD_LOAD_PROGRAM, 0x0100);
    b.program();
    b.increment();
  }
  // Returns the counter to 0 so that the EEPROM load aims at byte 0, the bad cell at 0x2100.
  b.enter();
  b.load(CMD_LOAD_DATA, 0x12);
  b.program();
  b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
  // The loop below writes 0x2003 to 0x2006: it starts on a bad cell, passes two healthy ones and
  // ends on the device ID, which must ignore the cycle just as the bad cell does.
  b.increment(3);
  for (int i = 3; i <= 6; ++i) {
    b.load(CMD_LOAD_PROGRAM, 0x0200);
    b.program();
    b.increment();
  }
  const memory_image m = b.chip.contents();
  EXPECT_EQ(m.program_memory[0], 0x0100);
  EXPECT_EQ(m.program_memory[1], 0x3FFF);
  EXPECT_EQ(m.data_memory[0], 0xFF);
  EXPECT_EQ(m.config_memory[3], 0x3FFF);
  EXPECT_EQ(m.config_memory[4], 0x0200);
  EXPECT_EQ(m.config_memory[6], 0x0560);
  b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
  b.increment(6);
  EXPECT_EQ(b.read(), 0x0560);
}

// With no chip in the socket nothing pulls the sampled line down, so every bit reads 1 and a word
// reads 0x3FFF, like a blank cell. was_powered() stays false even though the bench has put power
// on the socket.
TEST(ChipAbsent, EverySampleReadsOneAndNothingChanges) {
  ChipConfig config;
  config.absent = true;
  Bench b(config);
  b.enter();
  b.load(CMD_LOAD_PROGRAM, 0);
  b.program();
  EXPECT_EQ(b.read(), 0x3FFF);
  EXPECT_EQ(b.read(CMD_READ_DATA), 0x3FFF);
  b.port.set_lines(0x10);
  EXPECT_EQ(b.port.read_status() & STATUS_ACK, 0) << "nAck floats high even when RB7 is driven low";
  EXPECT_EQ(b.chip.contents().program_memory[0], 0x3FFF);
  EXPECT_FALSE(b.chip.was_powered());
}

// The 16F818/819 and 16F87/88 -----------------------------------------------

// A 16F88 whose group 0 (words 0-3), EEPROM and 0x2008 are blank, words 8-15
// hold 0x1008-0x100F, the user IDs 0x0A00-0x0A03, 0x2007 `config_word`.
memory_image held_16f88(uint16_t config_word) {
  memory_image m = blank_image();
  // Words 8 to 15 are two whole groups of four, so a test can program one group in one way and the
  // other in another.
  for (int i = 8; i < 16; ++i) m.program_memory[i] = static_cast<uint16_t>(0x1000 + i);
  for (int i = 0; i < 4; ++i) m.config_memory[i] = static_cast<uint16_t>(0x0A00 + i);
  m.config_memory[CONFIG_WORD_INDEX] = config_word;
  return m;
}

// Loads `values` from where the counter stands, Increment Address after each
// but the last.
void load_words(Bench& b, std::vector<uint16_t> values) {
  // There is no increment after the last word, because the cycle has to begin with the counter on
  // the last word of the group; one step further and the group would not be written.
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 0) b.increment();
    b.load(CMD_LOAD_PROGRAM, values[i]);
  }
}
// On this chip a cycle begun by 24 does not end by itself: its result lands when End Programming
// comes after enough time. A wait of 0 sends the end too early.
void program_until_end(Bench& b, unsigned wait = 2) {
  b.link.send_command(CMD_BEGIN_PROGRAMMING_ONLY);
  if (wait) b.link.wait_ms(wait);
  b.link.send_command(CMD_END_PROGRAMMING);
}

using Words = std::vector<uint16_t>;

Words program_words(const memory_image& m, int first, int n) {
  return Words(m.program_memory + first, m.program_memory + first + n);
}

// The 16F88 writes program memory in groups of four words through latches, unlike the single words
// of the 16x84. The cases cover what fills and empties the latches, what completes a cycle, and
// how far each erase reaches.
TEST(ChipLatches, The16F88sGroupsCyclesAndChipErase) {
  struct Case {
    const char* name;
    uint16_t config_word;
    void (*run)(Bench&);
    void (*check)(const memory_image&, Bench&);
  };
  const Case cases[] = {
      {"a group loaded without a cycle is not written", 0x3FFF,
       [](Bench& b) {
         load_words(b, {1, 2, 3, 4});
         b.enter();
       },
       [](const memory_image& m, Bench&) { EXPECT_EQ(m.program_memory[0], 0x3FFF); }},
      {"24 and 23 on the group's last word write the whole group", 0x3FFF,
       [](Bench& b) {
         // The fifth word is checked too, to show that the write stops at the edge of the group.
         load_words(b, {0x0101, 0x0202, 0x0303, 0x0404});
         program_until_end(b);
       },
       [](const memory_image& m, Bench&) {
         EXPECT_EQ(program_words(m, 0, 5), (Words{0x0101, 0x0202, 0x0303, 0x0404, 0x3FFF}));
       }},
      {"latches not loaded stay blank", 0x3FFF,
       [](Bench& b) {
         b.increment();
         b.load(CMD_LOAD_PROGRAM, 0x0202);
         b.increment(2);
         b.load(CMD_LOAD_PROGRAM, 0x0404);
         program_until_end(b);
       },
       [](const memory_image& m, Bench&) {
         EXPECT_EQ(program_words(m, 0, 4), (Words{0x3FFF, 0x0202, 0x3FFF, 0x0404}));
       }},
      {"a cycle begun on another word writes nothing, and empties the latches", 0x3FFF,
       [](Bench& b) {
         // Three loads leave the counter on word 2, so the first cycle writes nothing. The second
         // begins on word 3 and writes 0x0404 alone: had the latches kept their values, words 0 to
         // 2 would appear now.
         load_words(b, {0x0101, 0x0202, 0x0303});
         program_until_end(b);
         b.increment();
         b.load(CMD_LOAD_PROGRAM, 0x0404);
         program_until_end(b);
       },
       [](const memory_image& m, Bench&) {
         EXPECT_EQ(program_words(m, 0, 4), (Words{0x3FFF, 0x3FFF, 0x3FFF, 0x0404}));
       }},
      {"24 without End Programming writes nothing", 0x3FFF,
       [](Bench& b) {
         load_words(b, {1, 2, 3, 4});
         b.link.send_command(CMD_BEGIN_PROGRAMMING_ONLY);
         b.link.wait_ms(5);
         b.enter();
       },
       [](const memory_image& m, Bench&) { EXPECT_EQ(m.program_memory[3], 0x3FFF); }},
      {"End Programming before the cycle's time writes nothing", 0x3FFF,
       [](Bench& b) {
         load_words(b, {1, 2, 3, 4});
         program_until_end(b, 0);
       },
       [](const memory_image& m, Bench&) { EXPECT_EQ(m.program_memory[3], 0x3FFF); }},
      {"another command before End Programming ends the cycle unfinished", 0x3FFF,
       [](Bench& b) {
         // The 2 ms would have been enough, but the increment ends the cycle first, and the End
         // Programming after it finds none to complete.
         load_words(b, {1, 2, 3, 4});
         b.link.send_command(CMD_BEGIN_PROGRAMMING_ONLY);
         b.link.wait_ms(2);
         b.increment();
         b.link.send_command(CMD_END_PROGRAMMING);
       },
       [](const memory_image& m, Bench&) { EXPECT_EQ(m.program_memory[3], 0x3FFF); }},
      {"24 only clears bits; 8 erases and programs by itself", 0x3FFF,
       [](Bench& b) {
         // The first group shows the AND: 0x1008 & 0x00FF = 0x0008. The second holds 0x100C to
         // 0x100F and comes out as 0x2000 to 0x2003, which clearing bits could not give, and
         // command 8 needs no End Programming.
         b.increment(8);
         load_words(b, {0x00FF, 0x00FF, 0x00FF, 0x00FF});
         program_until_end(b);
         b.increment();
         load_words(b, {0x2000, 0x2001, 0x2002, 0x2003});
         b.link.send_command(CMD_BEGIN_PROGRAMMING);
         b.link.wait_ms(2);
       },
       [](const memory_image& m, Bench&) {
         EXPECT_EQ(program_words(m, 8, 8),
                   (Words{0x0008, 0x0009, 0x000A, 0x000B, 0x2000, 0x2001, 0x2002, 0x2003}));
       }},
      {"an EEPROM byte, ended by End Programming", 0x3FFF,
       [](Bench& b) {
         b.increment(3);
         b.load(CMD_LOAD_DATA, 0x5A);
         program_until_end(b);
       },
       [](const memory_image& m, Bench&) {
         EXPECT_EQ(m.data_memory[3], 0x5A);
         EXPECT_EQ(m.data_memory[0], 0xFF);
       }},
      {"configuration words one at a time; of 0x2008 only IESO and FCMEN", 0x3FFF,
       [](Bench& b) {
         b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
         b.increment(7);
         b.load(CMD_LOAD_PROGRAM, 0x3F10);
         program_until_end(b);
         b.increment();
         // Loading all zeros shows which bits of 0x2008 exist as cells: bits 0 and 1 go to 0 and
         // the rest keep reading 1, hence 0x3FFC.
         b.load(CMD_LOAD_PROGRAM, 0x0000);
         program_until_end(b);
       },
       [](const memory_image& m, Bench& b) {
         EXPECT_EQ(m.config_memory[7], 0x3F10);
         EXPECT_EQ(m.config_memory[8], 0x3FFC);
         EXPECT_EQ(b.read(), 0x3FFC);
       }},
      {"Chip Erase from the configuration space: everything, protected or not", 0x1EFF,
       [](Bench& b) {
         // The counter must be in the configuration space for the erase to take the user IDs too;
         // the next case sends the same command from program memory and they survive. The case's
         // 0x1EFF has both protection bits, 13 and 8, clear.
         b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
         b.link.send_command(CMD_CHIP_ERASE);
         b.link.wait_ms(10);
       },
       [](const memory_image& m, Bench& b) {
         EXPECT_EQ(program_words(m, 8, 2), (Words{0x3FFF, 0x3FFF}));
         EXPECT_EQ(m.config_memory[0], 0x3FFF);
         EXPECT_EQ(m.config_memory[6], 0x0760) << "the device ID";
         EXPECT_EQ(m.config_memory[7], 0x3FFF);
         b.enter();
         b.increment(8);
         EXPECT_EQ(b.read(), 0x3FFF) << "program memory readable again";
       }},
      {"Chip Erase from program memory keeps the user IDs", 0x3FFF,
       [](Bench& b) {
         b.link.send_command(CMD_CHIP_ERASE);
         b.link.wait_ms(10);
       },
       [](const memory_image& m, Bench&) {
         EXPECT_EQ(m.program_memory[8], 0x3FFF);
         EXPECT_EQ(m.config_memory[0], 0x0A00);
       }},
      {"the 16x84's chip erase does nothing here", 0x3FFF, [](Bench& b) { b.chip_erase(); },
       [](const memory_image& m, Bench&) { EXPECT_EQ(m.program_memory[8], 0x1008); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b({.row = chip_by_name("16F88")});
    b.chip.load(held_16f88(c.config_word));
    b.enter();
    c.run(b);
    c.check(b.chip.contents(), b);
  }
}

}  // namespace
}  // namespace fernwick

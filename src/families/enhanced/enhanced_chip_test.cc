// The simulated 16F1xxx, driven by the link alone: what enters it, what its
// erases take, what its latches write, and that VPP on its MCLR marks it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/link.h"
#include "ports/sim/chip.h"
#include "support/chip_wiring.h"
#include "support/fake_port.h"

namespace fernwick {
namespace {

constexpr uint16_t RESET_ADDRESS = 0x16;

struct Bench {
  explicit Bench(const char* name)
      : chip(config_of(name)), wiring(chip), port({.call_ns = 1000}), link(port) {
    port.wiring = &wiring;
    port.set_lines(INSERTION_PATTERN);
  }
  static ChipConfig config_of(const char* name) {
    ChipConfig config;
    config.row = chip_by_name(name);
    return config;
  }
  // 0x18, then `clocks` clocks of `key` LSB first, with MCLR held.
  void key(uint64_t key, int clocks) {
    port.set_lines(0x18);
    port.wait_ms(10);
    for (int k = 0; k < clocks; ++k) {
      const uint8_t bit = (key >> k) & 1;
      port.set_lines(static_cast<uint8_t>(0x1A | bit));
      port.set_lines(static_cast<uint8_t>(0x18 | bit));
    }
    port.wait_ms(1);
  }
  void load(uint16_t command, uint16_t value) {
    link.send_command(command);
    link.send_data(value);
  }
  void cycle(unsigned ms = 10) {
    link.send_command(CMD_BEGIN_PROGRAMMING);
    link.wait_ms(ms);
  }
  uint16_t read(uint16_t command = CMD_READ_PROGRAM) {
    link.send_command(command);
    return link.read_data();
  }
  uint16_t read_config(uint32_t address) {
    load(CMD_LOAD_CONFIGURATION, 0x3FFF);
    for (uint32_t a = 0x8000; a < address; ++a) link.send_command(CMD_INCREMENT_ADDRESS);
    return read();
  }
  void increment(int times) {
    for (int i = 0; i < times; ++i) link.send_command(CMD_INCREMENT_ADDRESS);
  }

  Chip chip;
  testing::ChipWiring wiring;
  testing::FakePort port;
  Link link;
};

// Only the key, LSB first, in the first 32 of 33 clocks enters; frames then
// keep MCLR held. A key one clock short takes the first command's first
// clock as its 33rd, and every frame after it is shifted.
TEST(EnhancedChipEntry, OnlyTheKeyInItsClocksEnters) {
  const struct {
    const char* name;
    uint64_t key;
    int clocks;
    bool enters;
    bool reads_id;
  } cases[] = {
      {"the key", 0x4D434850, 33, true, true},
      {"the key, its 33rd clock a 1", 0x14D434850, 33, true, true},
      {"one bit wrong", 0x4D434851, 33, false, false},
      {"MSB first", 0x0A12C2B2, 33, false, false},
      {"one clock short", 0x4D434850, 32, false, false},
      {"one clock more", 0x4D434850, 34, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b("16F1847");
    b.key(c.key, c.clocks);
    EXPECT_EQ(b.chip.in_program_mode(), c.enters);
    b.link.enter_low_voltage();  // leaves the frames holding MCLR, and enters afresh
    b.port.set_lines(0x08);
    b.port.wait_ms(10);
    b.key(c.key, c.clocks);
    // The link's frames from here: Load Configuration, six increments, a read.
    EXPECT_EQ(b.read_config(0x8006) == 0x1480, c.reads_id);
    EXPECT_FALSE(b.chip.damaged());
  }
}

// VPP on MCLR: every 16F1xxx enters with it, but this programmer's 13 V
// damages it, and the mark stays in what the chip file keeps.
TEST(EnhancedChipEntry, VppOnMclrMarksTheChipDamaged) {
  Bench b("16F1847");
  ASSERT_TRUE(b.link.enter_program_mode());
  EXPECT_TRUE(b.chip.damaged());
  EXPECT_TRUE(b.chip.damaged_in_run());
  EXPECT_EQ(b.read_config(0x8006), 0x1480);
  const memory_image kept = b.chip.contents();
  EXPECT_EQ(kept.config_memory[0xF], 0x0000);
  EXPECT_EQ(b.chip.file_map().config.words, 16);

  ChipConfig config = Bench::config_of("16F1847");
  Chip again(config);
  EXPECT_FALSE(again.damaged());
  again.load(kept);
  EXPECT_TRUE(again.damaged());
  EXPECT_FALSE(again.damaged_in_run());
}

// Bulk Erase Program Memory takes the user IDs only with the counter at
// 0x8000 or above, and the EEPROM only while CPD is on; Bulk Erase Data
// Memory takes it only while CPD is off. No erase takes the calibration.
TEST(EnhancedChipErase, WhatEachEraseTakes) {
  const struct {
    const char* name;
    uint16_t config1;      // CP bit 7, CPD bit 8 (clear: on)
    bool at_config_space;  // 0x09 with the counter at 0x8000
    bool then_erase_data;  // 0x0B after it
    bool ids_erased, eeprom_erased;
  } cases[] = {
      {"at 0", 0x3FFF, false, false, false, false},
      {"at 0x8000", 0x3FFF, true, false, true, false},
      {"at 0x8000, then data", 0x3FFF, true, true, true, true},
      {"data protected, at 0x8000", 0x3EFF, true, false, true, true},
      {"protected, data first", 0x3E7F, false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b("16F1847");
    memory_image m = b.chip.contents();
    for (int i = 0; i < 8192; ++i) m.program_memory[i] = static_cast<uint16_t>(i & 0x3FFF);
    for (int i = 0; i < 4; ++i) m.config_memory[i] = static_cast<uint16_t>(0x0101 * (i + 1));
    m.config_memory[7] = c.config1;
    for (int i = 0; i < 256; ++i) m.data_memory[i] = static_cast<uint16_t>(i);
    b.chip.load(m);
    const uint16_t calibration[] = {m.config_memory[9], m.config_memory[10]};
    ASSERT_TRUE(b.link.enter_low_voltage());
    if (std::string(c.name) == "protected, data first") {
      b.link.send_command(CMD_BULK_ERASE_DATA);
      b.link.wait_ms(10);
    }
    if (c.at_config_space) b.load(CMD_LOAD_CONFIGURATION, 0x3FFF);
    b.link.send_command(CMD_BULK_ERASE_PROGRAM);
    b.link.wait_ms(10);
    if (c.then_erase_data && std::string(c.name) != "protected, data first") {
      b.link.send_command(CMD_BULK_ERASE_DATA);
      b.link.wait_ms(10);
    }
    const memory_image after = b.chip.contents();
    EXPECT_EQ(after.program_memory[5], 0x3FFF);
    EXPECT_EQ(after.config_memory[7], 0x3FFF) << "CONFIG1, and its protection";
    EXPECT_EQ(after.config_memory[0], c.ids_erased ? 0x3FFF : 0x0101);
    EXPECT_EQ(after.data_memory[5], c.eeprom_erased ? 0xFF : 5);
    EXPECT_EQ(after.config_memory[9], calibration[0]);
    EXPECT_EQ(after.config_memory[10], calibration[1]);
  }
}

// Begin Internally Timed writes the latches into the aligned group the
// counter is in; cells end as old AND latch. A run of loads longer than the
// chip's latches wraps into the first of them: the 12F1840's 16 latches
// written 32 words at a time lose half.
TEST(EnhancedChipLatches, AGroupIsItsRowsLatches) {
  const struct {
    const char* name;
    int loads;    // words loaded from 0, Increment Address between
    int back;     // increments taken back before the cycle (Reset Address, then forward)
    int written;  // words from 0 that hold their value after
  } cases[] = {
      {"16 loads, the cycle on the 16th", 16, 0, 16},
      {"16 loads, the cycle on the 1st", 16, 15, 16},
      {"32 loads into 16 latches", 32, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b("12F1840");
    ASSERT_TRUE(b.link.enter_low_voltage());
    b.link.send_command(RESET_ADDRESS);
    for (int i = 0; i < c.loads; ++i) {
      if (i > 0) b.increment(1);
      b.load(CMD_LOAD_PROGRAM, static_cast<uint16_t>(0x1000 + i));
    }
    if (c.back) {
      b.link.send_command(RESET_ADDRESS);
      b.increment(c.loads - 1 - c.back);
    }
    b.cycle();
    const memory_image after = b.chip.contents();
    int written = 0;
    while (written < 32 && after.program_memory[written] == 0x1000 + written) ++written;
    EXPECT_EQ(written, c.written);
  }
}

}  // namespace
}  // namespace fernwick

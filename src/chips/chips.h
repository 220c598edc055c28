// The PICs the tool knows, one row of one table each, and what tells them
// apart. A row names the chip's family (a module under families/, which
// knows how the tool programs the family and how its chips answer), its
// address map (image/address_map.h: where each area lies, on the chip and in
// the hex file, and the cells of its configuration area), and the facts that
// differ between chips of one family: the device ID, the protection and
// run-its-program bits, the chip's cycle times and the waits the tool gives
// them.
//
// A chip of a known family is one more row in chips.cc. Nothing here looks
// above image/: the families take a row, a row never points at them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "chips/config_bits.h"
#include "image/address_map.h"
#include "image/memory_image.h"

namespace fernwick {

// Command codes, the low six bits of a command frame. Every family has these:
constexpr uint16_t CMD_LOAD_CONFIGURATION = 0x00;  // address to 0x2000, then a data frame
constexpr uint16_t CMD_LOAD_PROGRAM = 0x02;        // Load Data for Program Memory
constexpr uint16_t CMD_LOAD_DATA = 0x03;           // Load Data for Data Memory
constexpr uint16_t CMD_READ_PROGRAM = 0x04;        // Read Data from Program Memory
constexpr uint16_t CMD_READ_DATA = 0x05;           // Read Data from Data Memory
constexpr uint16_t CMD_INCREMENT_ADDRESS = 0x06;
// What these do depends on the family:
constexpr uint16_t CMD_CHIP_ERASE_1 = 0x01;
constexpr uint16_t CMD_CHIP_ERASE_7 = 0x07;
constexpr uint16_t CMD_BEGIN_PROGRAMMING = 0x08;
constexpr uint16_t CMD_BULK_ERASE_PROGRAM = 0x09;
constexpr uint16_t CMD_BULK_ERASE_DATA = 0x0B;
constexpr uint16_t CMD_BEGIN_PROGRAMMING_ONLY = 0x18;
// The 16F818/819 and 16F87/88:
constexpr uint16_t CMD_END_PROGRAMMING = 0x17;  // ends an externally timed cycle
constexpr uint16_t CMD_CHIP_ERASE = 0x1F;       // everything, protected or not
// The 16F88x, 16F684 and 12F609 families: ends the cycle 24 began.
constexpr uint16_t CMD_END_EXTERNALLY_TIMED = 0x0A;

constexpr uint16_t DEVICE_ID_ADDRESS = 0x2006;
constexpr uint16_t CONFIG_WORD_ADDRESS = 0x2007;
constexpr uint16_t CONFIG2_ADDRESS = 0x2008;  // the 16F87/88's second configuration word
// (word at 0x2006 & ID_MASK) names a chip; the rest is its revision.
constexpr uint16_t ID_MASK = 0x3FE0;
constexpr uint16_t NO_ID = 0;  // the ID of a row whose chip has none
// The 16F1454/1455/1459's ID is the whole word (0x30xx), their revision in
// 0x8005: a word read with bits 13 and 12 both set is compared whole.
constexpr bool is_whole_word_id(uint16_t word) {
  return (word & 0x3000) == 0x3000 && word != 0x3FFF;
}

// The chip families: one module each under families/, which knows how the
// tool programs the family's chips (families/family.h) and how the chips
// themselves answer on the simulator.
enum class FamilyId : uint8_t {
  kF84,    // 16C84, 16F84, 16F84A, 16CR84: the seed's chips
  kF627,   // 16F627, 16F628: the 16x84's commands, VPP with VDD
  kF627a,  // 16F627A, 16F628A, 16F648A: bulk erase, program-only cycles
  kF629,   // 12F629, 12F675, 16F630, 16F676: factory calibration cells
  kF818,   // 16F818, 16F819, 16F87, 16F88: four latches, Chip Erase
  // The enhanced midrange, 16F1xxx: the low-voltage key, never VPP; the
  // configuration area at 0x8000, the EEPROM reached from 0
  kEnhanced,
  kF87x,   // 16F873, 16F874, 16F876, 16F877: the 16x84's chip erase, partial protection
  kF87xa,  // 16F873A, 16F874A, 16F876A, 16F877A: eight latches, Chip Erase
  // The three families with a factory calibration word in the
  // configuration space, kept across every erase; all want VPP first.
  kF88x,  // 16F882, 16F883, 16F884, 16F886, 16F887: CONFIG2, calibration at 0x2009
  kF684,  // 16F631-690, 12F683, 16F684, 16F688: calibration at 0x2008
  kF609,  // 12F609, 12F615, 16F610, 16F616: no EEPROM, calibration at 0x2008
};

// Cycle times in milliseconds: the longest any source gives.
struct ChipTimes {
  unsigned program_ms;  // a program or configuration word
  unsigned data_ms;     // an EEPROM byte
  unsigned erase_ms;    // a chip or bulk erase
};

// How the tool puts the chip into program/verify mode.
enum class Entry : uint8_t {
  kVddFirst,  // 0x18 (VDD on, MCLR held low) for 10 ms, then 0x10 (VPP)
  // The programmer switches VDD and VPP with one line: the nearest it comes
  // to VPP before VDD is both rising together, 0x08 (unpowered) for 10 ms,
  // then 0x10.
  kTogether,
  // The enhanced midrange (16F1xxx), which takes no VPP: VDD on with MCLR
  // held at 0 V, then the low-voltage key (link/link.h).
  kLowVoltage,
};

struct ChipRow {
  const char* name;  // without "PIC": "16F628A"
  // What the chip is and does.
  uint16_t id;      // the ID (& ID_MASK) it holds at 0x2006, or NO_ID
  FamilyId family;  // its module (families/)
  AddressMap map;   // its areas; the configuration word's cell gives the user's bits
  // Bits of 0x2007 of which any one clear means program memory (data
  // EEPROM) is protected: it reads as zeros and takes no cycle.
  uint16_t program_protect;
  uint16_t data_protect;
  ChipTimes cycle;
  // With (0x2007 & runs_mask) == runs_value (internal oscillator, MCLR pin
  // off) the chip runs its program as soon as VDD rises while MCLR is not
  // at VPP, and then does not enter program mode. 0 and 0: never.
  uint16_t runs_mask;
  uint16_t runs_value;

  // What the tool waits after it starts a cycle (at least the chip's time).
  ChipTimes waits;
  // The 16F1xxx: the program latches one cycle writes, an aligned group,
  // which the tool fills before it starts the cycle on the group's last word.
  int latches = 1;
  // The configuration word's fields in the chip's own terms
  // (chips/config_bits.h), and the second word's (0x2008 on the 16F87/88).
  std::span<const ConfigField> config_fields = {};
  std::span<const ConfigField> config2_fields = {};
  // How the row was tried: "simulator only" until a chip of it has been
  // read and written on a programmer.
  const char* tried = "simulator only";

  bool has_id() const { return id != NO_ID; }
};

// Every row, the seed's four chips first.
std::span<const ChipRow> chip_table();

// The chip taken when no ID says otherwise: a PIC16x84 without ID (the
// 16F84 row), programmed as the tool always has.
const ChipRow& chip_without_id();

// The row whose ID the word read at 0x2006 holds, or null.
const ChipRow* chip_by_id(uint16_t word);

// The row of a name, case-blind, with or without "PIC": "16f628a",
// "PIC16F628A". Null for none.
const ChipRow* chip_by_name(std::string_view name);

// What the word read at 0x2006 and the chip the user named say together.
struct ChipIdentity {
  const ChipRow* row = nullptr;    // the chip the job takes
  const ChipRow* by_id = nullptr;  // the chip the ID names, or null for none
  uint16_t id_word = 0;            // the word read at 0x2006
  bool named = false;              // the user named the chip
  bool mismatch = false;           // a chip was named, and the ID names another
};

// A named chip is taken at its word unless its ID names another (then
// `mismatch`, and `row` is the named one); without a name, the chip the ID
// names, or the 16x84 without ID.
ChipIdentity identify_chip(uint16_t id_word, const ChipRow* named);

// "16C84, 16F84, ..." for messages.
std::string chip_names();

}  // namespace fernwick

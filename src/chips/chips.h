// The PICs the tool knows, one row of one table each, and what tells them
// apart. A row holds everything that differs between chips, in two halves:
//
// - What the chip is and does: its name, device ID, sizes, read-only cells,
//   the bits of its configuration word, what each command code does on it,
//   how long its cycles take and when it starts running its own program
//   instead of entering program mode. The simulated chip takes these.
// - How the tool programs it: the mode entry, the erase recipe, the program
//   command and the waits. The device layer takes these, with the sizes.
//
// The two halves are kept apart on purpose: the simulated chip acts on its
// own facts, so a row whose recipe does not suit its chip fails verify there
// instead of passing on both sides.
//
// A chip of a known family is one more row in chips.cc. A family whose steps
// the fields cannot say gives its rows a FamilyHooks (device/family.h) from
// one small file of its own under device/.
//
// Every row shares the Intel HEX layout of the read job: program word A at
// byte 2A, configuration word 0x2000 + i at byte 0x4000 + 2i, EEPROM byte i at
// byte 0x4200 + 2i; records of 8 words, each area's last record shorter when
// its size is no multiple of 8. So the sizes alone give a chip's file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "image/memory_image.h"

namespace fernwick {

// Command codes, the low six bits of a command frame. Every family has these:
constexpr uint16_t CMD_LOAD_CONFIGURATION = 0x00;  // address to 0x2000, then a data frame
constexpr uint16_t CMD_LOAD_PROGRAM = 0x02;        // Load Data for Program Memory
constexpr uint16_t CMD_LOAD_DATA = 0x03;           // Load Data for Data Memory
constexpr uint16_t CMD_READ_PROGRAM = 0x04;        // Read Data from Program Memory
constexpr uint16_t CMD_READ_DATA = 0x05;           // Read Data from Data Memory
constexpr uint16_t CMD_INCREMENT_ADDRESS = 0x06;
// What these do depends on the family (the rows' command sets say it):
constexpr uint16_t CMD_CHIP_ERASE_1 = 0x01;
constexpr uint16_t CMD_CHIP_ERASE_7 = 0x07;
constexpr uint16_t CMD_BEGIN_PROGRAMMING = 0x08;
constexpr uint16_t CMD_BULK_ERASE_PROGRAM = 0x09;
constexpr uint16_t CMD_BULK_ERASE_DATA = 0x0B;
constexpr uint16_t CMD_BEGIN_PROGRAMMING_ONLY = 0x18;
// The 16F818/819 and 16F87/88:
constexpr uint16_t CMD_END_PROGRAMMING = 0x17;  // ends an externally timed cycle
constexpr uint16_t CMD_CHIP_ERASE = 0x1F;       // everything, protected or not
// The most program latches a chip of the table has (ChipRow::write_latches).
constexpr int MAX_WRITE_LATCHES = 4;
// A row's end_command when its cycles end by themselves.
constexpr uint16_t NO_COMMAND = 0xFFFF;

constexpr uint16_t DEVICE_ID_ADDRESS = 0x2006;
constexpr uint16_t CONFIG_WORD_ADDRESS = 0x2007;
constexpr uint16_t CONFIG2_ADDRESS = 0x2008;  // the 16F87/88's second configuration word
// (word at 0x2006 & ID_MASK) names a chip; the rest is its revision.
constexpr uint16_t ID_MASK = 0x3FE0;
constexpr uint16_t NO_ID = 0;  // the ID of a row whose chip has none

// What a command code does on a chip, as the simulated chip carries it out.
enum class ChipAction : uint8_t {
  kNone,  // not a command of this chip: ignored, no data frame follows
  kLoadConfiguration,
  kLoadProgram,
  kLoadData,
  kReadProgram,
  kReadData,
  kIncrement,
  kEraseProgramCycle,  // self-timed: the cell is erased, then takes the latch
  kProgramOnlyCycle,   // self-timed: the cell ends as old AND latch
  // The 16x84's chip erase: 1 then 7 with the address at 0x2007, then an
  // erase-and-program cycle blanks everything, protected or not.
  kChipEraseStep1,
  kChipEraseStep7,
  // The 16x84's bulk erases: right after a program (data) load, a cycle that
  // blanks unprotected program memory (data EEPROM).
  kBulkEraseLoadedProgram,
  kBulkEraseLoadedData,
  // The 16F62xA's bulk erases, self-timed. Program: program memory and the
  // configuration word (so protection goes), the user IDs too with the
  // address in 0x2000-0x200F, and the EEPROM too while it is protected.
  // Data: the EEPROM, unless protected.
  kBulkErase,
  kBulkEraseData,
  // The 16F818/819 and 16F87/88. A program load goes to the latch of its
  // address's low bits; in program memory a cycle writes the whole group of
  // latches, and only when begun on its last word. Begin Programming Only
  // runs until End Programming, which completes it if the cycle's time has
  // passed. Chip Erase blanks everything but the device ID, protected or
  // not, the user IDs only with the address in the configuration space.
  kProgramOnlyUntilEnd,
  kEndProgramming,
  kChipEraseAll,
};

struct ChipCommand {
  uint16_t code;
  ChipAction action;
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
};

// One step of an erase recipe.
struct EraseStep {
  enum Kind : uint8_t {
    kCommand,            // send command `value`
    kLoadConfiguration,  // Load Configuration with data `value`
    kIncrement,          // `value` times Increment Address
    kWait,               // wait `value` ms
  };
  Kind kind;
  uint16_t value;
};

struct FamilyHooks;  // device/family.h

struct ChipRow {
  const char* name;  // without "PIC": "16F628A"
  // The chip's facts.
  uint16_t id;  // the ID (& ID_MASK) it holds at 0x2006, or NO_ID
  ImageLayout sizes;
  uint16_t config_mask;  // bits of 0x2007 the user sets; the others read 1
  // Bits of 0x2007 of which any one clear means program memory (data
  // EEPROM) is protected: it reads as zeros and takes no cycle.
  uint16_t program_protect;
  uint16_t data_protect;
  std::span<const ChipCommand> commands;  // codes not listed do nothing
  ChipTimes cycle;
  // With (0x2007 & runs_mask) == runs_value (internal oscillator, MCLR pin
  // off) the chip runs its program as soon as VDD rises while MCLR is not
  // at VPP, and then does not enter program mode. 0 and 0: never.
  uint16_t runs_mask;
  uint16_t runs_value;
  // Calibration the chip leaves the factory with, destroyed by a bulk erase:
  // a RETLW 0x34xx in its last program word (the oscillator's), and these
  // bits of 0x2007 (the bandgap's). False and 0: none.
  bool factory_osccal = false;
  uint16_t factory_config_bits = 0;

  // How the tool programs it.
  Entry entry;
  std::span<const EraseStep> erase;  // from a fresh mode entry
  uint16_t program_command;          // starts the cycle of a loaded word or byte
  unsigned program_wait_ms;          // after it, for a program or configuration word
  unsigned data_wait_ms;             // after it, for an EEPROM byte
  bool skip_blank;                   // after the erase: a blank word (byte) needs no cycle
  // 0x2007 is compared under this mask (the seed's rows: all 16 bits).
  uint16_t config_verify_mask;
  // Program words loaded, one an address, before one cycle is started on
  // the last of their aligned group; a group all blank after the erase
  // gets no cycle. The configuration words and EEPROM bytes go one a cycle.
  int latches;
  // Null: the fields say everything. Otherwise the steps of the chip's
  // family around the erase (device/family.h).
  const FamilyHooks* family;

  // The 16F818/819 and 16F87/88 set these; the other rows keep the defaults.
  // The chip: words one cycle writes (its program latches, an aligned
  // group: 1, 2 or 4), and the bits of 0x2008 the user sets, the others
  // reading 1.
  int write_latches = 1;
  uint16_t config2_mask = 0x3FFF;
  // The tool: sent after the wait of every cycle (NO_COMMAND: none), and
  // the mask 0x2008 is compared under.
  uint16_t end_command = NO_COMMAND;
  uint16_t config2_verify_mask = 0xFFFF;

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

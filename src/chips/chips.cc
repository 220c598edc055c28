#include "chips/chips.h"

#include <cctype>

#include "device/family.h"

namespace fernwick {

namespace {

using A = ChipAction;
using S = EraseStep;

// The 16x84 (and the 16F627/628, which kept its command set).
constexpr ChipCommand COMMANDS_16X84[] = {
    {CMD_LOAD_CONFIGURATION, A::kLoadConfiguration},
    {CMD_CHIP_ERASE_1, A::kChipEraseStep1},
    {CMD_LOAD_PROGRAM, A::kLoadProgram},
    {CMD_LOAD_DATA, A::kLoadData},
    {CMD_READ_PROGRAM, A::kReadProgram},
    {CMD_READ_DATA, A::kReadData},
    {CMD_INCREMENT_ADDRESS, A::kIncrement},
    {CMD_CHIP_ERASE_7, A::kChipEraseStep7},
    {CMD_BEGIN_PROGRAMMING, A::kEraseProgramCycle},
    {CMD_BULK_ERASE_PROGRAM, A::kBulkEraseLoadedProgram},
    {CMD_BULK_ERASE_DATA, A::kBulkEraseLoadedData},
    {CMD_BEGIN_PROGRAMMING_ONLY, A::kProgramOnlyCycle},
};

// The 16F627A/628A/648A: 8 programs without erasing; 1, 7 and 24 are gone.
constexpr ChipCommand COMMANDS_62XA[] = {
    {CMD_LOAD_CONFIGURATION, A::kLoadConfiguration},
    {CMD_LOAD_PROGRAM, A::kLoadProgram},
    {CMD_LOAD_DATA, A::kLoadData},
    {CMD_READ_PROGRAM, A::kReadProgram},
    {CMD_READ_DATA, A::kReadData},
    {CMD_INCREMENT_ADDRESS, A::kIncrement},
    {CMD_BEGIN_PROGRAMMING, A::kProgramOnlyCycle},
    {CMD_BULK_ERASE_PROGRAM, A::kBulkErase},
    {CMD_BULK_ERASE_DATA, A::kBulkEraseData},
};

// The chip erase from the configuration word, as the tool has always sent it.
constexpr EraseStep ERASE_16X84[] = {
    {S::kLoadConfiguration, BLANK_WORD},  {S::kIncrement, 7},
    {S::kCommand, CMD_CHIP_ERASE_1},      {S::kCommand, CMD_CHIP_ERASE_7},
    {S::kCommand, CMD_BEGIN_PROGRAMMING}, {S::kWait, 15},
    {S::kCommand, CMD_CHIP_ERASE_1},      {S::kCommand, CMD_CHIP_ERASE_7},
};
// The same on the 16F627/628, waiting its erase-and-program cycle.
constexpr EraseStep ERASE_16F62X[] = {
    {S::kLoadConfiguration, BLANK_WORD},  {S::kIncrement, 7},
    {S::kCommand, CMD_CHIP_ERASE_1},      {S::kCommand, CMD_CHIP_ERASE_7},
    {S::kCommand, CMD_BEGIN_PROGRAMMING}, {S::kWait, 13},
    {S::kCommand, CMD_CHIP_ERASE_1},      {S::kCommand, CMD_CHIP_ERASE_7},
};
// The bulk erase, started in the configuration space so that the user IDs
// go too; self-timed, no Begin Programming after it.
constexpr EraseStep ERASE_62XA[] = {
    {S::kLoadConfiguration, BLANK_WORD},
    {S::kCommand, CMD_BULK_ERASE_PROGRAM},
    {S::kWait, 6},
    {S::kCommand, CMD_BULK_ERASE_DATA},
    {S::kWait, 6},
};

// Internal oscillator (FOSC2:0, bits 4, 1, 0, = 10x) with MCLR off (MCLRE,
// bit 5, clear).
constexpr uint16_t RUNS_MASK_62X = 0x0032;
constexpr uint16_t RUNS_VALUE_62X = 0x0010;

constexpr ChipRow row_16x84(const char* name, uint16_t id) {
  return {.name = name,
          .id = id,
          .sizes = LAYOUT_16X84,
          .config_mask = 0x3FFF,
          .program_protect = 0x0010,
          .data_protect = 0x0080,
          .commands = COMMANDS_16X84,
          .cycle = {8, 8, 8},
          .runs_mask = 0,
          .runs_value = 0,
          .entry = Entry::kVddFirst,
          .erase = ERASE_16X84,
          .program_command = CMD_BEGIN_PROGRAMMING,
          .program_wait_ms = 15,
          .data_wait_ms = 15,
          .skip_blank = false,
          .config_verify_mask = 0xFFFF,
          .latches = 1,
          .family = nullptr};
}

constexpr ChipRow row_16f62x(const char* name, uint16_t id, int program_words) {
  return {.name = name,
          .id = id,
          .sizes = {program_words, 8, 128},
          .config_mask = 0x3DFF,
          .program_protect = 0x3C00,  // CP1:CP0, bits 13-12, mirrored in 11-10
          .data_protect = 0x0100,
          .commands = COMMANDS_16X84,
          .cycle = {13, 13, 5},
          .runs_mask = RUNS_MASK_62X,
          .runs_value = RUNS_VALUE_62X,
          .entry = Entry::kTogether,
          .erase = ERASE_16F62X,
          .program_command = CMD_BEGIN_PROGRAMMING,
          .program_wait_ms = 13,
          .data_wait_ms = 13,
          .skip_blank = true,
          .config_verify_mask = 0x3DFF,
          .latches = 1,
          .family = nullptr};
}

constexpr ChipRow row_16f62xa(const char* name, uint16_t id, int program_words, int data_bytes) {
  return {.name = name,
          .id = id,
          .sizes = {program_words, 8, data_bytes},
          .config_mask = 0x21FF,
          .program_protect = 0x2000,
          .data_protect = 0x0100,
          .commands = COMMANDS_62XA,
          .cycle = {4, 6, 6},
          .runs_mask = RUNS_MASK_62X,
          .runs_value = RUNS_VALUE_62X,
          .entry = Entry::kTogether,
          .erase = ERASE_62XA,
          .program_command = CMD_BEGIN_PROGRAMMING,
          .program_wait_ms = 4,
          .data_wait_ms = 6,
          .skip_blank = true,
          .config_verify_mask = 0x21FF,
          .latches = 1,
          .family = nullptr};
}

// The 12F629, 12F675, 16F630 and 16F676. Each leaves the factory with its
// oscillator calibration in word 0x3FF and its bandgap calibration in bits
// 13-12 of 0x2007, which their family's steps keep across the bulk erase
// (device/calibration.cc). 8 programs without erasing, self-timed; 24 and
// 10 (a cycle the host times) are not used here.
constexpr ChipCommand COMMANDS_12F629[] = {
    {CMD_LOAD_CONFIGURATION, A::kLoadConfiguration},
    {CMD_LOAD_PROGRAM, A::kLoadProgram},
    {CMD_LOAD_DATA, A::kLoadData},
    {CMD_READ_PROGRAM, A::kReadProgram},
    {CMD_READ_DATA, A::kReadData},
    {CMD_INCREMENT_ADDRESS, A::kIncrement},
    {CMD_BEGIN_PROGRAMMING, A::kProgramOnlyCycle},
    {CMD_BULK_ERASE_PROGRAM, A::kBulkErase},
    {CMD_BULK_ERASE_DATA, A::kBulkEraseData},
};

// The bulk erase from the configuration space, TERA after each.
constexpr EraseStep ERASE_12F629[] = {
    {S::kLoadConfiguration, BLANK_WORD},
    {S::kCommand, CMD_BULK_ERASE_PROGRAM},
    {S::kWait, 6},
    {S::kCommand, CMD_BULK_ERASE_DATA},
    {S::kWait, 6},
};

constexpr ChipRow row_12f629(const char* name, uint16_t id) {
  return {.name = name,
          .id = id,
          .sizes = {1024, 8, 128},
          // BG1:BG0 (bits 13-12) and the user's bits 8-0; 11-9 read 1.
          .config_mask = 0x31FF,
          .program_protect = 0x0080,  // CP
          .data_protect = 0x0100,     // CPD
          .commands = COMMANDS_12F629,
          .cycle = {3, 6, 6},
          // Internal oscillator (FOSC2:0, bits 2-0, = 10x) with MCLR off
          // (MCLRE, bit 5, clear).
          .runs_mask = 0x0026,
          .runs_value = 0x0004,
          .factory_osccal = true,
          .factory_config_bits = 0x3000,
          .entry = Entry::kTogether,
          .erase = ERASE_12F629,
          .program_command = CMD_BEGIN_PROGRAMMING,
          .program_wait_ms = 3,
          .data_wait_ms = 6,
          .skip_blank = true,
          // The bandgap bits are the chip's, not the file's.
          .config_verify_mask = 0x01FF,
          .latches = 1,
          .family = &OSCILLATOR_CALIBRATION};
}

// The 16F818/819 and 16F87/88 ---------------------------------------------
// Four program latches; 24 programs without erasing until End Programming,
// 8 erases and programs by itself; 31 erases the whole chip. Their bulk
// erases (9, 11) are left out: the tool does not send them, and a chip that
// ignores them fails verify should a recipe come to rely on them.
constexpr ChipCommand COMMANDS_16F8X8[] = {
    {CMD_LOAD_CONFIGURATION, A::kLoadConfiguration},
    {CMD_LOAD_PROGRAM, A::kLoadProgram},
    {CMD_LOAD_DATA, A::kLoadData},
    {CMD_READ_PROGRAM, A::kReadProgram},
    {CMD_READ_DATA, A::kReadData},
    {CMD_INCREMENT_ADDRESS, A::kIncrement},
    {CMD_BEGIN_PROGRAMMING, A::kEraseProgramCycle},
    {CMD_END_PROGRAMMING, A::kEndProgramming},
    {CMD_BEGIN_PROGRAMMING_ONLY, A::kProgramOnlyUntilEnd},
    {CMD_CHIP_ERASE, A::kChipEraseAll},
};

// Chip Erase from the configuration space, so that the user IDs go too; it
// ends by itself. 8 ms on the 16F818/819, 10 ms on the 16F87/88.
constexpr EraseStep ERASE_16F81X[] = {
    {S::kLoadConfiguration, BLANK_WORD},
    {S::kCommand, CMD_CHIP_ERASE},
    {S::kWait, 8},
};
constexpr EraseStep ERASE_16F8X[] = {
    {S::kLoadConfiguration, BLANK_WORD},
    {S::kCommand, CMD_CHIP_ERASE},
    {S::kWait, 10},
};

// Programmed with 24, waited, then 23: program-only, so a cycle touches no
// cell beyond its own group whatever 8 would erase. 1 ms a cycle by the
// data sheets, 1.5 ms by one programmer: 2 ms, the port waiting whole ms.
constexpr ChipRow row_16f8x8(const char* name, uint16_t id, ImageLayout sizes,
                             std::span<const EraseStep> erase, unsigned erase_ms) {
  return {.name = name,
          .id = id,
          .sizes = sizes,
          .config_mask = 0x3FFF,
          .program_protect = 0x2000,  // CP, bit 13
          .data_protect = 0x0100,     // CPD, bit 8
          .commands = COMMANDS_16F8X8,
          .cycle = {2, 2, erase_ms},
          .runs_mask = 0,
          .runs_value = 0,
          .entry = Entry::kVddFirst,
          .erase = erase,
          .program_command = CMD_BEGIN_PROGRAMMING_ONLY,
          .program_wait_ms = 2,
          .data_wait_ms = 2,
          .skip_blank = true,
          .config_verify_mask = 0x3FFF,
          .latches = 4,
          .family = nullptr,
          .write_latches = 4,
          .config2_mask = 0x0003,  // IESO, bit 1; FCMEN, bit 0
          .end_command = CMD_END_PROGRAMMING,
          .config2_verify_mask = 0x0003};
}
// ---------------------------------------------------------------------------

constexpr ChipRow CHIPS[] = {
    row_16x84("16C84", NO_ID),
    row_16x84("16F84", NO_ID),
    row_16x84("16F84A", 0x0560),
    row_16x84("16CR84", NO_ID),
    row_16f62x("16F627", 0x07A0, 1024),
    row_16f62x("16F628", 0x07C0, 2048),
    row_16f62xa("16F627A", 0x1040, 1024, 128),
    row_16f62xa("16F628A", 0x1060, 2048, 128),
    row_16f62xa("16F648A", 0x1100, 4096, 256),
    row_12f629("12F629", 0x0F80),
    row_12f629("12F675", 0x0FC0),
    row_12f629("16F630", 0x10C0),
    row_12f629("16F676", 0x10E0),
    // The 16F818/819 and 16F87/88 (0x2008 the 87/88's second configuration word)
    row_16f8x8("16F818", 0x04C0, {1024, 8, 128}, ERASE_16F81X, 8),
    row_16f8x8("16F819", 0x04E0, {2048, 8, 256}, ERASE_16F81X, 8),
    row_16f8x8("16F87", 0x0720, {4096, 9, 256}, ERASE_16F8X, 10),
    row_16f8x8("16F88", 0x0760, {4096, 9, 256}, ERASE_16F8X, 10),
};

// The simulated chip holds the latches in an array of MAX_WRITE_LATCHES and
// picks one by the address's low bits.
constexpr bool latches_fit() {
  for (const ChipRow& row : CHIPS) {
    const int n = row.write_latches;
    if (n < 1 || n > MAX_WRITE_LATCHES || (n & (n - 1)) != 0) return false;
  }
  return true;
}
static_assert(latches_fit());

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::span<const ChipRow> chip_table() {
  return CHIPS;
}

const ChipRow& chip_without_id() {
  return CHIPS[1];
}

const ChipRow* chip_by_id(uint16_t word) {
  const uint16_t id = word & ID_MASK;
  for (const ChipRow& row : CHIPS) {
    if (row.has_id() && row.id == id) return &row;
  }
  return nullptr;
}

const ChipRow* chip_by_name(std::string_view name) {
  if (name.size() > 3 && same_name(name.substr(0, 3), "PIC")) name.remove_prefix(3);
  for (const ChipRow& row : CHIPS) {
    if (same_name(name, row.name)) return &row;
  }
  return nullptr;
}

ChipIdentity identify_chip(uint16_t id_word, const ChipRow* named) {
  ChipIdentity identity;
  identity.id_word = id_word;
  identity.by_id = chip_by_id(id_word);
  if (named) {
    identity.row = named;
    identity.named = true;
    identity.mismatch = identity.by_id != nullptr && identity.by_id != named;
  } else {
    identity.row = identity.by_id ? identity.by_id : &chip_without_id();
  }
  return identity;
}

std::string chip_names() {
  std::string names;
  for (const ChipRow& row : CHIPS) {
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

}  // namespace fernwick

// Where a chip keeps each of its areas, on the chip and in the hex file.
//
// The image (image/memory_image.h) has three areas: program memory, the
// configuration area and the data EEPROM. A chip's AddressMap says, for each
// of them, the device word address of its first word (what the chip's own
// address counter and the error lines call it), the byte address of that
// word in the Intel HEX file, how many words the chip has there, the bits a
// word holds and what an erased word reads. Word i of an area sits at device
// address `device_base + i` and at hex byte address `hex_base + 2 * i`, low
// byte first.
//
//   family                 program      configuration     EEPROM
//   older midrange         0x0000 @ 0   0x2000 @ 0x4000   0x2100 @ 0x4200
//   enhanced (16F1xxx)     0x0000 @ 0   0x8000 @ 0x10000  0xF000 @ 0x1E000
//
// The cells of the configuration area have roles (user IDs, the device ID,
// configuration words, calibration words): `cells` names those that matter
// to the jobs, each with the bits the user may set. A cell may lie beyond
// the area's `words` (the 16F1xxx keep their calibration words at 0x8009 on,
// which the file never carries).
//
// Nothing here depends on a chip's table row: a row holds its map
// (chips/chips.h), and the hex reader and writer take one.
#pragma once

#include <cstdint>
#include <span>

namespace fernwick {

struct AreaPlace {
  uint32_t device_base;  // device word address of word 0
  uint32_t hex_base;     // hex file byte address of word 0
  int words;             // the chip's words in this area (0: none)
  uint16_t mask;         // the bits a word holds: 0x3FFF, or 0x00FF for EEPROM
  uint16_t blank;        // an erased word, under `mask`

  uint32_t device_end() const { return device_base + static_cast<uint32_t>(words); }
  uint32_t hex_end() const { return hex_base + 2 * static_cast<uint32_t>(words); }
  bool holds_device(uint32_t address) const {
    return address >= device_base && address < device_end();
  }
  bool holds_hex(uint32_t byte_address) const {
    return byte_address >= hex_base && byte_address < hex_end();
  }
};

enum class CellRole : uint8_t {
  kUserId,       // free for the user, readable on a protected chip
  kReserved,     // nothing a file sets; differences do not fail a verify
  kRevision,     // read-only: the chip's revision (16F145x at 0x8005)
  kDeviceId,     // read-only: the chip's ID and revision
  kConfig,       // a configuration word; `mask` holds the bits the user sets
  kCalibration,  // set at the factory; no erase the tool sends touches it
};

struct ConfigCell {
  uint32_t address;  // device word address
  CellRole role;
  uint16_t mask;  // kConfig: the user's bits (the others read 1); else 0x3FFF
};

// The three areas, in the order the write job programs them.
enum class Area : uint8_t { kProgram, kData, kConfig };

struct AddressMap {
  AreaPlace program;
  AreaPlace config;
  AreaPlace data;
  std::span<const ConfigCell> cells;

  const AreaPlace& place(Area area) const {
    return area == Area::kProgram ? program : area == Area::kData ? data : config;
  }

  // The cell at `address`, or null.
  const ConfigCell* cell(uint32_t address) const {
    for (const ConfigCell& c : cells)
      if (c.address == address) return &c;
    return nullptr;
  }
};

// The older midrange chips: program memory from 0, the configuration area at
// 0x2000 (byte 0x4000), the EEPROM as 0x2100 (byte 0x4200). Everything the
// file holds lies below byte 0x10000.
constexpr AddressMap midrange_map(int program_words, int config_words, int data_bytes,
                                  std::span<const ConfigCell> cells = {}) {
  return {{0x0000, 0x0000, program_words, 0x3FFF, 0x3FFF},
          {0x2000, 0x4000, config_words, 0x3FFF, 0x3FFF},
          {0x2100, 0x4200, data_bytes, 0x00FF, 0x00FF},
          cells};
}

// The enhanced midrange (16F1xxx): the configuration area at 0x8000 (byte
// 0x10000), the EEPROM as 0xF000 (byte 0x1E000), where gpasm puts them.
constexpr AddressMap enhanced_map(int program_words, int config_words, int data_bytes,
                                  std::span<const ConfigCell> cells = {}) {
  return {{0x0000, 0x0000, program_words, 0x3FFF, 0x3FFF},
          {0x8000, 0x10000, config_words, 0x3FFF, 0x3FFF},
          {0xF000, 0x1E000, data_bytes, 0x00FF, 0x00FF},
          cells};
}

}  // namespace fernwick

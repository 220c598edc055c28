// The tool's recipe for the enhanced midrange (12F1822 ... 16F1939,
// 16F145x, 16F150x), worked only through the low-voltage entry
// (link/link.h): their MCLR takes at most about 9 V, and this programmer's
// VPP is about 13 V. The commands:
//
//   0x00 Load Configuration (the counter to 0x8000)   0x02 / 0x03 Load Data
//   0x04 / 0x05 Read Data       0x06 Increment Address   0x16 Reset Address
//   0x08 Begin Internally Timed Programming
//   0x09 Bulk Erase Program Memory   0x0B Bulk Erase Data Memory
//
// - erase: Load Configuration, so that the Bulk Erase Program Memory takes
//   the user IDs with program memory and the configuration words, its wait;
//   then, on a chip with EEPROM, Bulk Erase Data Memory and its wait. The
//   calibration words (0x8009 on) are never written, and no erase takes
//   them.
// - program memory: Reset Address, then an aligned group of the row's
//   latches at a time: each word that is not blank loaded (Increment
//   Address between), Begin Internally Timed on the group's last word, the
//   row's wait, Increment Address. A group all blank after the erase gets
//   only its increments; nothing follows the last group that holds a word.
// - the EEPROM: Reset Address (it is reached with the counter from 0), each
//   byte that is not blank loaded and written alone, its wait.
// - the configuration area: Load Configuration, then the user IDs and the
//   two configuration words one word a cycle, the other words passed over.
//   A configuration word goes out in its cell's bits, the others 1.
// - verify and the read job: Reset Address (or Load Configuration) in the
//   mode entered once, every location of the area read.
//
// Before anything is erased, a file that clears LVP (bit 13 of CONFIG2) is
// refused: the chip would then take only VPP, and this programmer could
// never enter it again. Otherwise, in the job's one mode entry, the
// calibration words are read and told to the job's events, which say and
// record them as every calibrated family's.
#include <algorithm>
#include <string>
#include <vector>

#include "families/family.h"

namespace fernwick {

namespace {

constexpr uint16_t CMD_RESET_ADDRESS = 0x16;
constexpr uint32_t CONFIG2 = 0x8008;
constexpr uint16_t LVP_BIT = 0x2000;
constexpr char ALERT = 7;  // BEL, at the head of the refusal

bool load_configuration(Link& link) {
  return link.send_command(CMD_LOAD_CONFIGURATION) && link.send_data(BLANK_WORD);
}

// A word as it goes out: a configuration word in its cell's bits and 1 in
// the others (gpasm writes some with bits 14 and 15 set), any other word
// in 14 bits.
uint16_t word_to_write(const ChipRow& row, uint32_t address, uint16_t word) {
  const ConfigCell* cell = row.map.cell(address);
  if (cell != nullptr && cell->role == CellRole::kConfig)
    return static_cast<uint16_t>((word & cell->mask) | (0x3FFF & ~cell->mask));
  return word & 0x3FFF;
}

class EnhancedFamily : public Family {
 public:
  Entry entry() const override { return Entry::kLowVoltage; }

  bool keep_factory_cells(Link& link, const ChipRow& row, memory_image& image,
                          JobEvents& events) const override {
    const uint16_t config2 =
        word_to_write(row, CONFIG2, image.config_memory[CONFIG2 - row.map.config.device_base]);
    if ((config2 & LVP_BIT) != 0) {
      FactoryCalibration told;
      told.chip = row.name;
      if (!read_calibration(link, row, told.words)) return false;
      if (!told.words.empty()) events.calibration(told);
      return true;
    }
    events.refused(
        std::string(1, ALERT) +
        "Error: The file turns low-voltage programming off (LVP, bit 13 of CONFIG2 at 0x8008, is "
        "clear), and this programmer enters the PIC" +
        std::string(row.name) +
        " only that way: it could never be programmed here again. Set _LVP_ON in the file's "
        "__config for _CONFIG2! Nothing was written.\n");
    return false;
  }

  // The row's calibration words, in the order of their addresses, from
  // Load Configuration on.
  static bool read_calibration(Link& link, const ChipRow& row,
                               std::vector<CalibrationWord>& words) {
    const uint32_t base = row.map.config.device_base;
    for (const ConfigCell& cell : row.map.cells)
      if (cell.role == CellRole::kCalibration) words.push_back({cell.address, BLANK_WORD});
    if (words.empty()) return true;
    std::sort(words.begin(), words.end(), [](const CalibrationWord& a, const CalibrationWord& b) {
      return a.address < b.address;
    });
    if (!load_configuration(link)) return false;
    uint32_t counter = base;
    for (CalibrationWord& w : words) {
      for (; counter < w.address; ++counter)
        if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
      // Each read moves the counter on.
      if (!link.read_words(CMD_READ_PROGRAM, &w.word, 1)) return false;
      ++counter;
    }
    return true;
  }

  bool erase(Link& link, const ChipRow& row) const override {
    if (!load_configuration(link) || !link.send_command(CMD_BULK_ERASE_PROGRAM) ||
        !link.wait_ms(row.waits.erase_ms))
      return false;
    if (row.map.data.words == 0) return true;
    return link.send_command(CMD_BULK_ERASE_DATA) && link.wait_ms(row.waits.erase_ms);
  }

  bool program_area(Link& link, const ChipRow& row, Area area, const uint16_t* words, int count,
                    JobEvents& events) const override {
    if (count == 0) return true;
    const auto done = [&](int i) {
      events.progress(static_cast<unsigned>(i + 1), static_cast<unsigned>(count));
    };
    switch (area) {
      case Area::kProgram:
        return program_memory(link, row, words, count, done);
      case Area::kData:
        return eeprom(link, row, words, count, done);
      case Area::kConfig:
        return configuration(link, row, words, count, done);
    }
    return false;
  }

  bool read_area(Link& link, const ChipRow& /*row*/, Area area, uint16_t* words,
                 int count) const override {
    if (count == 0) return true;
    if (area == Area::kConfig) {
      return load_configuration(link) && link.read_words(CMD_READ_PROGRAM, words, count);
    }
    return link.send_command(CMD_RESET_ADDRESS) &&
           link.read_words(area == Area::kData ? CMD_READ_DATA : CMD_READ_PROGRAM, words, count);
  }

  bool read_chip(Link& link, const ChipRow& row, memory_image& image) const override {
    return read_area(link, row, Area::kProgram, image.program_memory, row.map.program.words) &&
           read_area(link, row, Area::kData, image.data_memory, row.map.data.words) &&
           read_area(link, row, Area::kConfig, image.config_memory, row.map.config.words);
  }

  uint16_t verify_mask(const ChipRow& row, Area area, uint32_t address) const override {
    if (area == Area::kData) return 0x00FF;
    if (area == Area::kProgram) return 0x3FFF;
    const ConfigCell* cell = row.map.cell(address);
    if (cell == nullptr) return 0;
    switch (cell->role) {
      case CellRole::kUserId:
        return 0x3FFF;
      case CellRole::kConfig:
        return cell->mask;
      default:
        return 0;  // nothing a file sets
    }
  }

 private:
  template <typename Done>
  static bool program_memory(Link& link, const ChipRow& row, const uint16_t* words, int count,
                             Done done) {
    const auto is_blank = [&](int i) { return (words[i] & 0x3FFF) == BLANK_WORD; };
    int last = count - 1;
    while (last >= 0 && is_blank(last)) --last;
    if (!link.send_command(CMD_RESET_ADDRESS)) return false;
    const int latches = row.latches;
    for (int first = 0; first <= last; first += latches) {
      const int end = std::min(count, first + latches);
      bool alone = true;
      for (int i = first; i < end; ++i) alone = alone && is_blank(i);
      for (int i = first; i < end; ++i) {
        if (!alone && !is_blank(i) &&
            (!link.send_command(CMD_LOAD_PROGRAM) ||
             !link.send_data(static_cast<uint16_t>(words[i] & 0x3FFF))))
          return false;
        if (!alone && i == end - 1 &&
            (!link.send_command(CMD_BEGIN_PROGRAMMING) || !link.wait_ms(row.waits.program_ms)))
          return false;
        if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
        done(i);
      }
    }
    done(count - 1);
    return true;
  }

  template <typename Done>
  static bool eeprom(Link& link, const ChipRow& row, const uint16_t* bytes, int count, Done done) {
    const auto is_blank = [&](int i) { return (bytes[i] & 0xFF) == 0xFF; };
    int last = count - 1;
    while (last >= 0 && is_blank(last)) --last;
    if (!link.send_command(CMD_RESET_ADDRESS)) return false;
    for (int i = 0; i <= last; ++i) {
      if (!is_blank(i) &&
          (!link.send_command(CMD_LOAD_DATA) ||
           !link.send_data(static_cast<uint16_t>(bytes[i] & 0xFF)) ||
           !link.send_command(CMD_BEGIN_PROGRAMMING) || !link.wait_ms(row.waits.data_ms)))
        return false;
      if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
      done(i);
    }
    done(count - 1);
    return true;
  }

  // The user IDs and the configuration words, one word a cycle; on the
  // 16F1xxx the row's data wait is also a configuration word's.
  template <typename Done>
  static bool configuration(Link& link, const ChipRow& row, const uint16_t* words, int count,
                            Done done) {
    const uint32_t base = row.map.config.device_base;
    if (!load_configuration(link)) return false;
    for (int i = 0; i < count; ++i) {
      const uint32_t address = base + static_cast<uint32_t>(i);
      const ConfigCell* cell = row.map.cell(address);
      const bool writable =
          cell != nullptr && (cell->role == CellRole::kUserId || cell->role == CellRole::kConfig);
      const uint16_t word = word_to_write(row, address, words[i]);
      if (writable && word != BLANK_WORD &&
          (!link.send_command(CMD_LOAD_PROGRAM) || !link.send_data(word) ||
           !link.send_command(CMD_BEGIN_PROGRAMMING) || !link.wait_ms(row.waits.data_ms)))
        return false;
      if (i + 1 < count && !link.send_command(CMD_INCREMENT_ADDRESS)) return false;
      done(i);
    }
    return true;
  }
};

}  // namespace

const Family& enhanced_family() {
  static const EnhancedFamily family;
  return family;
}

}  // namespace fernwick

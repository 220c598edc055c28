#include "families/midrange/midrange.h"

#include <algorithm>

namespace fernwick {

namespace {

// The PIC16x84's areas, which the read job's first pass reads on every chip.
constexpr int FIRST_PROGRAM_WORDS = 1024;
constexpr int FIRST_DATA_BYTES = 64;
constexpr int FIRST_CONFIG_WORDS = 8;

bool increment(Link& link, int times) {
  for (int i = 0; i < times; ++i)
    if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
  return true;
}

// The area's commands and the bits a word sends: the whole word in program
// memory and the configuration area (bits 14 and 15 of a file's word then
// show as a verify error), a byte in the EEPROM.
struct Commands {
  uint16_t load;
  uint16_t read;
  uint16_t mask;
  uint16_t blank;  // an erased location, under `mask`
};

Commands commands_of(Area area) {
  if (area == Area::kData) return {CMD_LOAD_DATA, CMD_READ_DATA, 0x00FF, 0x00FF};
  return {CMD_LOAD_PROGRAM, CMD_READ_PROGRAM, 0xFFFF, BLANK_WORD};
}

unsigned wait_of(const ChipRow& row, Area area) {
  return area == Area::kData ? row.waits.data_ms : row.waits.program_ms;
}

bool has_role(const ChipRow& row, uint32_t address, CellRole role) {
  const ConfigCell* cell = row.map.cell(address);
  return cell != nullptr && cell->role == role;
}

using S = EraseStep;

constexpr EraseStep CHIP_ERASE[] = {
    {S::kLoadConfiguration, BLANK_WORD},  {S::kIncrement, 7},
    {S::kCommand, CMD_CHIP_ERASE_1},      {S::kCommand, CMD_CHIP_ERASE_7},
    {S::kCommand, CMD_BEGIN_PROGRAMMING}, {S::kWait},
    {S::kCommand, CMD_CHIP_ERASE_1},      {S::kCommand, CMD_CHIP_ERASE_7},
};

constexpr EraseStep BULK_ERASE[] = {
    {S::kLoadConfiguration, BLANK_WORD},
    {S::kCommand, CMD_BULK_ERASE_PROGRAM},
    {S::kWait},
    {S::kCommand, CMD_BULK_ERASE_DATA},
    {S::kWait},
};

constexpr EraseStep CHIP_ERASE_31[] = {
    {S::kLoadConfiguration, BLANK_WORD},
    {S::kCommand, CMD_CHIP_ERASE},
    {S::kWait},
};

}  // namespace

const std::span<const EraseStep> CHIP_ERASE_FROM_CONFIG_WORD = CHIP_ERASE;
const std::span<const EraseStep> BULK_ERASE_FROM_CONFIG_SPACE = BULK_ERASE;
const std::span<const EraseStep> CHIP_ERASE_FROM_CONFIG_SPACE = CHIP_ERASE_31;

bool MidrangeFamily::erase(Link& link, const ChipRow& row) const {
  for (const EraseStep& step : recipe_.erase) {
    bool going = true;
    switch (step.kind) {
      case EraseStep::kCommand:
        going = link.send_command(step.value);
        break;
      case EraseStep::kLoadConfiguration:
        going = link.send_command(CMD_LOAD_CONFIGURATION) && link.send_data(step.value);
        break;
      case EraseStep::kIncrement:
        going = increment(link, step.value);
        break;
      case EraseStep::kWait:
        going = link.wait_ms(row.waits.erase_ms);
        break;
    }
    if (!going) return false;
  }
  return true;
}

bool MidrangeFamily::program_area(Link& link, const ChipRow& row, Area area, const uint16_t* words,
                                  int count, JobEvents& events) const {
  const Commands c = commands_of(area);
  const AreaPlace& place = row.map.place(area);
  const unsigned wait = wait_of(row, area);
  // A location the family leaves alone: a factory calibration word, which
  // no erase takes (families that keep one look at it themselves); and,
  // where the family skips blanks, a word blank after the erase or the
  // read-only device ID.
  const auto left_alone = [&](int i) {
    const uint32_t address = place.device_base + static_cast<uint32_t>(i);
    if (area == Area::kConfig && has_role(row, address, CellRole::kCalibration)) return true;
    if (!recipe_.skip_blank) return false;
    if (area == Area::kConfig && has_role(row, address, CellRole::kDeviceId)) return true;
    return (words[i] & c.mask) == c.blank;
  };
  const auto load = [&](int i) {
    return link.send_command(c.load) && link.send_data(static_cast<uint16_t>(words[i] & c.mask));
  };
  const auto cycle = [&] {
    return link.send_command(recipe_.program_command) && link.wait_ms(wait) &&
           (recipe_.end_command == NO_COMMAND || link.send_command(recipe_.end_command));
  };
  const auto done = [&](int i) {
    events.progress(static_cast<unsigned>(i + 1), static_cast<unsigned>(count));
  };

  if (area == Area::kConfig) {
    // The counter stands past the EEPROM; Load Configuration takes it to
    // 0x2000 with no new mode entry. Each word written is read back once
    // after its cycle, unused.
    if (!link.send_command(CMD_LOAD_CONFIGURATION) || !link.send_data(BLANK_WORD)) return false;
    for (int i = 0; i < count; ++i) {
      if (!left_alone(i)) {
        if (!load(i) || !cycle() || !link.send_command(c.read)) return false;
        link.read_data();
      }
      if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
      done(i);
    }
    return true;
  }

  // An aligned group of latches at a time, the cycle started on its last
  // word; a group left alone whole gets only its increments.
  if (!enter(link)) return false;
  const int latches = area == Area::kProgram ? recipe_.latches : 1;
  for (int first = 0; first < count; first += latches) {
    const int end = std::min(count, first + latches);
    bool alone = true;
    for (int i = first; i < end; ++i) alone &= left_alone(i);
    for (int i = first; i < end; ++i) {
      if (!alone && (!load(i) || (i == end - 1 && !cycle()))) return false;
      if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
      done(i);
    }
  }
  return true;
}

bool MidrangeFamily::read_area(Link& link, const ChipRow&, Area area, uint16_t* words,
                               int count) const {
  if (!enter(link)) return false;
  if (area == Area::kConfig &&
      (!link.send_command(CMD_LOAD_CONFIGURATION) || !link.send_data(BLANK_WORD)))
    return false;
  return link.read_words(commands_of(area).read, words, count);
}

bool MidrangeFamily::read_chip(Link& link, const ChipRow& row, memory_image& image) const {
  // The counter stands 1024 increments past 0 after program memory: EEPROM
  // location 0 on every chip.
  if (!link.read_words(CMD_READ_PROGRAM, image.program_memory, FIRST_PROGRAM_WORDS) ||
      !link.read_words(CMD_READ_DATA, image.data_memory, FIRST_DATA_BYTES) ||
      !link.send_command(CMD_LOAD_CONFIGURATION) || !link.send_data(BLANK_WORD) ||
      !link.read_words(CMD_READ_PROGRAM, image.config_memory, FIRST_CONFIG_WORDS))
    return false;

  // What the first pass left unread.
  const AddressMap& map = row.map;
  if (map.program.words <= FIRST_PROGRAM_WORDS && map.data.words <= FIRST_DATA_BYTES &&
      map.config.words <= FIRST_CONFIG_WORDS)
    return true;
  if (!enter(link) || !increment(link, FIRST_PROGRAM_WORDS) ||
      !link.read_words(CMD_READ_PROGRAM, image.program_memory + FIRST_PROGRAM_WORDS,
                       map.program.words - FIRST_PROGRAM_WORDS))
    return false;
  // The counter stands at the chip's size, a multiple of its EEPROM's:
  // location 0 of the EEPROM.
  if (map.data.words > FIRST_DATA_BYTES &&
      (!increment(link, FIRST_DATA_BYTES) ||
       !link.read_words(CMD_READ_DATA, image.data_memory + FIRST_DATA_BYTES,
                        map.data.words - FIRST_DATA_BYTES)))
    return false;
  if (map.config.words > FIRST_CONFIG_WORDS &&
      (!link.send_command(CMD_LOAD_CONFIGURATION) || !link.send_data(BLANK_WORD) ||
       !increment(link, FIRST_CONFIG_WORDS) ||
       !link.read_words(CMD_READ_PROGRAM, image.config_memory + FIRST_CONFIG_WORDS,
                        map.config.words - FIRST_CONFIG_WORDS)))
    return false;
  return true;
}

uint16_t MidrangeFamily::verify_mask(const ChipRow& row, Area area, uint32_t address) const {
  if (area == Area::kData) return 0x00FF;
  if (area == Area::kConfig && !recipe_.whole_config_words) {
    const ConfigCell* cell = row.map.cell(address);
    if (cell != nullptr && cell->role == CellRole::kConfig) return cell->mask;
  }
  return 0xFFFF;
}

}  // namespace fernwick

/*
 * Programs and reads chips whose EEPROM is reached at a counter position of its own, leaving
 * program memory to MidrangeFamily. The counter only steps forward or jumps to 0x2000, so an
 * EEPROM pass begins with to_eeprom(), which enters program mode afresh and counts up. A link that
 * stops ends the pass with false.
 */
#include "families/f87x/f87x.h"

namespace fernwick {

namespace {

constexpr uint32_t EEPROM_AT = 0x2200;

}  // namespace

bool F87xFamily::to_eeprom(Link& link) const {
  if (!enter(link)) return false;
  // Below the configuration space no step is taken: the counter stays where the entry put it, so 0
  // is the only such value that works.
  if (eeprom_at_ < CONFIG_BASE) return true;
  if (!link.send_command(CMD_LOAD_CONFIGURATION) || !link.send_data(BLANK_WORD)) return false;
  for (uint32_t a = CONFIG_BASE; a < eeprom_at_; ++a)
    if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
  return true;
}

bool F87xFamily::program_area(Link& link, const ChipRow& row, Area area, const uint16_t* words,
                              int count, JobEvents& events) const {
  if (area == Area::kProgram)
    return MidrangeFamily::program_area(link, row, area, words, count, events);

  // The configuration area goes on from where the EEPROM's verify left the
  // chip, in program mode: Load Configuration takes the counter to 0x2000.
  const bool data = area == Area::kData;
  // The conditional takes in the whole ||: this blank word goes with Load Configuration only,
  // to_eeprom() sending its own.
  if (data ? !to_eeprom(link)
           : !link.send_command(CMD_LOAD_CONFIGURATION) || !link.send_data(BLANK_WORD))
    return false;
  const AreaPlace& place = row.map.place(area);
  // A byte goes as its low 8 bits, a word whole: bits 14 and 15 of a file's
  // word then show as a verify error.
  const uint16_t mask = data ? 0x00FF : 0xFFFF;
  for (int i = 0; i < count; ++i) {
    const uint16_t word = words[i] & mask;
    const ConfigCell* cell = data ? nullptr : row.map.cell(place.device_base + i);
    const bool left_alone =
        word == place.blank || (cell != nullptr && cell->role == CellRole::kDeviceId);
    if (!left_alone &&
        (!link.send_command(data ? CMD_LOAD_DATA : CMD_LOAD_PROGRAM) || !link.send_data(word) ||
         !link.send_command(CMD_BEGIN_PROGRAMMING) || !link.wait_ms(row.waits.data_ms)))
      return false;
    // Sent for skipped cells too, to keep the counter at cell i: without it after a device ID at
    // offset 6, the word for 7 would go to 6.
    if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
    events.progress(static_cast<unsigned>(i + 1), static_cast<unsigned>(count));
  }
  return true;
}

bool F87xFamily::read_area(Link& link, const ChipRow& row, Area area, uint16_t* words,
                           int count) const {
  if (area != Area::kData) return MidrangeFamily::read_area(link, row, area, words, count);
  return to_eeprom(link) && link.read_words(CMD_READ_DATA, words, count);
}

// Reads from the counter as it stands, so the chip must already be in program mode at address 0.
bool F87xFamily::read_chip(Link& link, const ChipRow& row, memory_image& image) const {
  const AddressMap& map = row.map;
  return link.read_words(CMD_READ_PROGRAM, image.program_memory, map.program.words) &&
         link.send_command(CMD_LOAD_CONFIGURATION) && link.send_data(BLANK_WORD) &&
         link.read_words(CMD_READ_PROGRAM, image.config_memory, map.config.words) &&
         to_eeprom(link) && link.read_words(CMD_READ_DATA, image.data_memory, map.data.words);
}

const Family& f87x_family() {
  // The blank cells program_area() skips outside program memory do not depend on skip_blank.
  static const F87xFamily family({.entry = Entry::kVddFirst,
                                  .erase = CHIP_ERASE_FROM_CONFIG_WORD,
                                  .program_command = CMD_BEGIN_PROGRAMMING_ONLY,
                                  .skip_blank = true},
                                 EEPROM_AT);
  return family;
}

}  // namespace fernwick

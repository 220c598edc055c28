#include "device/read_device.h"

namespace fernwick {

namespace {

// Any bit of `bits` clear in the configuration word: protected.
bool protected_by(uint16_t config, uint16_t bits) {
  return (config & bits) != bits;
}

bool look_at_id(Link& link, Entry entry, uint16_t& id) {
  id = 0;
  if (!link.enter_program_mode(entry) || !link.send_command(CMD_LOAD_CONFIGURATION) ||
      !link.send_data(BLANK_WORD))
    return false;
  for (uint16_t a = CONFIG_BASE; a < DEVICE_ID_ADDRESS; ++a)
    if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
  return link.read_words(CMD_READ_PROGRAM, &id, 1) && link.set_lines(INSERTION_PATTERN);
}

}  // namespace

bool probe_device_id(Link& link, const Family& family, uint16_t& id, bool look_again) {
  if (!look_at_id(link, family.entry(), id)) return false;
  if (!(link.has_vpp_line() || look_again) || family.entry() != Entry::kVddFirst || chip_by_id(id))
    return true;
  return look_at_id(link, Entry::kTogether, id);
}

bool read_device(Link& link, memory_image& image, const ChipRow& row, JobEvents& events) {
  const Family& family = family_of(row);
  if (!family.enter(link)) return false;
  events.reading();
  if (!family.read_chip(link, row, image)) return false;
  // Word 7 of the configuration area: 0x2007, or CONFIG1 at 0x8007.
  const uint16_t config = image.config_memory[CONFIG_WORD_ADDRESS - CONFIG_BASE];
  events.read_done(protected_by(config, row.program_protect),
                   protected_by(config, row.data_protect));
  return true;
}

}  // namespace fernwick

#include "device/read_device.h"

#include "platform/console.h"

namespace fernwick {

namespace {

// Any bit of `bits` clear in the configuration word: protected.
bool protected_by(uint16_t config, uint16_t bits) {
  return (config & bits) != bits;
}

bool increment(Link& link, int times) {
  for (int i = 0; i < times; ++i)
    if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
  return true;
}

// What the first pass left unread of the chip of `row`.
bool read_rest(Link& link, memory_image& image, const ChipRow& row) {
  const ImageLayout& first = LAYOUT_16X84;
  const ImageLayout& sizes = row.sizes;
  if (sizes.program_words <= first.program_words && sizes.data_bytes <= first.data_bytes &&
      sizes.config_words <= first.config_words)
    return true;
  if (!link.enter_program_mode(row.entry) || !increment(link, first.program_words) ||
      !link.read_words(CMD_READ_PROGRAM, image.program_memory + first.program_words,
                       sizes.program_words - first.program_words))
    return false;
  // The counter stands at the chip's size, a multiple of its EEPROM's:
  // location 0 of the EEPROM.
  if (sizes.data_bytes > first.data_bytes &&
      (!increment(link, first.data_bytes) ||
       !link.read_words(CMD_READ_DATA, image.data_memory + first.data_bytes,
                        sizes.data_bytes - first.data_bytes)))
    return false;
  if (sizes.config_words > first.config_words &&
      (!link.send_command(CMD_LOAD_CONFIGURATION) || !link.send_data(BLANK_WORD) ||
       !increment(link, first.config_words) ||
       !link.read_words(CMD_READ_PROGRAM, image.config_memory + first.config_words,
                        sizes.config_words - first.config_words)))
    return false;
  return true;
}

}  // namespace

bool read_device(Link& link, memory_image& image, const ChipRow* named, ChipIdentity& identity) {
  const ImageLayout& first = LAYOUT_16X84;
  Entry entry = named ? named->entry : Entry::kVddFirst;
  if (!named && link.has_vpp_line()) {
    uint16_t id = 0;
    if (!probe_device_id(link, entry, id)) return false;
    if (const ChipRow* row = chip_by_id(id)) entry = row->entry;
  }
  if (!link.enter_program_mode(entry)) return false;
  console_write("\nReading PIC memory... ");
  // The counter stands 1024 increments past 0 after program memory: EEPROM
  // location 0 on every chip.
  if (!link.read_words(CMD_READ_PROGRAM, image.program_memory, first.program_words) ||
      !link.read_words(CMD_READ_DATA, image.data_memory, first.data_bytes) ||
      !link.send_command(CMD_LOAD_CONFIGURATION) || !link.send_data(BLANK_WORD) ||
      !link.read_words(CMD_READ_PROGRAM, image.config_memory, first.config_words))
    return false;

  identity = identify_chip(image.config_memory[DEVICE_ID_ADDRESS - CONFIG_BASE], named);
  if (!identity.mismatch && !read_rest(link, image, *identity.row)) return false;
  console_write("Done.\n\n");

  const uint16_t config = image.config_memory[CONFIG_WORD_INDEX];
  const bool program_protected = protected_by(config, identity.row->program_protect);
  const bool data_protected = protected_by(config, identity.row->data_protect);
  if (program_protected && data_protected) {
    console_printf("%cWarning: Program & Data are protected!\n\n", BEL);
  } else if (data_protected) {
    console_printf("%cWarning: Data is protected!\n\n", BEL);
  } else if (program_protected) {
    console_printf("%cWarning: Program is protected!\n\n", BEL);
  }
  return true;
}

namespace {

bool look_at_id(Link& link, Entry entry, uint16_t& id) {
  id = 0;
  return link.enter_program_mode(entry) && link.send_command(CMD_LOAD_CONFIGURATION) &&
         link.send_data(BLANK_WORD) && increment(link, DEVICE_ID_ADDRESS - CONFIG_BASE) &&
         link.read_words(CMD_READ_PROGRAM, &id, 1) && link.set_lines(INSERTION_PATTERN);
}

}  // namespace

bool probe_device_id(Link& link, Entry entry, uint16_t& id) {
  if (!look_at_id(link, entry, id)) return false;
  if (!link.has_vpp_line() || entry != Entry::kVddFirst || chip_by_id(id)) return true;
  return look_at_id(link, Entry::kTogether, id);
}

}  // namespace fernwick

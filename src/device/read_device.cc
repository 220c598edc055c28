#include "device/read_device.h"

#include "platform/console.h"

namespace fernwick {

namespace {

// Any bit of `bits` clear in the configuration word: protected.
bool protected_by(uint16_t config, uint16_t bits) {
  return (config & bits) != bits;
}

void increment(Link& link, int times) {
  for (int i = 0; i < times; ++i) link.send_command(CMD_INCREMENT_ADDRESS);
}

// What the first pass left unread of a chip of `sizes`.
void read_rest(Link& link, memory_image& image, const ChipRow& row) {
  const ImageLayout& first = LAYOUT_16X84;
  const ImageLayout& sizes = row.sizes;
  if (sizes.program_words <= first.program_words && sizes.data_bytes <= first.data_bytes &&
      sizes.config_words <= first.config_words)
    return;
  link.enter_program_mode(row.entry);
  increment(link, first.program_words);
  link.read_words(CMD_READ_PROGRAM, image.program_memory + first.program_words,
                  sizes.program_words - first.program_words);
  // The counter stands at the chip's size, a multiple of its EEPROM's:
  // location 0 of the EEPROM.
  if (sizes.data_bytes > first.data_bytes) {
    increment(link, first.data_bytes);
    link.read_words(CMD_READ_DATA, image.data_memory + first.data_bytes,
                    sizes.data_bytes - first.data_bytes);
  }
  if (sizes.config_words > first.config_words) {
    link.send_command(CMD_LOAD_CONFIGURATION);
    link.send_data(BLANK_WORD);
    increment(link, first.config_words);
    link.read_words(CMD_READ_PROGRAM, image.config_memory + first.config_words,
                    sizes.config_words - first.config_words);
  }
}

}  // namespace

ChipIdentity read_device(Link& link, memory_image& image, const ChipRow* named) {
  const ImageLayout& first = LAYOUT_16X84;
  link.enter_program_mode(named ? named->entry : Entry::kVddFirst);
  console_write("\nReading PIC memory... ");
  link.read_words(CMD_READ_PROGRAM, image.program_memory, first.program_words);
  // The counter now stands 1024 increments past 0, EEPROM location 0.
  link.read_words(CMD_READ_DATA, image.data_memory, first.data_bytes);
  link.send_command(CMD_LOAD_CONFIGURATION);
  link.send_data(BLANK_WORD);
  link.read_words(CMD_READ_PROGRAM, image.config_memory, first.config_words);

  const ChipIdentity identity =
      identify_chip(image.config_memory[DEVICE_ID_ADDRESS - CONFIG_BASE], named);
  if (!identity.mismatch) read_rest(link, image, *identity.row);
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
  return identity;
}

uint16_t probe_device_id(Link& link, Entry entry) {
  link.enter_program_mode(entry);
  link.send_command(CMD_LOAD_CONFIGURATION);
  link.send_data(BLANK_WORD);
  increment(link, DEVICE_ID_ADDRESS - CONFIG_BASE);
  uint16_t id = 0;
  link.read_words(CMD_READ_PROGRAM, &id, 1);
  link.set_lines(INSERTION_PATTERN);
  return id;
}

}  // namespace fernwick

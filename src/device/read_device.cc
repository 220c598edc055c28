#include "device/read_device.h"

#include "platform/console.h"

namespace fernwick {

bool read_device(Link& link, memory_image& image) {
  if (!link.enter_program_mode()) return false;
  console_write("\nReading PIC memory... ");
  // The counter stands 1024 increments past 0 after program memory; data
  // memory decodes its low six bits, so the next read is EEPROM location 0.
  if (!link.read_words(CMD_READ_PROGRAM, image.program_memory, PROGRAM_WORDS) ||
      !link.read_words(CMD_READ_DATA, image.data_memory, DATA_BYTES) ||
      !link.send_command(CMD_LOAD_CONFIGURATION) || !link.send_data(BLANK_WORD) ||
      !link.read_words(CMD_READ_PROGRAM, image.config_memory, CONFIG_WORDS))
    return false;
  console_write("Done.\n\n");

  const uint16_t config = image.config_memory[CONFIG_WORD_INDEX];
  const bool program_protected = (config & PROGRAM_PROTECT_BIT) == 0;
  const bool data_protected = (config & DATA_PROTECT_BIT) == 0;
  if (program_protected && data_protected) {
    console_printf("%cWarning: Program & Data are protected!\n\n", BEL);
  } else if (data_protected) {
    console_printf("%cWarning: Data is protected!\n\n", BEL);
  } else if (program_protected) {
    console_printf("%cWarning: Program is protected!\n\n", BEL);
  }
  return true;
}

}  // namespace fernwick

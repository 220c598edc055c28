#include "device/write_device.h"

#include "platform/console.h"

namespace fernwick {

namespace {

// Twelve backspaces back over "Verifying...", then "Done." and blanks (or
// tabs) that cover the rest of it.
constexpr char kBack[] = "\b\b\b\b\b\b\b\b\b\b\b\b";

// The configuration words a programmer can set: the four ID words and the
// configuration word. 0x2004-0x2006 are reserved (0x2006 is the read-only
// device ID on the PIC16F84A).
bool programmable_config(int index) { return index < 4 || index == CONFIG_WORD_INDEX; }

void program_pass(Link& link, uint16_t load_command, const uint16_t* words, int count,
                  bool is_data) {
  for (int i = 0; i < count; ++i) {
    link.send_command(load_command);
    link.send_data(is_data ? static_cast<uint16_t>(words[i] & 0xFF) : words[i]);
    link.send_command(CMD_BEGIN_PROGRAMMING);
    link.wait_ms(PROGRAM_WAIT_MS);
    link.send_command(CMD_INCREMENT_ADDRESS);
  }
}

}  // namespace

bool write_device(Link& link, const memory_image& image) {
  bool good = true;

  // Whole-chip erase, started from the configuration word.
  link.enter_program_mode();
  console_write("Erasing PIC memory... ");
  link.send_command(CMD_LOAD_CONFIGURATION);
  link.send_data(BLANK_WORD);
  for (int i = 0; i < CONFIG_WORD_INDEX; ++i) link.send_command(CMD_INCREMENT_ADDRESS);
  link.send_command(CMD_CHIP_ERASE_1);
  link.send_command(CMD_CHIP_ERASE_7);
  link.send_command(CMD_BEGIN_PROGRAMMING);
  link.wait_ms(PROGRAM_WAIT_MS);
  link.send_command(CMD_CHIP_ERASE_1);
  link.send_command(CMD_CHIP_ERASE_7);
  console_write("Done.\n");

  console_write("Writing PIC program memory... ");
  link.enter_program_mode();
  program_pass(link, CMD_LOAD_PROGRAM, image.program_memory, PROGRAM_WORDS, false);
  console_write("Verifying...");
  link.enter_program_mode();
  for (int i = 0; i < PROGRAM_WORDS; ++i) {
    link.send_command(CMD_READ_PROGRAM);
    const uint16_t word = link.read_data();
    if (word != image.program_memory[i]) {
      console_printf("\n%cError! Word at address %Xh bad (%4Xh).", BEL, i, word);
      good = false;
    }
    link.send_command(CMD_INCREMENT_ADDRESS);
  }
  console_write(std::string(kBack) + "Done.       \n");

  console_write("Writing PIC data memory... ");
  link.enter_program_mode();
  program_pass(link, CMD_LOAD_DATA, image.data_memory, DATA_BYTES, true);
  console_write("Verifying...");
  link.enter_program_mode();
  for (int i = 0; i < DATA_BYTES; ++i) {
    link.send_command(CMD_READ_DATA);
    const uint16_t byte = link.read_data() & 0xFF;
    if (byte != (image.data_memory[i] & 0xFF)) {
      console_printf("\n%cError! Word at address %Xh bad (%2Xh).", BEL, DATA_BASE + i, byte);
      good = false;
    }
    link.send_command(CMD_INCREMENT_ADDRESS);
  }
  console_write(std::string(kBack) + "Done.\t\t\t \n");

  // The counter stands at 64; Load Configuration takes it to 0x2000 with no
  // new mode entry. Each word is read back once after its cycle, unused.
  console_write("Writing PIC configuration memory... ");
  link.send_command(CMD_LOAD_CONFIGURATION);
  link.send_data(BLANK_WORD);
  for (int i = 0; i < CONFIG_WORDS; ++i) {
    link.send_command(CMD_LOAD_PROGRAM);
    link.send_data(image.config_memory[i]);
    link.send_command(CMD_BEGIN_PROGRAMMING);
    link.wait_ms(PROGRAM_WAIT_MS);
    link.send_command(CMD_READ_PROGRAM);
    link.read_data();
    link.send_command(CMD_INCREMENT_ADDRESS);
  }
  console_write("Verifying...");
  link.enter_program_mode();
  link.send_command(CMD_LOAD_CONFIGURATION);
  link.send_data(BLANK_WORD);
  for (int i = 0; i < CONFIG_WORDS; ++i) {
    link.send_command(CMD_READ_PROGRAM);
    const uint16_t word = link.read_data();
    if (word != image.config_memory[i]) {
      console_printf("\n%cError! Word at address %Xh bad (%4Xh).", BEL, CONFIG_BASE + i, word);
      if (programmable_config(i)) good = false;
    }
    link.send_command(CMD_INCREMENT_ADDRESS);
  }
  console_write(std::string(kBack) + "Done.\t\t\t \n\n");
  return good;
}

}  // namespace fernwick

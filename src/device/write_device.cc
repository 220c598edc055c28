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
bool programmable_config(int index) {
  return index < 4 || index == CONFIG_WORD_INDEX;
}

// Writes every location of an area from address 0 (or where the counter
// stands): load, Begin Programming, the wait, Increment Address.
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

struct VerifyResult {
  bool good = true;      // no location that counts differs
  bool printed = false;  // at least one error line was printed
};

// Reads every location back and prints one line for each that differs: data
// locations on their low byte ("%2X"), the others as 16-bit words ("%4X").
VerifyResult verify_pass(Link& link, uint16_t read_command, const uint16_t* words, int count,
                         unsigned base, bool is_data, bool (*counts)(int index)) {
  VerifyResult result;
  for (int i = 0; i < count; ++i) {
    link.send_command(read_command);
    uint16_t read = link.read_data();
    uint16_t want = words[i];
    if (is_data) {
      read &= 0xFF;
      want &= 0xFF;
    }
    if (read != want) {
      console_printf(is_data ? "\n%cError! Word at address %Xh bad (%2Xh)."
                             : "\n%cError! Word at address %Xh bad (%4Xh).",
                     BEL, base + i, read);
      result.printed = true;
      if (counts(i)) result.good = false;
    }
    link.send_command(CMD_INCREMENT_ADDRESS);
  }
  return result;
}

// The pass's closing text: back over "Verifying..." to "Done." and `rest`.
// An error line begins with a line feed and ends without one, so on a
// terminal the backspaces would overwrite the end of the last error line and
// its value; there the text then takes a line of its own instead. Through a
// pipe the bytes are always the same.
bool close_pass(const VerifyResult& verify, const char* rest) {
  if (verify.printed && console_is_terminal()) {
    console_write(std::string("\nDone.") + rest);
  } else {
    console_write(std::string(kBack) + "Done." + rest);
  }
  return verify.good;
}

bool every_location(int) {
  return true;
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
  good &= close_pass(verify_pass(link, CMD_READ_PROGRAM, image.program_memory, PROGRAM_WORDS, 0,
                                 false, every_location),
                     "       \n");

  console_write("Writing PIC data memory... ");
  link.enter_program_mode();
  program_pass(link, CMD_LOAD_DATA, image.data_memory, DATA_BYTES, true);
  console_write("Verifying...");
  link.enter_program_mode();
  good &= close_pass(verify_pass(link, CMD_READ_DATA, image.data_memory, DATA_BYTES, DATA_BASE,
                                 true, every_location),
                     "\t\t\t \n");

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
  good &= close_pass(verify_pass(link, CMD_READ_PROGRAM, image.config_memory, CONFIG_WORDS,
                                 CONFIG_BASE, false, programmable_config),
                     "\t\t\t \n\n");
  return good;
}

}  // namespace fernwick

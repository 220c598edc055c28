#include "device/write_device.h"

#include <vector>

#include "platform/console.h"

namespace fernwick {

namespace {

// Twelve backspaces back over "Verifying...", then "Done." and blanks (or
// tabs) that cover the rest of it.
constexpr char BACK[] = "\b\b\b\b\b\b\b\b\b\b\b\b";

// The three areas of the chip as the write pass sees them. `mask` holds the
// bits that are programmed and compared (data EEPROM keeps only a byte; the
// words keep all 16 bits, so bits 14 and 15 of a file's word show as an
// error). Words from `reserved_begin` up to `reserved_end` are printed when
// they differ but do not fail the run: 0x2004-0x2006 are reserved.
struct Area {
  uint16_t load_command;
  uint16_t read_command;
  uint16_t mask;
  unsigned base;  // device address of the first location
  int digits;     // of the value read, in the error line
  unsigned reserved_begin, reserved_end;
};

constexpr unsigned DEVICE_ID_ADDRESS = 0x2006;
constexpr uint16_t PIC16F84A_ID = 0x0560;

constexpr Area PROGRAM_AREA = {CMD_LOAD_PROGRAM, CMD_READ_PROGRAM, 0xFFFF, 0, 4, 0, 0};
constexpr Area DATA_AREA = {CMD_LOAD_DATA, CMD_READ_DATA, 0x00FF, DATA_BASE, 2, 0, 0};
constexpr Area CONFIG_AREA = {
    CMD_LOAD_PROGRAM, CMD_READ_PROGRAM, 0xFFFF, CONFIG_BASE, 4, 0x2004, 0x2007};

// Writes every location of an area from address 0 (or where the counter
// stands): load, Begin Programming, the wait, Increment Address. False when
// the link stopped.
bool program_pass(Link& link, const Area& area, const uint16_t* words, int count) {
  for (int i = 0; i < count; ++i) {
    if (!link.send_command(area.load_command) ||
        !link.send_data(static_cast<uint16_t>(words[i] & area.mask)) ||
        !link.send_command(CMD_BEGIN_PROGRAMMING) || !link.wait_ms(PROGRAM_WAIT_MS) ||
        !link.send_command(CMD_INCREMENT_ADDRESS))
      return false;
  }
  return true;
}

struct VerifyResult {
  bool good = true;      // no location that counts differs
  bool printed = false;  // at least one error line was printed
  bool read = true;      // the link did not stop
};

// Reads every location back and prints one line for each that differs.
VerifyResult verify_pass(Link& link, const Area& area, const uint16_t* words, int count) {
  VerifyResult result;
  std::vector<uint16_t> back(static_cast<size_t>(count));
  if (!link.read_words(area.read_command, back.data(), count)) {
    result.good = result.read = false;
    return result;
  }
  for (int i = 0; i < count; ++i) {
    const uint16_t read = back[static_cast<size_t>(i)] & area.mask;
    const uint16_t want = words[i] & area.mask;
    const unsigned address = area.base + static_cast<unsigned>(i);
    // The PIC16F84A's device ID: a read-only cell no file can set.
    if (address == DEVICE_ID_ADDRESS && (read & 0x3FE0) == PIC16F84A_ID) continue;
    if (read != want) {
      console_printf("\n%cError! Word at address %Xh bad (%*Xh).", BEL, address, area.digits, read);
      result.printed = true;
      if (address < area.reserved_begin || address >= area.reserved_end) result.good = false;
    }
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
    console_write(std::string(BACK) + "Done." + rest);
  }
  return verify.good;
}

}  // namespace

bool write_device(Link& link, const memory_image& image) {
  // Whole-chip erase, started from the configuration word.
  if (!link.enter_program_mode()) return false;
  console_write("Erasing PIC memory... ");
  if (!link.send_command(CMD_LOAD_CONFIGURATION) || !link.send_data(BLANK_WORD)) return false;
  for (int i = 0; i < CONFIG_WORD_INDEX; ++i)
    if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
  if (!link.send_command(CMD_CHIP_ERASE_1) || !link.send_command(CMD_CHIP_ERASE_7) ||
      !link.send_command(CMD_BEGIN_PROGRAMMING) || !link.wait_ms(PROGRAM_WAIT_MS) ||
      !link.send_command(CMD_CHIP_ERASE_1) || !link.send_command(CMD_CHIP_ERASE_7))
    return false;
  console_write("Done.\n");

  bool good = true;
  console_write("Writing PIC program memory... ");
  if (!link.enter_program_mode() ||
      !program_pass(link, PROGRAM_AREA, image.program_memory, PROGRAM_WORDS))
    return false;
  console_write("Verifying...");
  if (!link.enter_program_mode()) return false;
  const VerifyResult program = verify_pass(link, PROGRAM_AREA, image.program_memory, PROGRAM_WORDS);
  if (!program.read) return false;
  good &= close_pass(program, "       \n");

  console_write("Writing PIC data memory... ");
  if (!link.enter_program_mode() || !program_pass(link, DATA_AREA, image.data_memory, DATA_BYTES))
    return false;
  console_write("Verifying...");
  if (!link.enter_program_mode()) return false;
  const VerifyResult data = verify_pass(link, DATA_AREA, image.data_memory, DATA_BYTES);
  if (!data.read) return false;
  good &= close_pass(data, "\t\t\t \n");

  // The counter stands at 64; Load Configuration takes it to 0x2000 with no
  // new mode entry. Each word is read back once after its cycle, unused.
  console_write("Writing PIC configuration memory... ");
  if (!link.send_command(CMD_LOAD_CONFIGURATION) || !link.send_data(BLANK_WORD)) return false;
  for (int i = 0; i < CONFIG_WORDS; ++i) {
    if (!link.send_command(CONFIG_AREA.load_command) || !link.send_data(image.config_memory[i]) ||
        !link.send_command(CMD_BEGIN_PROGRAMMING) || !link.wait_ms(PROGRAM_WAIT_MS) ||
        !link.send_command(CONFIG_AREA.read_command))
      return false;
    link.read_data();
    if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
  }
  console_write("Verifying...");
  if (!link.enter_program_mode() || !link.send_command(CMD_LOAD_CONFIGURATION) ||
      !link.send_data(BLANK_WORD))
    return false;
  const VerifyResult config = verify_pass(link, CONFIG_AREA, image.config_memory, CONFIG_WORDS);
  if (!config.read) return false;
  good &= close_pass(config, "\t\t\t \n\n");
  return good;
}

}  // namespace fernwick

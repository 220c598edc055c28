#include "device/write_device.h"

#include <algorithm>
#include <string>
#include <vector>

#include "device/family.h"
#include "platform/console.h"

namespace fernwick {

namespace {

// Twelve backspaces back over "Verifying...", then "Done." and blanks (or
// tabs) that cover the rest of it.
constexpr char BACK[] = "\b\b\b\b\b\b\b\b\b\b\b\b";

constexpr uint16_t RESERVED_BEGIN = 0x2004;  // 0x2004-0x2006: reserved words
constexpr uint16_t RESERVED_END = 0x2007;

// The three areas of the chip as the write pass sees them. `mask` holds the
// bits that are programmed and compared (data EEPROM keeps only a byte; the
// words keep all 16 bits, so bits 14 and 15 of a file's word show as an
// error).
struct Area {
  uint16_t load_command;
  uint16_t read_command;
  uint16_t mask;
  uint16_t blank;  // what an erased location holds, under `mask`
  unsigned base;   // device address of the first location
  int digits;      // of the value read, in the error line
  unsigned wait_ms;
  int latches;  // locations loaded before one cycle, an aligned group
};

Area program_area(const ChipRow& row) {
  return {CMD_LOAD_PROGRAM,    CMD_READ_PROGRAM, 0xFFFF, BLANK_WORD, 0, 4,
          row.program_wait_ms, row.latches};
}
Area data_area(const ChipRow& row) {
  return {CMD_LOAD_DATA, CMD_READ_DATA, 0x00FF, 0x00FF, DATA_BASE, 2, row.data_wait_ms, 1};
}
Area config_area(const ChipRow& row) {
  return {CMD_LOAD_PROGRAM,
          CMD_READ_PROGRAM,
          0xFFFF,
          BLANK_WORD,
          CONFIG_BASE,
          4,
          row.program_wait_ms,
          1};
}

// A location the row leaves alone: blank after the erase, or the read-only
// device ID.
bool left_alone(const ChipRow& row, const Area& area, uint16_t word, unsigned address) {
  if (!row.skip_blank) return false;
  if (row.has_id() && address == DEVICE_ID_ADDRESS) return true;
  return (word & area.mask) == area.blank;
}

bool load_location(Link& link, const Area& area, uint16_t word) {
  return link.send_command(area.load_command) &&
         link.send_data(static_cast<uint16_t>(word & area.mask));
}

// The cycle of what is loaded: the row's program command, its wait, and
// End Programming where its cycles need it.
bool run_cycle(Link& link, const ChipRow& row, const Area& area) {
  return link.send_command(row.program_command) && link.wait_ms(area.wait_ms) &&
         (row.end_command == NO_COMMAND || link.send_command(row.end_command));
}

bool program_location(Link& link, const ChipRow& row, const Area& area, uint16_t word) {
  return load_location(link, area, word) && run_cycle(link, row, area);
}

// Writes every location of an area from where the counter stands, an
// aligned group of `area.latches` at a time: each loaded at its address, the
// cycle started on the last. A group left alone whole gets only its
// increments. False when the link stopped.
bool program_pass(Link& link, const ChipRow& row, const Area& area, const uint16_t* words,
                  int count, JobReport& report) {
  for (int first = 0; first < count; first += area.latches) {
    const int end = std::min(count, first + area.latches);
    bool alone = true;
    for (int i = first; i < end; ++i)
      alone &= left_alone(row, area, words[i], area.base + static_cast<unsigned>(i));
    for (int i = first; i < end; ++i) {
      if (!alone &&
          (!load_location(link, area, words[i]) || (i == end - 1 && !run_cycle(link, row, area))))
        return false;
      if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
      report.progress(static_cast<unsigned>(i + 1), static_cast<unsigned>(count));
    }
  }
  return true;
}

// A location compared under fewer of the chip's 14 bits than its area's.
bool compared_under(uint16_t mask, const Area& area) {
  return (mask & 0x3FFF) != (area.mask & 0x3FFF);
}

struct VerifyResult {
  bool good = true;      // no location that counts differs
  bool printed = false;  // at least one error line was printed
  bool read = true;      // the link did not stop
};

// Reads every location back and prints one line for each that differs.
VerifyResult verify_pass(Link& link, const ChipRow& row, const Area& area, const uint16_t* words,
                         int count, JobReport& report) {
  VerifyResult result;
  std::vector<uint16_t> back(static_cast<size_t>(count));
  if (!link.read_words(area.read_command, back.data(), count)) {
    result.good = result.read = false;
    return result;
  }
  for (int i = 0; i < count; ++i) {
    const unsigned address = area.base + static_cast<unsigned>(i);
    if (address == DEVICE_ID_ADDRESS && row.has_id()) continue;  // no file can set it
    const uint16_t mask = address == CONFIG_WORD_ADDRESS ? row.config_verify_mask
                          : address == CONFIG2_ADDRESS   ? row.config2_verify_mask
                                                         : area.mask;
    const uint16_t read = back[static_cast<size_t>(i)] & area.mask;
    const bool differs = (read & mask) != (words[i] & mask);
    const bool counts = address < RESERVED_BEGIN || address >= RESERVED_END;
    report.checked({address, static_cast<uint16_t>(words[i] & mask),
                    static_cast<uint16_t>(read & mask), differs, counts,
                    static_cast<uint16_t>(compared_under(mask, area) ? mask : 0), read});
    if (differs) {
      console_printf("\n%cError! Word at address %Xh bad (%*Xh).", BEL, address, area.digits, read);
      result.printed = true;
      if (counts) result.good = false;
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

bool erase(Link& link, const ChipRow& row) {
  for (const EraseStep& step : row.erase) {
    bool going = true;
    switch (step.kind) {
      case EraseStep::kCommand:
        going = link.send_command(step.value);
        break;
      case EraseStep::kLoadConfiguration:
        going = link.send_command(CMD_LOAD_CONFIGURATION) && link.send_data(step.value);
        break;
      case EraseStep::kIncrement:
        for (unsigned i = 0; going && i < step.value; ++i)
          going = link.send_command(CMD_INCREMENT_ADDRESS);
        break;
      case EraseStep::kWait:
        going = link.wait_ms(step.value);
        break;
    }
    if (!going) return false;
  }
  return true;
}

// One area written, then verified from a fresh mode entry; `*good` is
// cleared by a verify error that counts. False when the link stopped.
bool write_area(Link& link, const ChipRow& row, const Area& area, const uint16_t* words, int count,
                const char* rest, JobReport& report, bool* good) {
  if (!link.enter_program_mode(row.entry) || !program_pass(link, row, area, words, count, report))
    return false;
  console_write("Verifying...");
  if (!link.enter_program_mode(row.entry)) return false;
  const VerifyResult verify = verify_pass(link, row, area, words, count, report);
  if (!verify.read) return false;
  *good &= close_pass(verify, rest);
  return true;
}

}  // namespace

bool write_device(Link& link, const memory_image& file, const ChipRow& row, JobReport& report,
                  const FamilyChoice& choice) {
  const ImageLayout& sizes = row.sizes;
  const Area program = program_area(row), data = data_area(row), config = config_area(row);

  if (!link.enter_program_mode(row.entry)) return false;
  // A family that keeps cells across the erase writes its own image.
  memory_image kept;
  const bool hooked = row.family && row.family->before_erase;
  if (hooked) {
    kept = file;
    if (!row.family->before_erase(link, row, choice, kept)) return false;
  }
  const memory_image& image = hooked ? kept : file;
  console_write("Erasing PIC memory... ");
  report.erase_begins();
  if (!erase(link, row)) return false;
  console_write("Done.\n");

  bool good = true;
  console_write("Writing PIC program memory... ");
  if (!write_area(link, row, program, image.program_memory, sizes.program_words, "       \n",
                  report, &good))
    return false;
  console_write("Writing PIC data memory... ");
  if (!write_area(link, row, data, image.data_memory, sizes.data_bytes, "\t\t\t \n", report, &good))
    return false;

  // The counter stands past the EEPROM; Load Configuration takes it to
  // 0x2000 with no new mode entry. Each word written is read back once
  // after its cycle, unused.
  console_write("Writing PIC configuration memory... ");
  if (!link.send_command(CMD_LOAD_CONFIGURATION) || !link.send_data(BLANK_WORD)) return false;
  for (int i = 0; i < sizes.config_words; ++i) {
    const uint16_t word = image.config_memory[i];
    if (!left_alone(row, config, word, config.base + static_cast<unsigned>(i))) {
      if (!program_location(link, row, config, word) || !link.send_command(config.read_command))
        return false;
      link.read_data();
    }
    if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
    report.progress(static_cast<unsigned>(i + 1), static_cast<unsigned>(sizes.config_words));
  }
  console_write("Verifying...");
  if (!link.enter_program_mode(row.entry) || !link.send_command(CMD_LOAD_CONFIGURATION) ||
      !link.send_data(BLANK_WORD))
    return false;
  const VerifyResult verify =
      verify_pass(link, row, config, image.config_memory, sizes.config_words, report);
  if (!verify.read) return false;
  good &= close_pass(verify, "\t\t\t \n\n");
  return good;
}

}  // namespace fernwick

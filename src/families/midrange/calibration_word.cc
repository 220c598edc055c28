/*
 * Protects a PIC's factory calibration word through a write job, and reads such a chip whole.
 * keep_factory_cells weighs the word read from the chip against the file's word and
 * FERNWICK_OSCCAL, stores the winner in the image and sets given_ and replace_. erase then uses
 * replace_ to choose where the address counter stands, and program_area compares the chip with the
 * image's word and writes it where they differ. Both therefore depend on keep_factory_cells having
 * run earlier in the same job. The environment variable is parsed anew wherever it is needed, so
 * the choice itself is not stored.
 */
#include "families/midrange/calibration_word.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/printable.h"

namespace fernwick {

namespace {

constexpr char ALERT = 7;  // BEL, at the head of the refusal
constexpr std::string_view OSCCAL = "FERNWICK_OSCCAL";
constexpr std::string_view VARIABLES[] = {OSCCAL};

// An unset variable and an empty one both give an empty view, which parses as the default choice.
// The view points into the environment, so it must not outlive a change to it.
std::string_view osccal_value() {
  const char* value = std::getenv("FERNWICK_OSCCAL");
  return value ? value : "";
}

std::string hex4(uint16_t word) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", word);
  return text;
}

// The device address of the row's calibration word.
uint32_t calibration_of(const ChipRow& row) {
  for (const ConfigCell& cell : row.map.cells)
    if (cell.role == CellRole::kCalibration) return cell.address;
  // A row without a calibration cell gets the area's first address, hence index 0. The callers do
  // not test for this, so a row used with this family needs the cell.
  return row.map.config.device_base;
}

// Serves both as the index into the configuration words and as the number of increments after Load
// Configuration: 0x2009 - 0x2000 = 9 on a 16F88x.
int index_of(const ChipRow& row) {
  return static_cast<int>(calibration_of(row) - row.map.config.device_base);
}

// The counter from anywhere to the calibration word.
bool to_calibration(Link& link, const ChipRow& row) {
  // Load Configuration sets the counter to the start of the configuration space wherever it stood,
  // so the increments below count from a known place.
  if (!link.send_command(CMD_LOAD_CONFIGURATION) || !link.send_data(BLANK_WORD)) return false;
  for (int i = 0; i < index_of(row); ++i)
    if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
  return true;
}

bool read_calibration(Link& link, const ChipRow& row, uint16_t& word) {
  word = 0;
  return to_calibration(link, row) && link.read_words(CMD_READ_PROGRAM, &word, 1);
}

std::string where(const ChipRow& row) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(calibration_of(row)));
  return text;
}

// The refusal of a chip whose word reads blank, and no word given.
std::string refusal(const ChipRow& row, const char* why) {
  // The one-character std::string makes the + signs join text; a bare char plus a literal would be
  // pointer arithmetic. `why` goes in before the exclamation mark, so it is empty or starts with a
  // comma.
  return std::string(1, ALERT) + "Error: The PIC" + row.name + "'s calibration word at " +
         where(row) +
         " reads 0x3FFF, blank: the factory's calibration is lost, or the chip does not answer" +
         why +
         "! Give the chip's calibration word as FERNWICK_OSCCAL=HEX (hexadecimal, 0 to 3FFF), or "
         "write it without one with FERNWICK_OSCCAL=lost. Nothing was written.\n";
}

}  // namespace

// Resets `choice` first and sets it again only on success, so a rejected value leaves kChip
// behind.
bool read_calibration_choice(std::string_view value, CalibrationChoice& choice) {
  choice = {};
  if (value.empty()) return true;
  std::string lower;
  for (char c : value) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "file" || lower == "lost") {
    choice.source = lower == "file" ? CalibrationChoice::kFile : CalibrationChoice::kLost;
    return true;
  }
  std::string_view digits = lower;
  if (digits.substr(0, 2) == "0x") digits.remove_prefix(2);
  // Four digits at most keep the sum below from overflowing. A bare "0x" is rejected as empty, and
  // "02345" as too long.
  if (digits.empty() || digits.size() > 4) return false;
  unsigned word = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // The text is already in lower case, so letters count from 'a': "2a" gives 2, then 2 * 16 + 10
    // = 42.
    word = word * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  if (word > 0x3FFF) return false;
  choice.source = CalibrationChoice::kWord;
  choice.word = static_cast<uint16_t>(word);
  return true;
}

// The word keep_factory_cells keeps: the chip's own (whatever it holds, the
// file's word left out), unless the user gives one or asks for the file's
// (which is then compared as any other).
std::vector<KeptWord> CalibratedFamily::kept_words(const ChipRow& row) const {
  // No chip is read here: the answer rests on the variable alone, so the chip's own word is listed
  // with a 0 in place of its value.
  CalibrationChoice choice;
  read_calibration_choice(osccal_value(), choice);
  switch (choice.source) {
    case CalibrationChoice::kChip:
    case CalibrationChoice::kLost:
      return {{Area::kConfig, calibration_of(row), false, 0}};
    case CalibrationChoice::kWord:
      return {{Area::kConfig, calibration_of(row), true, choice.word}};
    case CalibrationChoice::kFile:
      return {};
  }
  return {};
}

bool CalibratedFamily::keep_factory_cells(Link& link, const ChipRow& row, memory_image& image,
                                          JobEvents& events) const {
  CalibrationChoice choice;
  read_calibration_choice(osccal_value(), choice);  // checked before the chip was powered
  // Cleared before anything can fail, because the object may serve another job: a replace_ left
  // set would point the next erase at a calibration word meant to be kept.
  given_ = replace_ = false;
  uint16_t chips = 0;
  if (!read_calibration(link, row, chips)) return false;
  uint16_t& cell = image.config_memory[index_of(row)];
  // Copied now, since `cell` refers into the image and is overwritten at the end.
  const uint16_t file = cell;
  const bool file_has_word = file != BLANK_WORD;
  const bool blank = chips == BLANK_WORD;
  const std::string at = where(row);
  const std::string chip = "PIC" + std::string(row.name);

  uint16_t word = chips;
  FactoryCalibration told;
  told.chip = row.name;
  // Records the word found on the chip, even when another is about to replace it.
  told.words = {{calibration_of(row), chips}};
  told.state = blank ? FactoryCalibration::kLost : FactoryCalibration::kKept;
  std::vector<std::string> notes;
  bool refuse = false;
  std::string refusal_text;
  switch (choice.source) {
    case CalibrationChoice::kChip:
    // `lost` matters only for a blank chip; one that reads 0x2345 keeps 0x2345 just as with the
    // default.
    case CalibrationChoice::kLost:
      if (blank && choice.source == CalibrationChoice::kChip) {
        refuse = true;
        refusal_text = refusal(row, "");
        break;
      }
      if (file_has_word && file != chips) {
        notes.push_back("Warning: the file's word at " + at + " (" + hex4(file) +
                        ") was left out: " + at + " holds each chip's own calibration, and this " +
                        chip + " keeps its " + hex4(chips) +
                        "; FERNWICK_OSCCAL=file writes the file's word instead.");
      }
      if (blank) {
        notes.push_back("Note: the " + chip + "'s calibration word at " + at +
                        " reads 0x3FFF, blank: written on without one (FERNWICK_OSCCAL=lost).");
      }
      break;
    case CalibrationChoice::kFile:
      // A blank cell in the file counts as no word, so the chip's own stays; if that is blank too,
      // nothing is left to write and the job is refused.
      if (!file_has_word) {
        if (blank) {
          refuse = true;
          refusal_text = refusal(row, ", and the file has no word there for FERNWICK_OSCCAL=file");
          break;
        }
        notes.push_back("Note: FERNWICK_OSCCAL=file, but the file has no word at " + at +
                        ": the chip keeps its " + hex4(chips) + ".");
        break;
      }
      word = file;
      if (word != chips) {
        notes.push_back("Note: " + at + " takes the file's word " + hex4(word) +
                        " (FERNWICK_OSCCAL=file) in place of the chip's " + hex4(chips) + ".");
      }
      break;
    case CalibrationChoice::kWord:
      word = choice.word;
      if (word != chips) {
        notes.push_back("Note: " + at + " takes " + hex4(word) +
                        " from FERNWICK_OSCCAL in place of the chip's " + hex4(chips) + ".");
      }
      break;
  }
  if (!refuse && word != chips) told.state = FactoryCalibration::kReplaced;
  // The run says the values and records them before anything else.
  events.calibration(told);
  for (const std::string& note : notes) events.note(note);
  if (refuse) {
    events.refused(refusal_text);
    return false;
  }
  // A word of the chip's own is replaced only through an erase that takes
  // it; a blank one is programmed as it is.
  given_ = word != chips;
  // Programming can only clear bits, so a word in place needs the erase: 0x3000 programmed over
  // 0x2345 would leave 0x2000. Over a blank 0x3FFF it gives 0x3000 directly, so given_ is set
  // there but replace_ is not.
  replace_ = given_ && !blank;
  cell = word;
  return true;
}

bool CalibratedFamily::erase(Link& link, const ChipRow& row) const {
  if (settle_ms_ != 0 && !link.wait_ms(settle_ms_)) return false;
  // With replace_ the counter stands on the calibration word and the erase takes it; otherwise it
  // stays at the start of the configuration space, where the user IDs go but the calibration word
  // survives.
  if (replace_ ? !to_calibration(link, row)
               : !(link.send_command(CMD_LOAD_CONFIGURATION) && link.send_data(BLANK_WORD)))
    return false;
  if (!link.send_command(CMD_BULK_ERASE_PROGRAM) || !link.wait_ms(row.waits.erase_ms)) return false;
  // A chip without EEPROM has no Bulk Erase Data Memory command, so the erase ends here.
  if (row.map.data.words == 0) return true;
  return link.send_command(CMD_BULK_ERASE_DATA) && link.wait_ms(row.waits.erase_ms);
}

// The base pass steps over the calibration cell without writing it, so a word the user gave
// reaches the chip here, as does one the erase disturbed.
bool CalibratedFamily::program_area(Link& link, const ChipRow& row, Area area,
                                    const uint16_t* words, int count, JobEvents& events) const {
  if (!MidrangeFamily::program_area(link, row, area, words, count, events)) return false;
  if (area != Area::kConfig) return true;
  // For the configuration area, `words` must start at the area's base and reach the calibration
  // cell, which holds what keep_factory_cells stored.
  const uint16_t kept = words[index_of(row)];
  uint16_t now = 0;
  if (!read_calibration(link, row, now)) return false;
  if (now == kept) return true;
  const MidrangeRecipe& r = recipe();
  // Reading the word moved the counter on, so it is brought back before the load.
  if (!to_calibration(link, row) || !link.send_command(CMD_LOAD_PROGRAM) || !link.send_data(kept) ||
      !link.send_command(r.program_command) || !link.wait_ms(row.waits.program_ms) ||
      (r.end_command != NO_COMMAND && !link.send_command(r.end_command)))
    return false;
  // With given_ set, the change was already announced by keep_factory_cells; a difference without
  // it means the chip's own word did not survive.
  if (!given_) {
    events.note("Note: the calibration word at " + where(row) + " read " + hex4(now) +
                " after the erase: " + hex4(kept) + " written back.");
  }
  return true;
}

// The first read starts wherever the counter stands, so the caller must come from a fresh mode
// entry. The second entry returns the counter to 0 for the EEPROM.
bool CalibratedFamily::read_chip(Link& link, const ChipRow& row, memory_image& image) const {
  const AddressMap& map = row.map;
  if (!link.read_words(CMD_READ_PROGRAM, image.program_memory, map.program.words)) return false;
  if (map.data.words > 0 &&
      (!enter(link) || !link.read_words(CMD_READ_DATA, image.data_memory, map.data.words)))
    return false;
  return link.send_command(CMD_LOAD_CONFIGURATION) && link.send_data(BLANK_WORD) &&
         link.read_words(CMD_READ_PROGRAM, image.config_memory, map.config.words);
}

std::span<const std::string_view> CalibratedFamily::variables() const {
  return VARIABLES;
}

// The other methods ignore the parser's result, so a malformed value has to be stopped here,
// before the job starts.
bool CalibratedFamily::check_variables(std::string& error) const {
  CalibrationChoice choice;
  if (read_calibration_choice(osccal_value(), choice)) return true;
  error =
      "Error: FERNWICK_OSCCAL takes the chip's calibration word in hexadecimal (0 to 3FFF), "
      "file, or lost ('" +
      printable(osccal_value()) + "')!\n";
  return false;
}

}  // namespace fernwick

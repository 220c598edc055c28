// The family of the 12F629, 12F675, 16F630 and 16F676: the factory's
// oscillator calibration, a RETLW 0x34xx in the last program word, and its
// bandgap calibration, bits 13-12 of 0x2007, survive every write.
//
// Before the erase both are read and kept. After it the last word is written
// with the kept word, and 0x2007 as (file & 0x01FF) | (kept & 0x3000). The
// file's own word at 0x3FF is left out unless the user asks for it
// (FERNWICK_OSCCAL=file), or gives the word to write (FERNWICK_OSCCAL=34XX).
// A code-protected chip reads 0 in program memory, so its calibration cannot
// be kept: without FERNWICK_OSCCAL it is refused. Its bandgap bits read
// as they are and are kept either way.
#include <cctype>
#include <cstdio>

#include "device/family.h"

namespace fernwick {

namespace {

constexpr uint16_t USER_BITS = 0x01FF;     // what the file sets in 0x2007
constexpr uint16_t BANDGAP_BITS = 0x3000;  // BG1:BG0, the factory's
constexpr uint16_t RETLW_MASK = 0x3F00;
constexpr uint16_t RETLW = 0x3400;  // RETLW k: 11 01xx kkkk kkkk

bool is_retlw(uint16_t word) {
  return (word & RETLW_MASK) == RETLW;
}

std::string hex4(uint16_t word) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", word);
  return text;
}

bool increment(Link& link, int times) {
  for (int i = 0; i < times; ++i)
    if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
  return true;
}

bool read_calibration(Link& link, const ChipRow& row, KeptCells& kept) {
  const int last = row.sizes.program_words - 1;
  kept = {};
  if (!link.enter_program_mode(row.entry) || !increment(link, last) ||
      !link.read_words(CMD_READ_PROGRAM, &kept.last_word, 1) ||
      !link.send_command(CMD_LOAD_CONFIGURATION) || !link.send_data(BLANK_WORD) ||
      !increment(link, CONFIG_WORD_INDEX) || !link.read_words(CMD_READ_PROGRAM, &kept.config, 1) ||
      !link.set_lines(INSERTION_PATTERN))
    return false;
  kept.program_protected = (kept.config & row.program_protect) != row.program_protect;
  return true;
}

// The refusal of a protected chip whose calibration no one has given.
std::string refusal(const ChipRow& row, const char* why) {
  return "\aError: The PIC" + std::string(row.name) +
         " is code protected, so its oscillator calibration at 0x3FF cannot be read and the "
         "erase would destroy it" +
         why +
         "! Give the chip's calibration word as FERNWICK_OSCCAL=34XX (hexadecimal, as 3480). "
         "Nothing was written.\n";
}

KeepPlan keep_calibration(const ChipRow& row, const KeptCells& kept, const KeepChoice& choice,
                          memory_image& image) {
  KeepPlan plan;
  const int last = row.sizes.program_words - 1;
  char at_text[8];
  std::snprintf(at_text, sizeof at_text, "0x%X", static_cast<unsigned>(last));
  const std::string at = at_text;
  const uint16_t file_word = image.program_memory[last];
  const bool file_has_word = file_word != BLANK_WORD;
  const std::string chips =
      kept.program_protected ? "unreadable calibration" : hex4(kept.last_word);

  uint16_t word = kept.last_word;
  switch (choice.source) {
    case KeepChoice::kChip:
      if (kept.program_protected) {
        plan.refused = true;
        plan.refusal = refusal(row, "");
        return plan;
      }
      if (file_has_word && file_word != kept.last_word) {
        plan.notes.push_back("Warning: the file's word at " + at + " (" + hex4(file_word) +
                             ") was left out: " + at +
                             " holds each chip's own oscillator calibration, and this PIC" +
                             row.name + " keeps its " + hex4(kept.last_word) +
                             "; FERNWICK_OSCCAL=file writes the file's word instead.");
      }
      break;
    case KeepChoice::kFile:
      if (!file_has_word) {
        if (kept.program_protected) {
          plan.refused = true;
          plan.refusal = refusal(row, ", and the file has no word there for FERNWICK_OSCCAL=file");
          return plan;
        }
        plan.notes.push_back("Note: FERNWICK_OSCCAL=file, but the file has no word at " + at +
                             ": the chip keeps its " + hex4(kept.last_word) + ".");
        break;
      }
      word = file_word;
      if (kept.program_protected || word != kept.last_word)
        plan.notes.push_back("Note: " + at + " takes the file's word " + hex4(word) +
                             " (FERNWICK_OSCCAL=file) in place of the chip's " + chips + ".");
      break;
    case KeepChoice::kWord:
      word = choice.word;
      if (kept.program_protected || word != kept.last_word)
        plan.notes.push_back("Note: " + at + " takes " + hex4(word) +
                             " from FERNWICK_OSCCAL in place of the chip's " + chips + ".");
      break;
  }
  if (!kept.program_protected && !is_retlw(kept.last_word)) {
    plan.notes.insert(plan.notes.begin(), "Warning: the PIC" + std::string(row.name) +
                                              "'s oscillator calibration is already lost: " + at +
                                              " holds " + hex4(kept.last_word) +
                                              ", no RETLW 0x34xx. Writing on.");
  }
  image.program_memory[last] = word;
  uint16_t& config = image.config_memory[CONFIG_WORD_INDEX];
  config = static_cast<uint16_t>((config & USER_BITS) | (kept.config & BANDGAP_BITS));
  return plan;
}

}  // namespace

const FamilyHooks OSCILLATOR_CALIBRATION = {
    .before_erase = read_calibration,
    .after_erase = keep_calibration,
};

bool read_keep_choice(std::string_view value, KeepChoice& choice) {
  choice = {};
  if (value.empty()) return true;
  std::string lower;
  for (char c : value) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "file") {
    choice.source = KeepChoice::kFile;
    return true;
  }
  std::string_view digits = lower;
  if (digits.substr(0, 2) == "0x") digits.remove_prefix(2);
  if (digits.empty() || digits.size() > 4) return false;
  unsigned word = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    word = word * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  if (!is_retlw(static_cast<uint16_t>(word))) return false;
  choice.source = KeepChoice::kWord;
  choice.word = static_cast<uint16_t>(word);
  return true;
}

}  // namespace fernwick

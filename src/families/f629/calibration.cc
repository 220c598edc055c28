// The factory calibration kept across the erase (families/f629/calibration.h).
#include "families/f629/calibration.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace fernwick {

namespace {

// What the chip held before the erase.
struct KeptCells {
  uint16_t last_word = BLANK_WORD;  // the last program word
  uint16_t id = BLANK_WORD;         // 0x2006
  uint16_t config = BLANK_WORD;     // 0x2007
  bool program_protected = false;   // then the last word read as 0
};

// What becomes of the job.
struct KeepPlan {
  bool refused = false;
  std::string refusal;             // for the console, when refused
  std::vector<std::string> notes;  // lines for standard error
  FactoryCalibration calibration;  // what was read, and what is written back
};

constexpr char ALERT = 7;               // BEL, at the head of the refusal
constexpr uint16_t USER_BITS = 0x01FF;  // what the file sets in 0x2007
// Compares all six opcode bits, the two marked x included: 0x3480 passes, 0x3580 does not.
constexpr uint16_t RETLW_MASK = 0x3F00;
constexpr uint16_t RETLW = 0x3400;  // RETLW k: 11 01xx kkkk kkkk

bool is_retlw(uint16_t word) {
  return (word & RETLW_MASK) == RETLW;
}

std::string hex4(uint16_t word) {
  // Room for "0xFFFF" and its terminator, seven characters.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", word);
  return text;
}

// Stops at the first command that fails, leaving the address partway; zero times sends nothing and
// succeeds.
bool increment(Link& link, int times) {
  for (int i = 0; i < times; ++i)
    if (!link.send_command(CMD_INCREMENT_ADDRESS)) return false;
  return true;
}

// From address 0 in program mode: the last program word, then 0x2006 and
// 0x2007.
bool read_cells(Link& link, const ChipRow& row, KeptCells& kept) {
  // Program memory is read first because Load Configuration moves the address out of it. With 1024
  // words, 1023 increments reach 0x3FF. No increment stands between the reads of 0x2006 and
  // 0x2007, as read_words itself steps on past the word it reads.
  const int last = row.map.program.words - 1;
  kept = {};
  if (!increment(link, last) || !link.read_words(CMD_READ_PROGRAM, &kept.last_word, 1) ||
      !link.send_command(CMD_LOAD_CONFIGURATION) || !link.send_data(BLANK_WORD) ||
      !increment(link, DEVICE_ID_ADDRESS - CONFIG_BASE) ||
      !link.read_words(CMD_READ_PROGRAM, &kept.id, 1) ||
      !link.read_words(CMD_READ_PROGRAM, &kept.config, 1))
    return false;
  // Protection bits are active low, and one of them at 0 is enough: under a mask of 0x0080, 0x3F7F
  // counts as protected.
  kept.program_protected = (kept.config & row.program_protect) != row.program_protect;
  return true;
}

// The refusal of a protected chip whose calibration no one has given.
std::string refusal(const ChipRow& row, const char* why) {
  return std::string(1, ALERT) + "Error: The PIC" + row.name +
         " is code protected, so its oscillator calibration at 0x3FF cannot be read and the "
         "erase would destroy it" +
         why +
         "! Give the chip's calibration word as FERNWICK_OSCCAL=34XX (hexadecimal, as 3480). "
         "Nothing was written.\n";
}

// The same word everywhere, all ones or all zeros: no chip answered, or the
// line that reads the chip's data is stuck.
bool read_line_stuck(const KeptCells& kept) {
  // The device ID tells a dead line from a live chip: a protected chip's last word is 0 too, and a
  // blank one is all ones, but a real ID is neither.
  return kept.id == kept.last_word && kept.config == kept.last_word &&
         (kept.last_word == BLANK_WORD || kept.last_word == 0);
}

// Decides from the values alone and sends nothing to the chip. A refusal returns before the image
// is touched; otherwise the image leaves with its last program word and its configuration word
// settled, and the notes say what differs from the chip or the file.
KeepPlan plan_keeping(const ChipRow& row, const KeptCells& kept, const FamilyChoice& choice,
                      memory_image& image) {
  KeepPlan plan;
  plan.calibration.chip = row.name;
  plan.calibration.word = kept.last_word;
  // Bits 13 and 12 as a number from 0 to 3: 0x11FF gives 1.
  plan.calibration.bandgap = (kept.config & BANDGAP_BITS) >> 12;
  plan.calibration.erased = true;
  // Protection is tested first: the 0 read from a protected chip is no RETLW and would be reported
  // as lost, though the chip may still hold its word.
  plan.calibration.state = kept.program_protected     ? FactoryCalibration::kUnreadable
                           : is_retlw(kept.last_word) ? FactoryCalibration::kKept
                                                      : FactoryCalibration::kLost;
  // This comes before the user's choice is looked at. All ones would pass for a chip whose
  // calibration is lost and all zeros for a protected one, and a choice of file, word or lost
  // would then go on to the erase.
  if (read_line_stuck(kept)) {
    // Nothing read is the chip's.
    plan.calibration.state = FactoryCalibration::kUnreadable;
    // Outside 0 to 3, so it cannot be taken for bits that were read.
    plan.calibration.bandgap = -1;
    char word[8];
    std::snprintf(word, sizeof word, "0x%04X", kept.last_word);
    plan.refused = true;
    plan.refusal = std::string(1, ALERT) + "Error: The PIC" + row.name + " read " + word +
                   " at its device ID, its calibration word 0x3FF and its configuration word "
                   "alike: no chip answers, or the programmer's read line is stuck (the chip's "
                   "data pin to the status input)! Its calibration cannot be kept. Nothing was "
                   "written.\n";
    return plan;
  }
  const int last = row.map.program.words - 1;
  char at_text[8];
  std::snprintf(at_text, sizeof at_text, "0x%X", static_cast<unsigned>(last));
  const std::string at = at_text;
  const uint16_t file_word = image.program_memory[last];
  // A blank word in the file cannot be told from no word at all; both count as none.
  const bool file_has_word = file_word != BLANK_WORD;
  const std::string chips =
      kept.program_protected ? "unreadable calibration" : hex4(kept.last_word);

  uint16_t word = kept.last_word;
  switch (choice.source) {
    case FamilyChoice::kLost:
      // The user gives up a calibration that is lost (the file's word, or
      // blank); one the chip still holds is kept, as without the variable.
      if (kept.program_protected || !is_retlw(kept.last_word)) {
        word = file_word;
        break;
      }
      [[fallthrough]];
    case FamilyChoice::kChip:
      // The two refusals here concern kChip alone: kLost falls through only when the chip is
      // readable and holds a RETLW, which passes both tests.
      if (kept.program_protected) {
        plan.refused = true;
        plan.refusal = refusal(row, "");
        return plan;
      }
      if (!is_retlw(kept.last_word)) {
        plan.refused = true;
        plan.refusal = std::string(1, ALERT) + "Error: The PIC" + row.name +
                       "'s oscillator calibration is lost already: " + at + " holds " +
                       hex4(kept.last_word) +
                       ", no RETLW 0x34xx! Give the chip's calibration as "
                       "FERNWICK_OSCCAL=34XX,bg=N, or set FERNWICK_OSCCAL=lost to write the chip "
                       "without it. Nothing was written.\n";
        return plan;
      }
      // The chip's word stays chosen either way; the note appears only where the file holds a
      // different one.
      if (file_has_word && file_word != kept.last_word) {
        plan.notes.push_back("Warning: the file's word at " + at + " (" + hex4(file_word) +
                             ") was left out: " + at +
                             " holds each chip's own oscillator calibration, and this PIC" +
                             row.name + " keeps its " + hex4(kept.last_word) +
                             "; FERNWICK_OSCCAL=file writes the file's word instead.");
      }
      break;
    case FamilyChoice::kFile:
      // Only a calibration: anything else in its place (nothing, a
      // protected chip's read-back of 0) would lose the chip's.
      if (!is_retlw(file_word)) {
        plan.refused = true;
        plan.refusal =
            std::string(1, ALERT) + "Error: FERNWICK_OSCCAL=file, but the file " +
            (file_has_word ? "holds " + hex4(file_word) + " at " + at : "has no word at " + at) +
            ", no RETLW 0x34xx! Unset FERNWICK_OSCCAL to keep the PIC" + row.name +
            "'s own calibration, or give the word. Nothing was written.\n";
        return plan;
      }
      word = file_word;
      // What a protected chip returned is not its calibration, so a match with it would prove
      // nothing and the note is given regardless.
      if (kept.program_protected || word != kept.last_word)
        plan.notes.push_back("Note: " + at + " takes the file's word " + hex4(word) +
                             " (FERNWICK_OSCCAL=file) in place of the chip's " + chips + ".");
      break;
    case FamilyChoice::kWord:
      // read_family_choice has already held this word to the RETLW pattern, so it is not tested
      // again.
      word = choice.word;
      if (kept.program_protected || word != kept.last_word)
        plan.notes.push_back("Note: " + at + " takes " + hex4(word) +
                             " from FERNWICK_OSCCAL in place of the chip's " + chips + ".");
      break;
  }
  // kChip has been refused by now in this state, so this concerns the other three choices. It goes
  // in front so that the warning precedes the note on the word replacing the lost one.
  if (!kept.program_protected && !is_retlw(kept.last_word)) {
    plan.notes.insert(plan.notes.begin(), "Warning: the PIC" + std::string(row.name) +
                                              "'s oscillator calibration is already lost: " + at +
                                              " holds " + hex4(kept.last_word) +
                                              ", no RETLW 0x34xx. Writing on.");
  }
  image.program_memory[last] = word;
  uint16_t& config = image.config_memory[CONFIG_WORD_INDEX];
  // A negative choice means none was given, and the chip's own bits stay; they come from the
  // configuration word, so a protected chip keeps them too. A choice of 2 gives 0x2000.
  const uint16_t bandgap = choice.bandgap >= 0 ? static_cast<uint16_t>(choice.bandgap << 12)
                                               : static_cast<uint16_t>(kept.config & BANDGAP_BITS);
  // The bits can differ only when a choice was given, so the number printed is never the -1 that
  // stands for none.
  if (bandgap != (kept.config & BANDGAP_BITS)) {
    plan.notes.push_back("Note: the bandgap bits take " + std::to_string(choice.bandgap) +
                         " from FERNWICK_OSCCAL in place of the chip's " +
                         std::to_string((kept.config & BANDGAP_BITS) >> 12) + ".");
  }
  // With chip bandgap 1, a file's 0x3F84 becomes 0x0184 | 0x1000 = 0x1184; whatever the file has
  // in the bandgap bits is dropped.
  config = static_cast<uint16_t>((config & USER_BITS) | bandgap);
  // A protected chip stays kUnreadable, since what was replaced is not known. The kLost test comes
  // second so that it overrides both: giving up a blank cell for a file's 0x3480 ends as
  // kReplaced, for a blank file word as kLost.
  if (choice.source != FamilyChoice::kChip && !kept.program_protected &&
      (word != kept.last_word || bandgap != (kept.config & BANDGAP_BITS)))
    plan.calibration.state = FactoryCalibration::kReplaced;
  if (choice.source == FamilyChoice::kLost && !is_retlw(word))
    plan.calibration.state = FactoryCalibration::kLost;
  if (is_retlw(word)) {
    plan.calibration.restore_word = word;
    plan.calibration.restore_bandgap = bandgap >> 12;
  }
  return plan;
}

}  // namespace

// Must run before the erase, in program mode at address 0. False means a link failure, with no
// event sent, or a refusal, which is reported after the calibration and the notes; the caller must
// not erase on either. On true the image holds what restore_calibration needs.
bool keep_calibration(Link& link, const ChipRow& row, const FamilyChoice& choice,
                      memory_image& image, JobEvents& events) {
  KeptCells kept;
  if (!read_cells(link, row, kept)) return false;
  const KeepPlan plan = plan_keeping(row, kept, choice, image);
  events.calibration(plan.calibration);
  for (const std::string& note : plan.notes) events.note(note);
  if (plan.refused) events.refused(plan.refusal);
  return !plan.refused;
}

// Runs after the erase with the address at 0, on the image keep_calibration has settled. It
// programs the last word, then the bandgap: an image configuration of 0x1184 goes out as 0x1FFF,
// leaving the other bits for later.
bool restore_calibration(Link& link, const ChipRow& row, const memory_image& image,
                         uint16_t program_command, JobEvents& events) {
  const int last = row.map.program.words - 1;
  const uint16_t word = image.program_memory[last];
  // The bandgap bits alone, every other bit 1: the configuration pass
  // programs the final value over them, a program cycle only clearing bits.
  const uint16_t config =
      static_cast<uint16_t>(image.config_memory[CONFIG_WORD_INDEX] | (BLANK_WORD & ~BANDGAP_BITS));
  // One word's cycle, ending with a step to the next address. The first failure ends the chain,
  // and with it the restore.
  const auto program = [&](uint16_t value) {
    return link.send_command(CMD_LOAD_PROGRAM) && link.send_data(value) &&
           link.send_command(program_command) && link.wait_ms(row.waits.program_ms) &&
           link.send_command(CMD_INCREMENT_ADDRESS);
  };
  // A calibration given up (FERNWICK_OSCCAL=lost) has no word to write.
  if (!increment(link, last) || (is_retlw(word) ? !program(word) : !increment(link, 1)) ||
      !link.send_command(CMD_LOAD_CONFIGURATION) || !link.send_data(BLANK_WORD) ||
      !increment(link, CONFIG_WORD_INDEX) || !program(config))
    return false;
  // Reached when every command was sent; the cells are not read back here.
  events.calibration_restored();
  return true;
}

// Accepts file, lost, or one to four hex digits with an optional 0x before and ,bg=0 to ,bg=3
// after, in either case. The choice is reset first and filled only once all checks pass, so a
// false return leaves the defaults.
bool read_family_choice(std::string_view value, FamilyChoice& choice) {
  choice = {};
  if (value.empty()) return true;
  std::string lower;
  for (char c : value) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "file" || lower == "lost") {
    choice.source = lower == "file" ? FamilyChoice::kFile : FamilyChoice::kLost;
    return true;
  }
  std::string_view digits = lower;
  int bandgap = -1;
  // "3480,bg=2" splits into the digits 3480 and bandgap 2. Without a comma the bandgap stays -1,
  // which keeps the chip's.
  if (const size_t comma = digits.find(','); comma != std::string_view::npos) {
    const std::string_view bits = digits.substr(comma + 1);
    if (bits.size() != 4 || bits.substr(0, 3) != "bg=" || bits[3] < '0' || bits[3] > '3')
      return false;
    bandgap = bits[3] - '0';
    digits = digits.substr(0, comma);
  }
  if (digits.substr(0, 2) == "0x") digits.remove_prefix(2);
  // Four digits at most, counted after the prefix is gone, keep the value within 16 bits.
  if (digits.empty() || digits.size() > 4) return false;
  unsigned word = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    word = word * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  // Short input is not padded on the right: 480 is 0x0480 and is turned down.
  if (!is_retlw(static_cast<uint16_t>(word))) return false;
  choice.source = FamilyChoice::kWord;
  choice.word = static_cast<uint16_t>(word);
  choice.bandgap = bandgap;
  return true;
}

}  // namespace fernwick

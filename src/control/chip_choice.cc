#include "control/chip_choice.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "families/family.h"
#include "platform/console.h"
#include "platform/printable.h"
#include "ports/options.h"

namespace fernwick {

bool chip_named(ChipNamed& named) {
  named = {};
  const char* value = std::getenv("FERNWICK_CHIP");
  if (value == nullptr || *value == '\0') return true;
  if (strcasecmp(value, "LVP") == 0) {
    named.any_low_voltage = true;
    return true;
  }
  named.row = chip_by_name(value);
  if (named.row) return true;
  // The list is longer than a formatted console line takes.
  console_write(std::string(1, BEL) + "Error: FERNWICK_CHIP names no chip this tool knows ('" +
                printable(value) + "'); it knows " + chip_names() + "!\n");
  // The name one typo away, as the port settings' hints have it: two edits
  // make another chip ("16F877A" is no 16F627A).
  std::string_view name = value;
  if (name.size() > 3 && strncasecmp(value, "PIC", 3) == 0) name.remove_prefix(3);
  std::vector<std::string_view> names;
  for (const ChipRow& row : chip_table()) names.push_back(row.name);
  if (const std::optional<size_t> near = nearest_name(name, names, 1)) {
    console_printf("Hint: did you mean `%s`? (FERNWICK_CHIP=%s)\n", names[*near].data(),
                   names[*near].data());
  }
  return false;
}

void print_vpp_hint(const ChipIdentity& identity, bool vpp_line, const std::string& variable) {
  if (vpp_line || !identity.named || identity.by_id || !no_id_read(identity.id_word)) return;
  if (family_of(*identity.row).entry() != Entry::kTogether) return;
  std::fprintf(stderr,
               "Hint: a PIC%s set to its internal oscillator with MCLR off may start its program "
               "when VDD and VPP rise together, and then show no ID; a programmer with a switch of "
               "its own for VPP, its pin given as vpp= in %s, raises VPP first.\n",
               identity.row->name, variable.c_str());
}

void print_calibration_read(const ChipRow& row, const memory_image& image) {
  const AreaPlace& config = row.map.config;
  for (const ConfigCell& cell : row.map.cells) {
    if (cell.role != CellRole::kCalibration || !config.holds_device(cell.address)) continue;
    std::fprintf(stderr, "Note: the PIC%s's calibration word at 0x%04X is 0x%04X.\n", row.name,
                 static_cast<unsigned>(cell.address),
                 image.config_memory[cell.address - config.device_base]);
  }
}

bool chip_known(const ChipIdentity& identity) {
  return identity.by_id != nullptr || identity.named;
}

// A word at 0x2006 that an empty socket, an unpowered chip or one that
// does not answer gives: all ones or all zeros.
bool no_id_read(uint16_t word) {
  return word == BLANK_WORD || word == 0;
}

void print_vpp_on_low_voltage_chip(const ChipIdentity& identity) {
  const std::string name = identity.by_id->name;
  char id[8];
  std::snprintf(id, sizeof id, "0x%04X", identity.id_word);
  console_write(std::string(1, BEL) + "Error: The chip's device ID " + id + " is a PIC" + name +
                "'s: it takes at most about 9 V on MCLR, and this look at its ID has put about "
                "13 V there! Never put a 16F1xxx in the socket without naming it: "
                "FERNWICK_CHIP=" +
                name +
                " (or FERNWICK_CHIP=LVP) works it through its low-voltage entry, with no VPP. "
                "Nothing was written.\n");
}

void print_no_low_voltage_answer(uint16_t id_word) {
  if (no_id_read(id_word)) {
    console_printf(
        "%cError: No chip answered the low-voltage key (0x8006 read 0x%04X)! Nothing was "
        "written.\n",
        BEL, id_word);
  } else {
    console_printf(
        "%cError: The chip that answered the low-voltage key has the device ID 0x%04X, which "
        "names no 16F1xxx this tool knows! Nothing was written.\n",
        BEL, id_word);
  }
}

void print_chip_found(const ChipIdentity& identity) {
  if (identity.by_id && is_whole_word_id(identity.id_word)) {
    std::fprintf(stderr, "Chip: PIC%s (device ID 0x%04X; its revision is in 0x8005).\n",
                 identity.by_id->name, identity.id_word);
    return;
  }
  if (identity.by_id) {
    std::fprintf(stderr, "Chip: PIC%s, revision %u (device ID 0x%04X).\n", identity.by_id->name,
                 static_cast<unsigned>(identity.id_word & ~ID_MASK & 0x3FFF), identity.id_word);
    return;
  }
  const std::string taken = chip_known(identity) ? std::string("the PIC") + identity.row->name +
                                                       " that FERNWICK_CHIP names"
                                                 : "a PIC16x84 without ID";
  if (no_id_read(identity.id_word)) {
    std::fprintf(stderr, "Chip: no device ID read (0x%04X); taken as %s.\n", identity.id_word,
                 taken.c_str());
  } else {
    std::fprintf(stderr, "ID 0x%04X names no chip this tool knows: taken as %s.\n",
                 identity.id_word, taken.c_str());
  }
}

void print_chip_mismatch(const ChipIdentity& identity) {
  console_printf(
      "%cError: FERNWICK_CHIP names a PIC%s, but the chip's device ID 0x%04X is a PIC%s's! "
      "Nothing was written.\n",
      BEL, identity.row->name, identity.id_word, identity.by_id->name);
}

void print_file_does_not_fit(const HexLoad& load, const ChipRow& row, const AddressMap& map) {
  const auto last = [](const AreaPlace& area) {
    return static_cast<unsigned>(area.device_end() - 1);
  };
  char eeprom[32] = "no EEPROM";
  if (map.data.words > 0)
    std::snprintf(eeprom, sizeof eeprom, "EEPROM 0x%04X-0x%04X",
                  static_cast<unsigned>(map.data.device_base), last(map.data));
  console_printf(
      "%cError: The file has a word at 0x%04X, outside the PIC%s (program memory 0x%04X-0x%04X, "
      "configuration 0x%04X-0x%04X, %s)! Nothing was written.\n",
      BEL, static_cast<unsigned>(load.first_outside), row.name,
      static_cast<unsigned>(map.program.device_base), last(map.program),
      static_cast<unsigned>(map.config.device_base), last(map.config), eeprom);
}

void print_name_check(const ChipIdentity& identity) {
  if (!identity.named) return;
  if (identity.mismatch && identity.by_id->family == FamilyId::kEnhanced) {
    // Unnamed, a 16F1xxx would get VPP.
    std::fprintf(stderr,
                 "Hint: FERNWICK_CHIP names a PIC%s; name the PIC%s the ID names "
                 "(FERNWICK_CHIP=%s, or FERNWICK_CHIP=LVP), and never leave it unset for a "
                 "16F1xxx.\n",
                 identity.row->name, identity.by_id->name, identity.by_id->name);
  } else if (identity.mismatch) {
    std::fprintf(stderr,
                 "Hint: this chip names itself by its device ID: unset FERNWICK_CHIP (it names a "
                 "PIC%s) and the tool takes the PIC%s the ID names.\n",
                 identity.row->name, identity.by_id->name);
  } else if (!identity.by_id) {
    std::fprintf(stderr,
                 "Hint: the chip gave no device ID and was taken as the PIC%s that FERNWICK_CHIP "
                 "names: check that it is the chip in the socket, or unset FERNWICK_CHIP to take "
                 "it as a PIC16x84.\n",
                 identity.row->name);
  }
}

namespace {

// The configuration cells of the map, in order, with the fields the row
// gives each.
struct ConfigWord {
  uint32_t address;
  uint16_t word;
  std::span<const ConfigField> fields;
};
std::vector<ConfigWord> config_words(const ChipRow& row, const memory_image& image) {
  std::vector<ConfigWord> words;
  for (const ConfigCell& cell : row.map.cells) {
    if (cell.role != CellRole::kConfig || !row.map.config.holds_device(cell.address)) continue;
    // The bits the user does not set read 1, whatever the image holds.
    const uint16_t word =
        (image.config_memory[cell.address - row.map.config.device_base] | ~cell.mask) & 0x3FFF;
    words.push_back({cell.address, word, words.empty() ? row.config_fields : row.config2_fields});
  }
  return words;
}

}  // namespace

void print_configuration(const ChipRow& row, const memory_image& image) {
  const std::vector<ConfigWord> words = config_words(row, image);
  if (words.empty()) return;
  std::string line = words.size() == 1 ? "Configuration word " : "Configuration words ";
  for (size_t i = 0; i < words.size(); ++i) {
    char head[32];
    std::snprintf(head, sizeof head, "%s0x%04X: 0x%04X", i ? "; " : "",
                  static_cast<unsigned>(words[i].address), words[i].word);
    line += head;
    if (!words[i].fields.empty()) line += ", " + describe_config(words[i].fields, words[i].word);
  }
  std::fprintf(stderr, "%s.\n", line.c_str());
}

void warn_if_it_runs(const ChipRow& row, const memory_image& image, bool vpp_line) {
  const std::vector<ConfigWord> words = config_words(row, image);
  if (vpp_line || row.runs_mask == 0 || words.empty() ||
      (words[0].word & row.runs_mask) != row.runs_value ||
      family_of(row).entry() != Entry::kTogether)
    return;
  std::fprintf(stderr,
               "%cWarning: the file sets the internal oscillator with MCLR off: the PIC%s will "
               "start its program as soon as VDD rises, and this programmer raises VDD and VPP "
               "together, so it may never get the chip into program mode again (no device ID, "
               "then verify errors). Set MCLR on or another oscillator in the file, or give the "
               "programmer a VPP switch of its own (vpp= in the pin map).\n",
               BEL, row.name);
}

void print_variable_not_read(std::string_view variable, const ChipRow& row) {
  std::string chips;
  const std::vector<const ChipRow*> rows = rows_reading(variable);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) chips += i + 1 == rows.size() ? " and " : ", ";
    chips += rows[i]->name;
  }
  const std::string name(variable);
  console_printf(
      "%cError: %s is set, but the PIC%s takes no %s; it is for the %s! Unset it. Nothing was "
      "written.\n",
      BEL, name.c_str(), row.name, name.c_str(), chips.c_str());
}

void print_naming_hint() {
  std::fprintf(stderr,
               "Hint: the chip gave no device ID, so it was taken as a PIC16x84; name another "
               "chip with FERNWICK_CHIP=NAME (%s).\n",
               chip_names().c_str());
}

}  // namespace fernwick

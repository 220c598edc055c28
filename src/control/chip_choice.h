// Which chip a job works on, and what the run says about it: the chip the
// user names in FERNWICK_CHIP, the line on standard error that names the chip
// found, and the refusals when the chip or the file does not fit.
#pragma once

#include <string_view>

#include "chips/chips.h"
#include "hexfile/hex_reader.h"
#include "image/memory_image.h"

namespace fernwick {

// What FERNWICK_CHIP names: a row, or with LVP (any case) any chip of the
// enhanced midrange, found through the low-voltage key; neither when unset
// or empty.
struct ChipNamed {
  const ChipRow* row = nullptr;
  bool any_low_voltage = false;
  // The chip takes no VPP: the run enters it only by the low-voltage key.
  bool low_voltage() const {
    return any_low_voltage || (row != nullptr && row->family == FamilyId::kEnhanced);
  }
};

// False, after "%cError: FERNWICK_CHIP names no chip this tool knows
// ('NAME'); it knows ...!\n", for a name that is no row.
bool chip_named(ChipNamed& named);

// After the look at the ID with VPP: the chip is one of the enhanced
// midrange, which takes at most about 9 V on MCLR, and must be named.
void print_vpp_on_low_voltage_chip(const ChipIdentity& identity);
// After the look at the ID through the low-voltage key: no chip of the
// enhanced midrange answered.
void print_no_low_voltage_answer(uint16_t id_word);

// A word at 0x2006 that an empty socket, an unpowered chip or a read line
// that does not answer gives (all ones or all zeros): no ID was read.
bool no_id_read(uint16_t word);

// On standard error: the chip found and its revision; that no ID was read;
// or that the ID read names no chip the tool knows (0x0461).
void print_chip_found(const ChipIdentity& identity);

// On standard error, after the look at the ID of a named chip that wants
// VPP before VDD and showed none, on a programmer without a VPP line of its
// own: one line, that such a chip may be running its program and that
// vpp= in `variable` (FERNWICK_LPTn) raises VPP first.
void print_vpp_hint(const ChipIdentity& identity, bool vpp_line, const std::string& variable);

// On standard error, after a read: each factory calibration word of the
// configuration area that the file now carries.
void print_calibration_read(const ChipRow& row, const memory_image& image);

// The refusal of a named chip whose ID names another.
void print_chip_mismatch(const ChipIdentity& identity);

// True when the job knows which chip it works on: one the ID names, or one
// the user named.
bool chip_known(const ChipIdentity& identity);

// The refusal of a file with words the chip has no place for: the first
// such address and the chip's ranges, as `map` gives them.
void print_file_does_not_fit(const HexLoad& load, const ChipRow& row, const AddressMap& map);

// On standard error: the configuration words `image` holds, in the chip's
// own terms: "Configuration word 0x2007: 0x3FF1, oscillator XT, watchdog
// off, power-up timer on, code protection off."
void print_configuration(const ChipRow& row, const memory_image& image);

// On standard error, before the erase: when `image` sets the internal
// oscillator with MCLR off on a chip that then starts its program as soon
// as VDD rises, a warning that a programmer without a VPP switch of its own
// (`vpp_line`) may never get it into program mode again.
void warn_if_it_runs(const ChipRow& row, const memory_image& image, bool vpp_line);
// The refusal of a job on a chip whose family does not read `variable`,
// which is set: the chips that read it, and to unset it.
void print_variable_not_read(std::string_view variable, const ChipRow& row);

// On standard error, after a verify error on a chip taken without an ID:
// how to name the chip.
void print_naming_hint();

// On standard error, after a refusal or a verify error where FERNWICK_CHIP
// chose the chip: to unset it when the chip names itself otherwise, or to
// check or unset it when the chip was taken at its word. Nothing when the
// chip's ID confirms the name, or no name was given.
void print_name_check(const ChipIdentity& identity);

}  // namespace fernwick

// The pieces of the gpasm programs that the end-to-end chip tests assemble
// and the lines they expect back about the chip: every test program carries
// the same ID words and code at both ends of program memory, and fills the
// EEPROM with the same bytes, so that a word in the wrong place shows.
#pragma once

#include <string>

namespace fernwick::testing {

// `value` as 0x and four upper-case hex digits.
std::string hex4(unsigned value);

// ID words 0x1234, a jump to main at the reset vector, a retfie at the
// interrupt vector and a loop at main.
std::string gpasm_code();

// gpasm_code(), and "ab" as two RETLWs ending at program word `last_word`.
std::string gpasm_code_at_both_ends(unsigned last_word);

// `de` lines for EEPROM bytes 0 to `bytes` - 1, each a different value.
std::string gpasm_eeprom(unsigned bytes);

// The line a job prints on finding chip `name` (as FERNWICK_CHIP takes it)
// of device ID `id`, revision 0.
std::string chip_found(const std::string& name, unsigned id);

}  // namespace fernwick::testing

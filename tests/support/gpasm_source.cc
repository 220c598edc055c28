#include "support/gpasm_source.h"

#include <cstdio>

namespace fernwick::testing {

std::string hex4(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string gpasm_code() {
  return "        __idlocs 0x1234\n"
         "        org 0\n"
         "        goto main\n"
         "        org 4\n"
         "        retfie\n"
         "main:   movlw 0x3F\n"
         "        goto main\n";
}

std::string gpasm_code_at_both_ends(unsigned last_word) {
  return gpasm_code() + "        org " + hex4(last_word - 1) + "\n        dt \"ab\"\n";
}

std::string gpasm_eeprom(unsigned bytes) {
  std::string lines;
  for (unsigned i = 0; i < bytes; ++i) {
    lines += (i % 16 == 0 ? "        de " : ", ") + std::to_string((i * 37 + 11) & 0xFF);
    if (i % 16 == 15 || i + 1 == bytes) lines += "\n";
  }
  return lines;
}

std::string chip_found(const std::string& name, unsigned id) {
  return "Chip: PIC" + name + ", revision 0 (device ID " + hex4(id) + ").\n";
}

}  // namespace fernwick::testing

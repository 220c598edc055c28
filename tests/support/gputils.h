// gputils' device data, read as the tests need it: the settings a chip's
// header names for its configuration words ("_CP_OFF EQU H'3FFF'"), with the
// word each belongs to. gputils is a source independent of the chip table.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace fernwick::testing {

inline constexpr const char* GPUTILS = "/usr/share/gputils";

// Empty when gputils' data is there; otherwise why a test cannot use it.
std::string missing_gputils();

// The settings of /usr/share/gputils/header/p<chip>.inc (chip in lower
// case, "16f628a") by name, each its word's value; the 16F87/88's settings
// of 0x2008 (after the header's "CONFIG2 Options" line) in `second`.
struct HeaderSettings {
  std::map<std::string, uint16_t> first;   // 0x2007
  std::map<std::string, uint16_t> second;  // 0x2008
  std::map<std::string, uint16_t> all;     // every "_NAME EQU H'XXXX'" line
};
HeaderSettings header_settings(const std::string& chip);

}  // namespace fernwick::testing

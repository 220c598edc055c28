#include "support/gputils.h"

#include <fstream>
#include <sstream>

namespace fernwick::testing {

namespace {

long hex_number(const std::string& digits) {
  if (digits.empty() || digits.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
    return -1;
  return std::stol(digits, nullptr, 16);
}

}  // namespace

std::string missing_gputils() {
  if (std::ifstream(std::string(GPUTILS) + "/header/p16f84.inc")) return "";
  return "gputils' device data is not installed (Debian package gputils)";
}

HeaderSettings header_settings(const std::string& chip) {
  HeaderSettings s;
  std::ifstream in(std::string(GPUTILS) + "/header/p" + chip + ".inc");
  // The settings follow the "Configuration Bits" heading; a second word's
  // follow its own ";----- CONFIG2 Options" line.
  bool in_config = false, second = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Configuration Bits") != std::string::npos) in_config = true;
    if (line.find("CONFIG2 Options") != std::string::npos) second = true;
    std::istringstream words(line);
    std::string name, equ, value;
    if (line.empty() || line[0] != '_' || !(words >> name >> equ >> value) || equ != "EQU" ||
        value.size() < 7 || value.compare(0, 2, "H'") != 0 || value[6] != '\'')
      continue;
    const long number = hex_number(value.substr(2, 4));
    if (number < 0) continue;
    s.all[name] = static_cast<uint16_t>(number);
    if (!in_config) continue;
    if (name.rfind("_CONFIG", 0) == 0 || name.rfind("_DEVID", 0) == 0 ||
        name.rfind("_IDLOC", 0) == 0)
      continue;
    (second ? s.second : s.first)[name] = static_cast<uint16_t>(number);
  }
  return s;
}

}  // namespace fernwick::testing

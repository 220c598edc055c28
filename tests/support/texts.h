// The tool's own texts that the end-to-end tests expect, byte for byte.
#pragma once

#include <string>

namespace fernwick::testing {

inline const std::string BEL = "\a";
inline const std::string PROMPT = "Pull PIC into the socket. Press ENTER when ready.\n";
inline const std::string QUESTION = "All PIC data will be lost. Continue (Y/N)?\n\n";
inline const std::string RELEASE = "Now it is safe time to pull PIC out.\n";
inline const std::string BREAK = "\nCtrl+Break pressed. Program aborting...\n\n";
inline const std::string TERMINATED = "\nTerminated. Program aborting...\n\n";
inline const std::string HANGUP = "\nHangup. Program aborting...\n\n";
inline const std::string READ_TEXT = "\nReading PIC memory... Done.\n\n";

}  // namespace fernwick::testing

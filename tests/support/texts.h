// The tool's own texts that the end-to-end tests expect, byte for byte.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "chips/chips.h"

namespace fernwick::testing {

inline const std::string BEL = "\a";
// gpasm's file of a small 16F1847 program (movlw 0x12, goto 0; CONFIG2 with
// low-voltage programming on), worked through the low-voltage key.
inline const std::string F1847_HEX =
    ":020000040000FA\n:040000001230002892\n:020000040001F9\n:02000E00E43FCD\n"
    ":02001000FF3FB0\n:00000001FF\n";
inline const std::string PROMPT = "Pull PIC into the socket. Press ENTER when ready.\n";
inline const std::string QUESTION = "All PIC data will be lost. Continue (Y/N)?\n\n";
inline const std::string RELEASE = "Now it is safe time to pull PIC out.\n";
// After a port failure whose release could not be confirmed on the pins.
inline const std::string STILL_POWERED =
    "The PIC may still be powered: unplug the programmer before you pull PIC out.\n";
inline const std::string BREAK = "\nCtrl+Break pressed. Program aborting...\n\n";
inline const std::string TERMINATED = "\nTerminated. Program aborting...\n\n";
inline const std::string HANGUP = "\nHangup. Program aborting...\n\n";
inline const std::string READ_TEXT = "\nReading PIC memory... Done.\n\n";
// The line on standard error of a job on a chip that gave no device ID (as
// the simulated PIC16F84 does): the job takes it as a PIC16x84.
inline const std::string NO_ID_LINE =
    "Chip: no device ID read (0x3FFF); taken as a PIC16x84 without ID.\n";
// And after it, the read job's line when nothing but blank words was read
// (an empty socket, or the blank simulated PIC16F84).
inline const std::string BLANK_READ_LINE =
    "Nothing but blank words (3FFFh) was read: no chip in the socket, a chip that runs its program "
    "instead of entering program mode, or a read line that does not reach the programmer (a "
    "blank PIC16x84 reads so too).\n";
// The write job's line, before the erase, for a file of blank words.
inline std::string blank_file_line(const std::string& file) {
  return BEL + "Warning: " + file +
         " holds only blank words (3FFFh): the chip will be left erased. A read of an empty socket "
         "gives such a file.\n";
}
// Every chip the tool knows, as its messages list them: the table's, the
// one place that names the chips.
inline const std::string CHIP_NAMES = chip_names();
// The chips of a family, as a message lists them: "12F629, 12F675, 16F630
// and 16F676" (`last` the word before the last).
std::string family_chips(FamilyId family, const std::string& last = "and");
// Those of several families, in the table's order.
std::string family_chips(std::initializer_list<FamilyId> families, const std::string& last = "and");
// The families whose chips keep a factory calibration (FERNWICK_OSCCAL).
inline constexpr std::initializer_list<FamilyId> CALIBRATED_FAMILIES = {
    FamilyId::kF629, FamilyId::kF88x, FamilyId::kF684, FamilyId::kF609};
// And its last line on standard error after a verify error.
inline const std::string NAMING_HINT =
    "Hint: the chip gave no device ID, so it was taken as a PIC16x84; name another chip with "
    "FERNWICK_CHIP=NAME (" +
    CHIP_NAMES + ").\n";
// A write whose every verify pass finds the chip as written.
inline const std::string WRITE_TEXT =
    "Erasing PIC memory... Done.\n"
    "Writing PIC program memory... Verifying...\b\b\b\b\b\b\b\b\b\b\b\bDone.       \n"
    "Writing PIC data memory... Verifying...\b\b\b\b\b\b\b\b\b\b\b\bDone.\t\t\t \n"
    "Writing PIC configuration memory... Verifying...\b\b\b\b\b\b\b\b\b\b\b\bDone.\t\t\t \n\n";

// The warning before the erase of a file that makes the chip start its
// program as VDD rises, on a programmer without a VPP switch of its own.
inline std::string runs_warning(const std::string& chip) {
  return BEL + "Warning: the file sets the internal oscillator with MCLR off: the PIC" + chip +
         " will start its program as soon as VDD rises, and this programmer raises VDD and VPP "
         "together, so it may never get the chip into program mode again (no device ID, then "
         "verify errors). Set MCLR on or another oscillator in the file, or give the programmer "
         "a VPP switch of its own (vpp= in the pin map).\n";
}

// `text` without the lines that give the configuration words
// ("Configuration word 0x2007: ..."), for the tests of the other lines on
// standard error; the configuration tests and the goldens check those lines.
std::string without_configuration(const std::string& text);

// The signals besides the breaks, SIGTERM and SIGHUP whose default action
// would end the process, with the C library's name for each.
struct EndingSignal {
  std::string name;  // as the test hooks take it
  int number;
  std::string text;
};
std::vector<EndingSignal> ending_signals();
// The signals a fault of the process raises: SIGILL, SIGTRAP, SIGABRT,
// SIGBUS, SIGFPE, SIGSEGV, SIGSYS.
std::vector<EndingSignal> synchronous_signals();

}  // namespace fernwick::testing

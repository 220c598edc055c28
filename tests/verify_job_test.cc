// The verify job (-v) end to end: gpasm's programs for a 16F628A, 16F88,
// 12F675 and 16F84A written, then verified on the simulated programmer; a
// word changed in the simulated chip's file is found and named, a word the
// file does not set is not compared, and the 12F675's calibration is the
// chip's own. And the configuration words in the chip's own terms, on
// standard error, in all three jobs.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/chip_bench.h"
#include "support/gpasm_source.h"
#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

const std::string VERIFY_TEXT =
    "Verifying PIC program memory... Done.\n"
    "Verifying PIC data memory... Done.\n"
    "Verifying PIC configuration memory... Done.\n\n";

std::string source(const std::string& processor, const std::string& config,
                   const std::string& extra = "") {
  return "        processor " + processor + "\n        include <p" + processor + ".inc>\n" +
         config + gpasm_code() + extra +
         "        org 0x2100\n"
         "        de 1, 2, 3, 4\n"
         "        end\n";
}

class VerifyJob : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& why : {missing_program("gpasm", "gputils"), missing_intelhex()}) {
      if (!why.empty()) GTEST_SKIP() << why;
    }
  }
  ToolResult job(const std::string& chip, const std::string& option, const std::string& file,
                 const std::string& keys, std::vector<std::string> env = {}) {
    ToolOptions options = bench_options(BENCHES[0], dir_, chip);
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.input = keys;
    return run_tool({"/1", option, file}, options);
  }
  // The simulated chip's word at `address` set to `word`, by python3-intelhex.
  void change_chip(unsigned address, unsigned word) {
    const std::string chip = dir_.file("chip.hex");
    ASSERT_EQ(shell("/usr/bin/python3 -c \"import intelhex\nh = intelhex.IntelHex('" + chip +
                    "')\nh[" + std::to_string(2 * address) + "] = " + std::to_string(word & 0xFF) +
                    "\nh[" + std::to_string(2 * address + 1) + "] = " + std::to_string(word >> 8) +
                    "\nh.write_hex_file('" + chip + "')\""),
              0);
  }
  TempDir dir_;
};

// Each chip holds the gpasm file it was written with, verify changes
// nothing on it, and one word changed on the chip fails the job with that
// word named, in its area's text and in the summary. A word the file does
// not set may hold anything.
TEST_F(VerifyJob, EachChipHoldsItsFileAndAChangedWordIsNamed) {
  const struct {
    const char* chip;
    std::string source;
    std::string found;
    std::string config;  // the configuration line
    unsigned changed;    // the word changed on the chip, and to what
    unsigned to;
    std::string out;  // the verify job's text once it is changed
    std::string listed;
  } cases[] = {
      {"16F628A",
       source("16f628a",
              "        __config _CP_OFF & _CPD_OFF & _LVP_OFF & _BOREN_OFF & _MCLRE_ON & "
              "_PWRTE_ON & _WDT_OFF & _HS_OSC\n"),
       "Chip: PIC16F628A, revision 0 (device ID 0x1060).\n",
       "Configuration word 0x2007: 0x3F22, oscillator HS, watchdog off, power-up timer on, MCLR "
       "on, brown-out reset off, low-voltage programming off, data protection off, code "
       "protection off.\n",
       0x0000, 0x2804,
       "Verifying PIC program memory... \n\aError! Word at address 0h bad (2804h).Done.\n"
       "Verifying PIC data memory... Done.\n"
       "Verifying PIC configuration memory... Done.\n\n",
       "Verify: 1 of 4 program words, 0 of 4 data bytes and 0 of 5 configuration words differ "
       "from the file.\n  0000h: written 2805h, read 2804h\n"},
      {"16F88",
       source("16f88",
              "        __config _CONFIG1, _CP_OFF & _CPD_OFF & _LVP_OFF & _BOREN_OFF & _MCLRE_ON "
              "& _PWRTE_ON & _WDT_OFF & _HS_OSC\n"
              "        __config _CONFIG2, _IESO_OFF & _FCMEN_OFF\n"),
       "Chip: PIC16F88, revision 0 (device ID 0x0760).\n",
       "Configuration words 0x2007: 0x3F22, oscillator HS, watchdog off, power-up timer on, MCLR "
       "on, brown-out reset off, low-voltage programming off, data protection off, flash write "
       "protection off, debugger off, CCP1 on RB0, code protection off; 0x2008: 0x3FFC, "
       "fail-safe clock monitor off, clock switchover off.\n",
       0x2008, 0x3FFE,
       "Verifying PIC program memory... Done.\n"
       "Verifying PIC data memory... Done.\n"
       "Verifying PIC configuration memory... \n\aError! Word at address 2008h bad "
       "(3FFEh).Done.\n\n",
       "Verify: 0 of 4 program words, 0 of 4 data bytes and 1 of 6 configuration words differ "
       "from the file.\n  2008h: written 0000h, read 3FFEh (under 0003h)\n"},
      {"12F675",
       source("12f675",
              "        __config _CP_OFF & _CPD_OFF & _BODEN_OFF & _MCLRE_ON & _PWRTE_ON & "
              "_WDT_OFF & _XT_OSC\n"),
       "Chip: PIC12F675, revision 0 (device ID 0x0FC0).\n",
       "Configuration word 0x2007: 0x2FA1, oscillator XT, watchdog off, power-up timer on, MCLR "
       "on, brown-out reset off, code protection off, data protection off, bandgap calibration "
       "2.\n",
       0x2101, 0x00F2,
       "Verifying PIC program memory... Done.\n"
       "Verifying PIC data memory... \n\aError! Word at address 2101h bad (F2h).Done.\n"
       "Verifying PIC configuration memory... Done.\n\n",
       "Verify: 0 of 4 program words, 1 of 4 data bytes and 0 of 5 configuration words differ "
       "from the file.\n  2101h: written 02h, read F2h\n"},
      {"16F84A", source("16f84a", "        __config _CP_OFF & _PWRTE_ON & _WDT_OFF & _XT_OSC\n"),
       "Chip: PIC16F84A, revision 0 (device ID 0x0560).\n",
       "Configuration word 0x2007: 0x3FF1, oscillator XT, watchdog off, power-up timer on, code "
       "protection off.\n",
       0x2007, 0x3FF5,
       "Verifying PIC program memory... Done.\n"
       "Verifying PIC data memory... Done.\n"
       "Verifying PIC configuration memory... \n\aError! Word at address 2007h bad "
       "(3FF5h).Done.\n\n",
       "Verify: 0 of 4 program words, 0 of 4 data bytes and 1 of 5 configuration words differ "
       "from the file.\n  2007h: written 3FF1h, read 3FF5h\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    forget_chip(dir_);
    const std::string hex = assemble(dir_.path(), c.chip, c.source);
    const ToolResult w = job(c.chip, "-w", hex, "\ry");
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    // The 12F675's calibration, read before the erase, is said first.
    const std::string kept =
        std::string(c.chip) == "12F675" ? "calibration 0x3480, bandgap 2: kept\n" : "";
    EXPECT_EQ(w.err, c.found + kept + c.config);

    const std::string chip_before = read_file(dir_.file("chip.hex"));
    ToolResult v = job(c.chip, "-v", hex, "\r");
    EXPECT_EQ(v.out, BANNER + PROMPT + VERIFY_TEXT + RELEASE);
    EXPECT_EQ(v.err, c.found + c.config);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(read_file(dir_.file("chip.hex")), chip_before) << "the verify wrote the chip";

    // A word the file leaves alone: not compared.
    change_chip(0x0010, 0x0000);
    EXPECT_EQ(job(c.chip, "-V", hex, "\r").status, 0);

    change_chip(c.changed, c.to);
    v = job(c.chip, "-verify", hex, "\r");
    EXPECT_EQ(v.out, BANNER + PROMPT + c.out + RELEASE);
    EXPECT_EQ(v.status, 2);
    ASSERT_GE(v.err.size(), c.listed.size()) << v.err;
    EXPECT_EQ(v.err.substr(v.err.size() - c.listed.size()), c.listed) << v.err;
  }
}

// The 12F675 keeps its own oscillator calibration at 0x3FF, the 16F690 and
// 16F886 their calibration word at 0x2008 and 0x2009: a file's word there is
// no difference, unless FERNWICK_OSCCAL asks for the file's word or names
// one, as the write job would have written it.
TEST_F(VerifyJob, TheChipsOwnCalibrationIsComparedAsTheWriteWouldHaveWrittenIt) {
  const struct {
    const char* chip;
    std::string config;
    const char* at;  // the calibration word, where the file sets its own
    const char* word;
  } chips[] = {
      {"12F675",
       "        __config _CP_OFF & _CPD_OFF & _BODEN_OFF & _MCLRE_ON & _PWRTE_ON & _WDT_OFF & "
       "_XT_OSC\n",
       "3FF", "retlw 0x55"},
      {"16F690", "        __config _CP_OFF & _CPD_OFF & _MCLRE_ON & _WDT_OFF & _HS_OSC\n", "2008",
       "dw 0x1255"},
      {"16F886",
       "        __config _CONFIG1, _CP_OFF & _CPD_OFF & _MCLRE_ON & _WDT_OFF & _LVP_OFF & "
       "_HS_OSC\n",
       "2009", "dw 0x1255"},
  };
  for (const auto& chip : chips) {
    std::string processor = chip.chip;
    for (char& c : processor) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string hex =
        assemble(dir_.path(), processor,
                 source(processor, chip.config,
                        "        org 0x" + std::string(chip.at) + "\n        " + chip.word + "\n"));
    forget_chip(dir_);
    ASSERT_EQ(job(chip.chip, "-w", hex, "\ry").status, 0);  // keeps its 0x3480
    const struct {
      const char* osccal;
      int status;
    } cases[] = {{"", 0}, {"3480", 0}, {"lost", 0}, {"file", 2}, {"34A0", 2}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(chip.chip) + " " + c.osccal);
      const ToolResult v =
          job(chip.chip, "-v", hex, "\r", {"FERNWICK_OSCCAL=" + std::string(c.osccal)});
      EXPECT_EQ(v.status, c.status) << v.out << v.err;
      EXPECT_EQ(v.out.find("Error! Word at address " + std::string(chip.at) + "h bad (3480h)") !=
                    std::string::npos,
                c.status == 2)
          << v.out;
    }
  }
}

// A 16F1xxx is worked through its low-voltage entry in the verify job too:
// the chip that the write job left holding gpasm's file holds it, and a
// changed word is named.
TEST_F(VerifyJob, TheEnhancedMidrangeIsVerifiedThroughItsLowVoltageEntry) {
  write_file(dir_.file("p1847.asm"),
             "        processor 16f1847\n"
             "        include <p16f1847.inc>\n"
             "        __config _CONFIG1, _FOSC_HS & _WDTE_OFF & _CP_OFF & _CPD_OFF & _MCLRE_ON & "
             "_PWRTE_ON\n"
             "        __config _CONFIG2, _LVP_ON\n" +
                 gpasm_code() +
                 "        org 0xF000\n"
                 "        de 1, 2, 3, 4\n"
                 "        end\n");
  ASSERT_EQ(shell("cd " + dir_.path() + " && gpasm -o p1847.hex p1847.asm >/dev/null 2>&1"), 0);
  const std::string hex = dir_.file("p1847.hex");
  const std::vector<std::string> named = {"FERNWICK_CHIP=16F1847"};
  const std::string found = "Chip: PIC16F1847, revision 0 (device ID 0x1480).\n";
  const std::string config =
      "Configuration words 0x8007: 0x3FC2, oscillator HS, watchdog off, power-up timer on, MCLR "
      "on, "
      "code protection off, data protection off, brown-out reset on, CLKOUT off, clock switchover "
      "on, fail-safe clock monitor on; 0x8008: 0x3FFF, flash write protection off, 4x PLL on, "
      "stack "
      "overflow reset on, brown-out voltage low, debugger off, low-voltage programming on.\n";
  ASSERT_EQ(job("16F1847", "-w", hex, "\ry", named).status, 0);

  ToolResult v = job("16F1847", "-v", hex, "\r", named);
  EXPECT_EQ(v.out, BANNER + PROMPT + VERIFY_TEXT + RELEASE);
  EXPECT_EQ(v.err, found + config);
  EXPECT_EQ(v.status, 0);

  change_chip(0x0000, 0x2804);
  v = job("16F1847", "-v", hex, "\r", named);
  EXPECT_EQ(v.out, BANNER + PROMPT +
                       "Verifying PIC program memory... \n\aError! Word at address 0h bad "
                       "(2804h).Done.\n"
                       "Verifying PIC data memory... Done.\n"
                       "Verifying PIC configuration memory... Done.\n\n" +
                       RELEASE);
  EXPECT_EQ(v.status, 2);
  const std::string listed =
      "Verify: 1 of 4 program words, 0 of 4 data bytes and 0 of 6 configuration words differ "
      "from the file.\n  0000h: written 2805h, read 2804h\n";
  EXPECT_NE(v.err.find(listed), std::string::npos) << v.err;
}

// What ends a verify job before anything is compared, with the read job's
// prompt and no question; and a chip that gave no ID taken as a 16x84.
TEST_F(VerifyJob, RefusalsAndFilesThatCannotBeCompared) {
  const std::string hex =
      assemble(dir_.path(), "p628",
               source("16f628a", "        __config _CP_OFF & _HS_OSC & _LVP_OFF\n",
                      "        org 0x7FF\n        nop\n"));
  write_file(dir_.file("empty.hex"), ":00000001FF\n");
  write_file(dir_.file("bad.hex"), ":0200000001\n");
  const struct {
    const char* what;
    const char* chip;
    std::string file;
    std::vector<std::string> env;
    std::string keys;
    std::string out;  // after the banner
    int status;
  } cases[] = {
      {"a chip whose ID says otherwise",
       "16F628A",
       hex,
       {"FERNWICK_CHIP=16F627A"},
       "\r",
       PROMPT + BEL +
           "Error: FERNWICK_CHIP names a PIC16F627A, but the chip's device ID 0x1060 is a "
           "PIC16F628A's! Nothing was written.\n" +
           RELEASE,
       2},
      {"a file beyond the chip",
       "16F84A",
       hex,
       {},
       "\r",
       PROMPT + BEL +
           "Error: The file has a word at 0x07FF, outside the PIC16F84A (program memory "
           "0x0000-0x03FF, configuration 0x2000-0x2007, EEPROM 0x2100-0x213F)! Nothing was "
           "written.\n" +
           RELEASE,
       2},
      {"an empty file",
       "16F628A",
       dir_.file("empty.hex"),
       {},
       "\r",
       PROMPT + BEL + "Hex-file empty! Nothing to do.\n",
       2},
      {"a hex-file error",
       "16F628A",
       dir_.file("bad.hex"),
       {},
       "\r",
       PROMPT + BEL + "Hex-file error! Illegal symbol in line 1.\n",
       2},
      {"no input file",
       "16F628A",
       dir_.file("none.hex"),
       {},
       "\r",
       BEL + "Error: Cannot open input file!\n",
       2},
      {"the input ends at the prompt", "16F628A", hex, {}, "", PROMPT + "Operation aborted.\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_chip(dir_);
    const ToolResult v = job(c.chip, "-v", c.file, c.keys, c.env);
    EXPECT_EQ(v.out, BANNER + c.out);
    EXPECT_EQ(v.status, c.status);
  }
  // A 16F84 shows no ID: taken as a 16x84, a 16F628A's words beyond it left
  // out with a warning, the rest compared.
  forget_chip(dir_);
  const ToolResult v = job("16F84", "-v", hex, "\r");
  EXPECT_EQ(v.status, 2) << "a blank chip does not hold the file";
  EXPECT_NE(v.err.find(BEL + "Warning: 1 record of " + hex +
                       " lies outside the chip's memory and is not compared.\n"),
            std::string::npos)
      << v.err;
}

// The configuration word of a file for another chip, as the chip takes it:
// a 16F628A's internal oscillator with MCLR off is a 16F84A's LP oscillator
// with a code protection field half set. The write goes on; the line says
// what the chip now holds. On the 16F628A itself the write is warned of
// before the erase.
TEST_F(VerifyJob, TheConfigurationWordInTheChipsOwnTerms) {
  const std::string hex =
      assemble(dir_.path(), "intosc",
               source("16f628a",
                      "        __config _CP_OFF & _CPD_OFF & _LVP_OFF & _BOREN_OFF & _MCLRE_OFF & "
                      "_PWRTE_ON & _WDT_OFF & _INTOSC_OSC_NOCLKOUT\n"));
  ToolResult w = job("16F84A", "-w", hex, "\ry");
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.err,
            "Chip: PIC16F84A, revision 0 (device ID 0x0560).\n"
            "Configuration word 0x2007: 0x3F10, oscillator LP, watchdog off, power-up timer on, "
            "code protection neither on nor off (bits 0x3F10 of 0x3FF0).\n");
  const ToolResult r = job("16F84A", "-r", dir_.file("back.hex"), "\r");
  EXPECT_EQ(r.err,
            "Chip: PIC16F84A, revision 0 (device ID 0x0560).\n"
            "Configuration word 0x2007: 0x3F10, oscillator LP, watchdog off, power-up timer on, "
            "code protection neither on nor off (bits 0x3F10 of 0x3FF0).\n");
  forget_chip(dir_);
  w = job("16F628A", "-w", hex, "\ry");
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.err,
            "Chip: PIC16F628A, revision 0 (device ID 0x1060).\n"
            "Configuration word 0x2007: 0x3F10, oscillator INTOSC, RA6 and RA7 I/O, "
            "watchdog off, power-up timer on, MCLR off (an input pin, MCLR tied to VDD), "
            "brown-out reset off, low-voltage programming off, data protection off, code "
            "protection off.\n" +
                runs_warning("16F628A"));
  // Through one stream, the warning stands before the erase.
  std::string both;
  shell("printf '\\ry' | FERNWICK_LPT1=sim:" + dir_.file("chip2.hex") +
            ",chip=16F628A FERNWICK_CHIP= " + FERNWICK_BIN + " /1 -w " + hex + " 2>&1",
        &both);
  EXPECT_NE(both.find(runs_warning("16F628A") + "Erasing PIC memory... "), std::string::npos)
      << both;
}

}  // namespace
}  // namespace fernwick::testing

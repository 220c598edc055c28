// The chips with a factory calibration word in the configuration space
// (the 16F88x at 0x2009, the 16F684 and 12F609 families at 0x2008), end to
// end on the simulated programmer and on ppdev through its stand-in with
// the same chip in the socket: gpasm's files for each chip written to a
// blank, a used and a protected chip verify clean, the calibration word
// after the job is the one before whatever the file holds there, and the
// read job's file, of the row's length, holds the program (srecord and
// python3-intelhex) and the calibration word. Then what the user may say
// about the word (FERNWICK_OSCCAL), and a chip whose word reads blank.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/chip_bench.h"
#include "support/gpasm_source.h"
#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

struct Row {
  const char* name;       // as FERNWICK_CHIP and chip= take it
  const char* processor;  // gpasm's
  unsigned id;            // the simulated chip's device ID (revision 0)
  size_t file_bytes;      // the read job's file
  unsigned last_word;     // the last program word
  int last_byte;          // the last EEPROM byte, -1: no EEPROM
  const char* protect;    // gpasm's settings that protect what the chip has
  const char* config2;    // the second configuration word's settings, or null
  unsigned calibration;   // the calibration word's address
  unsigned osccal;        // the factory's word, a different one on each chip
};

const Row ROWS[] = {
    {"16F886", "16f886", 0x2060, 47599, 0x1FFF, 0xFF, "_CP_ON & _CPD_ON",
     "_BOR4V_BOR21V & _WRT_OFF", 0x2009, 0x2C5A},
    {"16F887", "16f887", 0x2080, 47599, 0x1FFF, 0xFF, "_CP_ON & _CPD_ON",
     "_BOR4V_BOR21V & _WRT_OFF", 0x2009, 0x2D1E},
    {"16F882", "16f882", 0x2000, 12319, 0x7FF, 0x7F, "_CP_ON & _CPD_ON", "_BOR4V_BOR21V & _WRT_OFF",
     0x2009, 0x1FA3},
    {"16F690", "16f690", 0x1400, 24555, 0xFFF, 0xFF, "_CP_ON & _CPD_ON", nullptr, 0x2008, 0x2345},
    {"16F684", "16f684", 0x1080, 13035, 0x7FF, 0xFF, "_CP_ON & _CPD_ON", nullptr, 0x2008, 0x13C8},
    {"12F683", "12f683", 0x0460, 13035, 0x7FF, 0xFF, "_CP_ON & _CPD_ON", nullptr, 0x2008, 0x2F07},
    {"12F615", "12f615", 0x2180, 5835, 0x3FF, -1, "_CP_ON", nullptr, 0x2008, 0x0B92},
    {"16F616", "16f616", 0x1240, 11595, 0x7FF, -1, "_CP_ON", nullptr, 0x2008, 0x3A44},
};

// A program for the row: code at both ends of program memory, ID words,
// every EEPROM byte, the configuration `settings` (with the crystal
// oscillator unless they name another) and, unless `file_word` is 0, that
// word at the calibration address.
std::string program(const Row& row, const std::string& settings, unsigned file_word = 0x1111) {
  std::string text =
      "        processor " + std::string(row.processor) + "\n" + "        include <p" +
      row.processor + ".inc>\n" + "        __config _WDT_OFF & " +
      (row.config2 ? "_LVP_OFF & " : "") +
      (settings.find("OSC") == std::string::npos ? "_HS_OSC & " : "") + settings + "\n" +
      (row.config2 ? "        __config _CONFIG2, " + std::string(row.config2) + "\n" : "") +
      gpasm_code_at_both_ends(row.last_word);
  if (file_word != 0)
    text += "        org " + hex4(row.calibration) + "\n        dw " + hex4(file_word) + "\n";
  if (row.last_byte >= 0)
    text += "        org 0x2100\n" + gpasm_eeprom(static_cast<unsigned>(row.last_byte) + 1);
  return text + "        end\n";
}

// The word at device address `address` of the read job's file, or -1.
int word_at(const std::string& file, unsigned address) {
  std::string out;
  if (shell("/usr/bin/python3 -c \"import intelhex\n"
            "h = intelhex.IntelHex('" +
                file +
                "')\n"
                "a = 2 * " +
                std::to_string(address) +
                "\n"
                "print(h[a] | h[a + 1] << 8 if a in h.addresses() else -1)\"",
            &out) != 0)
    return -1;
  return std::stoi(out);
}

class CalibratedRows : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& why : {missing_program("gpasm", "gputils"), missing_intelhex(),
                                   missing_program("srec_cmp", "srecord")}) {
      if (!why.empty()) GTEST_SKIP() << why;
    }
  }

  // A job on `bench`; a new chip there leaves the factory with `osccal`.
  ToolResult run(const Bench& bench, const Row& row, unsigned osccal, std::vector<std::string> args,
                 const std::string& keys, std::vector<std::string> env = {}) {
    char word[8];
    std::snprintf(word, sizeof word, "%04X", osccal);
    ToolOptions options =
        bench_options(bench, dir_, row.name, {std::string("STANDIN_SOCKET_OSCCAL=") + word},
                      std::string(",osccal=") + word);
    options.input = keys;
    options.env.insert(options.env.end(), env.begin(), env.end());
    return run_tool(args, options);
  }
  ToolResult write(const Bench& bench, const Row& row, const std::string& hex,
                   std::vector<std::string> env = {}) {
    return run(bench, row, row.osccal, {"/1", "-w", hex}, "\ry", env);
  }
  ToolResult read(const Bench& bench, const Row& row, const std::string& out) {
    return run(bench, row, row.osccal, {"/1", "-r", out}, "\r");
  }

  TempDir dir_;
};

std::string found(const Row& row) {
  return chip_found(row.name, row.id);
}
std::string at(const Row& row) {
  return hex4(row.calibration);
}
// The values read before the erase, as every write says them.
std::string values(const Row& row, unsigned word) {
  return "calibration " + at(row) + " = " + hex4(word);
}
std::string kept(const Row& row, unsigned word) {
  return values(row, word) + ": kept\n";
}
std::string left_out(const Row& row, unsigned file_word, unsigned word) {
  return BEL + "Warning: the file's word at " + at(row) + " (" + hex4(file_word) +
         ") was left out: " + at(row) + " holds each chip's own calibration, and this PIC" +
         row.name + " keeps its " + hex4(word) +
         "; FERNWICK_OSCCAL=file writes the file's word instead.\n";
}
std::string read_note(const Row& row, unsigned word) {
  return "Note: the PIC" + std::string(row.name) + "'s calibration word at " + at(row) + " is " +
         hex4(word) + ".\n";
}

class CalibratedRowsEach : public CalibratedRows, public ::testing::WithParamInterface<Row> {};

TEST_P(CalibratedRowsEach, BlankUsedAndProtectedChipsKeepTheirCalibration) {
  const Row& row = GetParam();
  // Written with a word of its own at the calibration address; compared
  // without it.
  const std::string hex = assemble(dir_.path(), "prog", program(row, "_CP_OFF"));
  const std::string source = assemble(dir_.path(), "source", program(row, "_CP_OFF", 0));
  const std::string locked = assemble(dir_.path(), "locked", program(row, row.protect, 0));
  const std::string used =
      zeros_file(dir_.path(), row.last_word + 1, static_cast<unsigned>(row.last_byte + 1));
  const struct {
    const char* chip;
    std::vector<std::string> before;  // files written first
  } cases[] = {{"blank", {}}, {"used", {used}}, {"protected", {used, locked}}};
  for (const Bench& bench : BENCHES) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(bench.name) + " " + row.name + " " + c.chip);
      forget_chip(dir_);
      for (const std::string& first : c.before) {
        const ToolResult w = write(bench, row, first);
        ASSERT_EQ(w.status, 0) << w.out << w.err;
        EXPECT_EQ(without_configuration(w.err), found(row) + kept(row, row.osccal));
      }
      const ToolResult w = write(bench, row, hex);
      EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
      EXPECT_EQ(without_configuration(w.err),
                found(row) + kept(row, row.osccal) + left_out(row, 0x1111, row.osccal));
      EXPECT_EQ(w.status, 0);

      const std::string back = dir_.file("back.hex");
      const ToolResult r = read(bench, row, back);
      EXPECT_EQ(r.out, BANNER + PROMPT + READ_TEXT + RELEASE);
      EXPECT_EQ(without_configuration(r.err), found(row) + read_note(row, row.osccal));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(read_file(back).size(), row.file_bytes);
      EXPECT_EQ(word_at(back, row.calibration), static_cast<int>(row.osccal));
      expect_holds(source, back, dir_.path());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, CalibratedRowsEach, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

// A chip whose calibration word reads blank is refused before the erase,
// the chip as it was, unless the user gives a word (FERNWICK_OSCCAL=HEX,
// or the file's) or accepts the loss (lost). A word given in place of a
// chip's own takes an erase with the counter at the word, and the chip
// then holds the new word.
TEST_F(CalibratedRows, WhatTheUserSaysOfTheWord) {
  const Row& row = ROWS[3];  // 16F690
  const std::string hex = assemble(dir_.path(), "prog", program(row, "_CP_OFF"));
  const std::string source = assemble(dir_.path(), "source", program(row, "_CP_OFF", 0));
  const std::string back = dir_.file("back.hex");
  const std::string refusal =
      BEL +
      "Error: The PIC16F690's calibration word at 0x2008 reads 0x3FFF, blank: the factory's "
      "calibration is lost, or the chip does not answer! Give the chip's calibration word as "
      "FERNWICK_OSCCAL=HEX (hexadecimal, 0 to 3FFF), or write it without one with "
      "FERNWICK_OSCCAL=lost. Nothing was written.\n";
  const std::string lost = values(row, 0x3FFF) + ": lost already\n";
  const auto replaced = [&](unsigned chips) {
    return values(row, chips) + ": replaced as FERNWICK_OSCCAL says\n";
  };
  const struct {
    const char* name;
    unsigned factory;  // the new chip's word
    const char* osccal;
    int status;
    std::string out;
    std::string err;
    unsigned word;  // the word the chip holds after
  } cases[] = {
      {"blank, refused", 0x3FFF, "", 2, BANNER + PROMPT + QUESTION + refusal + RELEASE,
       found(row) + lost, 0x3FFF},
      {"blank, lost accepted", 0x3FFF, "lost", 0, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE,
       found(row) + lost + left_out(row, 0x1111, 0x3FFF) +
           "Note: the PIC16F690's calibration word at 0x2008 reads 0x3FFF, blank: written on "
           "without one (FERNWICK_OSCCAL=lost).\n",
       0x3FFF},
      {"blank, a word given", 0x3FFF, "0x2A6C", 0,
       BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE,
       found(row) + replaced(0x3FFF) +
           "Note: 0x2008 takes 0x2A6C from FERNWICK_OSCCAL in place of the chip's 0x3FFF.\n",
       0x2A6C},
      {"blank, the file's word", 0x3FFF, "file", 0,
       BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE,
       found(row) + replaced(0x3FFF) +
           "Note: 0x2008 takes the file's word 0x1111 (FERNWICK_OSCCAL=file) in place of the "
           "chip's 0x3FFF.\n",
       0x1111},
      // A chip's own word replaced: the erase takes it, the pass writes the
      // new one.
      {"the chip's own replaced", 0x2345, "file", 0,
       BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE,
       found(row) + replaced(0x2345) +
           "Note: 0x2008 takes the file's word 0x1111 (FERNWICK_OSCCAL=file) in place of the "
           "chip's 0x2345.\n",
       0x1111},
  };
  for (const Bench& bench : BENCHES) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(bench.name) + " " + c.name);
      forget_chip(dir_);
      // A record of its own for each case: no suggestion from another's.
      const ToolResult w = run(bench, row, c.factory, {"/1", "-w", hex}, "\ry",
                               {std::string("FERNWICK_OSCCAL=") + c.osccal,
                                "XDG_STATE_HOME=" + dir_.file(std::string(bench.name) + c.name)});
      EXPECT_EQ(w.out, c.out);
      EXPECT_EQ(without_configuration(w.err), c.err);
      EXPECT_EQ(w.status, c.status);
      const ToolResult r = run(bench, row, c.factory, {"/1", "-r", back}, "\r");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(word_at(back, row.calibration), static_cast<int>(c.word));
      // The refused chip was not erased: still blank everywhere.
      if (c.status == 0) {
        expect_holds(source, back, dir_.path());
      } else {
        EXPECT_EQ(word_at(back, 0), 0x3FFF);
      }
    }
  }
}

}  // namespace
}  // namespace fernwick::testing

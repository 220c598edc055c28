// The 12F629, 12F675, 16F630 and 16F676 end to end: a write keeps the
// chip's factory calibration, the RETLW at 0x3FF and the bandgap bits 13-12
// of 0x2007, on the simulated programmer and on ppdev through its stand-in
// with the same chip in the socket. The chip is read back by the read job
// and its file looked at with python3-intelhex. Then what the user may say
// about 0x3FF (FERNWICK_OSCCAL), a protected chip, and a chip whose
// calibration is already lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "families/family.h"
#include "support/chip_bench.h"
#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

struct Row {
  const char* name;       // as FERNWICK_CHIP and chip= take it
  const char* processor;  // gpasm's
  unsigned id;            // the simulated chip's device ID (revision 0)
  unsigned osccal;        // the factory's, a different one on each chip
  unsigned bandgap;       // BG1:BG0
};

const Row ROWS[] = {
    {"12F629", "12f629", 0x0F80, 0x3480, 2},
    {"12F675", "12f675", 0x0FC0, 0x3458, 1},
    {"16F630", "16f630", 0x10C0, 0x34A4, 0},
    {"16F676", "16f676", 0x10E0, 0x34FC, 3},
};

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// A program for the chip: the usual calibration at the start (call 0x3FF,
// movwf OSCCAL), code at the end of program memory below 0x3FF, ID words,
// EEPROM bytes, the configuration `settings`, and `extra` lines.
std::string program(const Row& row, const std::string& settings, const std::string& extra = "") {
  return "        processor " + std::string(row.processor) + "\n        include <p" +
         row.processor + ".inc>\n        __config _WDT_OFF & _BODEN_OFF & " + settings +
         "\n"
         "        __idlocs 0x4321\n"
         "        org 0\n"
         "        call 0x3FF\n"
         "        bsf STATUS, RP0\n"
         "        movwf OSCCAL\n"
         "        goto $\n"
         "        org 0x3FC\n"
         "        dt \"xyz\"\n"
         "        org 0x2100\n"
         "        de 1, 2, 3, 0x7F\n" +
         extra + "        end\n";
}

// Words of a file in the read job's layout, by python3-intelhex: program
// word 0x3FF, 0x2007, and every word of `source` other than those two that
// differs in `back` (as "ADDR:SOURCE:BACK"; an EEPROM byte in its low 8
// bits, the read job's file giving the chip's bits 13-8 too).
struct Words {
  unsigned osccal = 0;
  unsigned config = 0;
  std::string differing;
};

Words words_of(const std::string& source, const std::string& back) {
  std::string out;
  EXPECT_EQ(shell("/usr/bin/python3 -c \"\n"
                  "import intelhex\n"
                  "s = intelhex.IntelHex('" +
                      source + "'); b = intelhex.IntelHex('" + back +
                      "')\n"
                      "w = lambda h, a: h[2 * a] | h[2 * a + 1] << 8\n"
                      "print('%04X %04X' % (w(b, 0x3FF), w(b, 0x2007)))\n"
                      "for a in sorted(set(x // 2 for x in s.addresses())):\n"
                      "    m = 0xFF if a >= 0x2100 else 0xFFFF\n"
                      "    if a not in (0x3FF, 0x2007) and w(s, a) & m != w(b, a) & m:\n"
                      "        print('%X:%04X:%04X' % (a, w(s, a), w(b, a)))\n\"",
                  &out),
            0)
      << out;
  Words words;
  std::istringstream lines(out);
  lines >> std::hex >> words.osccal >> words.config;
  std::string rest;
  while (lines >> rest) words.differing += rest + " ";
  return words;
}

// The configuration word a file sets.
unsigned config_of(const std::string& source) {
  std::string out;
  EXPECT_EQ(shell("/usr/bin/python3 -c \"import intelhex\nh = intelhex.IntelHex('" + source +
                      "')\nprint('%04X' % (h[0x400E] | h[0x400F] << 8))\"",
                  &out),
            0);
  return static_cast<unsigned>(std::stoul(out, nullptr, 16));
}

class Calibration : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& why : {missing_program("gpasm", "gputils"), missing_intelhex()}) {
      if (!why.empty()) GTEST_SKIP() << why;
    }
  }

  // A job on the chip of `row`, which, new, holds `osccal` and the row's
  // bandgap bits.
  ToolResult run(const Bench& bench, const Row& row, unsigned osccal, std::vector<std::string> args,
                 const std::string& keys, std::vector<std::string> env = {}) {
    ToolOptions options =
        bench_options(bench, dir_, row.name,
                      {"STANDIN_SOCKET_OSCCAL=" + hex4(osccal),
                       "STANDIN_SOCKET_BANDGAP=" + std::to_string(row.bandgap)},
                      ",osccal=" + hex4(osccal) + ",bandgap=" + std::to_string(row.bandgap));
    options.input = keys;
    options.env.push_back("FERNWICK_OSCCAL=");
    options.env.push_back("XDG_STATE_HOME=" + dir_.file("state"));
    options.env.insert(options.env.end(), env.begin(), env.end());
    return run_tool(args, options);
  }
  ToolResult write(const Bench& bench, const Row& row, const std::string& hex,
                   std::vector<std::string> env = {}, unsigned osccal = 0) {
    return run(bench, row, osccal ? osccal : row.osccal, {"/1", "-w", hex}, "\ry", env);
  }
  // The chip read back by the read job, into back.hex.
  std::string read_back(const Bench& bench, const Row& row) {
    const std::string back = dir_.file("back.hex");
    const ToolResult r = run(bench, row, row.osccal, {"/1", "-r", back}, "\r");
    EXPECT_EQ(r.status, 0) << r.out;
    return back;
  }
  // The user's calibration record, a line a record.
  std::vector<std::string> record() {
    return lines_of(read_file(dir_.file("state/fernwick/calibration")));
  }
  // What the chip holds now, whichever bench: its file, byte for byte.
  std::string chip_state(const Bench& bench) {
    return read_file(dir_.file(bench.ppdev ? "socket.txt" : "chip.hex"));
  }

  TempDir dir_;
};

std::string found(const Row& row) {
  return "Chip: PIC" + std::string(row.name) + ", revision 0 (device ID 0x" + hex4(row.id) + ").\n";
}

// The values read before the erase, as every write says them.
std::string values(unsigned osccal, unsigned bandgap) {
  return "calibration 0x" + hex4(osccal) + ", bandgap " + std::to_string(bandgap);
}
std::string kept(const Row& row) {
  return values(row.osccal, row.bandgap) + ": kept\n";
}

// On a chip fresh from the factory and on one that held another program,
// the write ends with the chip's own calibration and the file's settings,
// and verifies clean; everything else the file sets is on the chip.
TEST_F(Calibration, EveryWriteKeepsTheChipsCalibration) {
  for (const Bench& bench : BENCHES) {
    for (const Row& row : ROWS) {
      SCOPED_TRACE(std::string(bench.name) + " " + row.name);
      const std::string hex =
          assemble(dir_.path(), "prog", program(row, "_INTRC_OSC_NOCLKOUT & _MCLRE_ON & _CP_OFF"));
      const std::string other =
          assemble(dir_.path(), "other",
                   program(row, "_XT_OSC & _PWRTE_ON & _MCLRE_ON & _CP_OFF & _CPD_OFF",
                           "        org 0x100\n        dw 0, 0, 0\n"));
      for (const bool used : {false, true}) {
        SCOPED_TRACE(used ? "used" : "blank");
        forget_chip(dir_);
        if (used) {
          ASSERT_EQ(write(bench, row, other).status, 0);
        }
        const ToolResult w = write(bench, row, hex);
        EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
        EXPECT_EQ(without_configuration(w.err), found(row) + kept(row));
        EXPECT_EQ(w.status, 0);
        // The record has them too, with the date and the chip.
        ASSERT_FALSE(record().empty());
        const std::string last = record().back();
        EXPECT_EQ(last.substr(last.find(" PIC")),
                  " PIC" + std::string(row.name) + " " + values(row.osccal, row.bandgap))
            << last;
        const std::string file = read_back(bench, row);
        EXPECT_EQ(read_file(file).size(), 6538u);
        const Words back = words_of(hex, file);
        EXPECT_EQ(back.osccal, row.osccal);
        EXPECT_EQ(back.config & 0x3000, row.bandgap << 12);
        EXPECT_EQ(back.config & 0x01FF, config_of(hex) & 0x01FF);
        EXPECT_EQ(back.differing, "");
      }
    }
  }
}

// A protected chip reads 0 at 0x3FF: without a word from the user it is
// refused before the erase and keeps what it held; with one it is written
// with it, and its bandgap bits, readable all along, are kept.
TEST_F(Calibration, ProtectedChipNeedsTheWordFromTheUser) {
  const Row& row = ROWS[1];  // 12F675
  const std::string locked =
      assemble(dir_.path(), "locked", program(row, "_INTRC_OSC_NOCLKOUT & _CP_ON & _CPD_ON"));
  const std::string hex =
      assemble(dir_.path(), "prog", program(row, "_INTRC_OSC_NOCLKOUT & _CP_OFF"));
  for (const Bench& bench : BENCHES) {
    SCOPED_TRACE(bench.name);
    forget_chip(dir_);
    ASSERT_EQ(write(bench, row, locked).status, 0);
    // The warning reads this chip's bits: CP is bit 7, CPD bit 8.
    const ToolResult r =
        run(bench, row, row.osccal, {"/1", "-r", dir_.file("locked-back.hex")}, "\r");
    EXPECT_EQ(r.out, BANNER + PROMPT + "\nReading PIC memory... Done.\n\n" + BEL +
                         "Warning: Program & Data are protected!\n\n" + RELEASE);
    const std::string before = chip_state(bench);
    ToolResult w = write(bench, row, hex);
    EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + BEL +
                         "Error: The PIC12F675 is code protected, so its oscillator calibration "
                         "at 0x3FF cannot be read and the erase would destroy it! Give the "
                         "chip's calibration word as FERNWICK_OSCCAL=34XX (hexadecimal, as "
                         "3480). Nothing was written.\n" +
                         RELEASE);
    const std::string unreadable = "calibration unreadable (code protected), bandgap 1\n";
    EXPECT_EQ(w.err, found(row) + unreadable);
    EXPECT_EQ(w.status, 2);
    EXPECT_EQ(chip_state(bench), before) << "nothing erased";

    w = write(bench, row, hex, {"FERNWICK_OSCCAL=3480"});
    EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
    EXPECT_EQ(without_configuration(w.err),
              found(row) + unreadable +
                  "Note: 0x3FF takes 0x3480 from FERNWICK_OSCCAL in place of the chip's "
                  "unreadable calibration.\n");
    EXPECT_EQ(w.status, 0);
    const Words back = words_of(hex, read_back(bench, row));
    EXPECT_EQ(back.osccal, 0x3480u);
    EXPECT_EQ(back.config & 0x3000, row.bandgap << 12);
    EXPECT_EQ(back.config & 0x01FF, config_of(hex) & 0x01FF);
    EXPECT_EQ(back.differing, "");
  }
}

// A file with its own word at 0x3FF (a program's RETLW, or another chip's
// calibration in a file the read job wrote) keeps the chip's word, with one
// line that says so, unless FERNWICK_OSCCAL=file asks for the file's.
TEST_F(Calibration, TheFilesWordAt3FFOnlyWhenAskedFor) {
  const Row& row = ROWS[2];  // 16F630
  const Bench& sim = BENCHES[0];
  const std::string own = assemble(
      dir_.path(), "own",
      program(row, "_INTRC_OSC_NOCLKOUT & _CP_OFF", "        org 0x3FF\n        retlw 0x55\n"));
  // A chip of the same kind whose calibration is 0x3466, read back.
  forget_chip(dir_);
  ASSERT_EQ(write(sim, row, own, {}, 0x3466).status, 0);
  const std::string from_other = dir_.file("other-chip.hex");
  ASSERT_EQ(std::rename(read_back(sim, row).c_str(), from_other.c_str()), 0);
  const std::string left_out =
      ") was left out: 0x3FF holds each chip's own oscillator calibration, and this PIC16F630 "
      "keeps its 0x34A4; FERNWICK_OSCCAL=file writes the file's word instead.\n";
  const std::string own_values = kept(row);
  const std::string replaced = values(0x34A4, 0) + ": replaced as FERNWICK_OSCCAL says\n";
  const struct {
    const char* name;
    std::string file;
    std::string osccal;    // FERNWICK_OSCCAL
    unsigned word;         // at 0x3FF after the write
    std::string err;       // after the chip line
    unsigned bandgap = 0;  // the chip's, 0, unless FERNWICK_OSCCAL gives others
  } cases[] = {
      {"a program's RETLW", own, "", 0x34A4,
       own_values + BEL + "Warning: the file's word at 0x3FF (0x3455" + left_out},
      {"a program's RETLW, asked for", own, "file", 0x3455,
       replaced + "Note: 0x3FF takes the file's word 0x3455 (FERNWICK_OSCCAL=file) in place of the "
                  "chip's 0x34A4.\n"},
      {"another chip's read-back", from_other, "", 0x34A4,
       own_values + BEL + "Warning: the file's word at 0x3FF (0x3466" + left_out},
      {"another chip's read-back, asked for", from_other, "FILE", 0x3466,
       replaced + "Note: 0x3FF takes the file's word 0x3466 (FERNWICK_OSCCAL=file) in place of the "
                  "chip's 0x34A4.\n"},
      {"a word from the user", own, "0x34a0", 0x34A0,
       replaced + "Note: 0x3FF takes 0x34A0 from FERNWICK_OSCCAL in place of the chip's 0x34A4.\n"},
      {"a word and bandgap bits from the user", own, "34A0,bg=3", 0x34A0,
       replaced + "Note: 0x3FF takes 0x34A0 from FERNWICK_OSCCAL in place of the chip's 0x34A4.\n"
                  "Note: the bandgap bits take 3 from FERNWICK_OSCCAL in place of the chip's 0.\n",
       3},
      {"the chip's own bandgap bits from the user", own, "34A4,bg=0", 0x34A4, own_values},
      // `lost` gives up only a calibration that is lost; this chip's is not.
      {"a loss accepted, on a chip that holds its calibration", own, "lost", 0x34A4,
       own_values + BEL + "Warning: the file's word at 0x3FF (0x3455" + left_out},
      {"a loss accepted, another chip's read-back", from_other, "LOST", 0x34A4,
       own_values + BEL + "Warning: the file's word at 0x3FF (0x3466" + left_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_chip(dir_);
    const ToolResult w = write(sim, row, c.file, {"FERNWICK_OSCCAL=" + c.osccal});
    EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
    EXPECT_EQ(without_configuration(w.err), found(row) + c.err);
    EXPECT_EQ(w.status, 0);
    const Words back = words_of(c.file, read_back(sim, row));
    EXPECT_EQ(back.osccal, c.word);
    EXPECT_EQ(back.config & 0x3000, c.bandgap << 12);
    EXPECT_EQ(back.differing, "");
  }
}

// A chip whose 0x3FF holds no RETLW has lost its calibration already: it is
// refused before the erase, with the last calibration the record holds for
// that kind of chip as a suggestion, unless the user gives the word (here the
// suggestion, which gives it back whole) or says the loss is accepted.
TEST_F(Calibration, ChipThatLostItsCalibrationIsRefusedUnlessTheUserSaysSo) {
  const Row& row = ROWS[0];  // 12F629
  const std::string hex =
      assemble(dir_.path(), "prog", program(row, "_INTRC_OSC_NOCLKOUT & _CP_OFF"));
  const std::string refusal =
      BEL +
      "Error: The PIC12F629's oscillator calibration is lost already: 0x3FF holds 0x3FFF, no "
      "RETLW 0x34xx! Give the chip's calibration as FERNWICK_OSCCAL=34XX,bg=N, or set "
      "FERNWICK_OSCCAL=lost to write the chip without it. Nothing was written.\n";
  const std::string lost = values(0x3FFF, row.bandgap) + ": lost already\n";
  for (const Bench& bench : BENCHES) {
    SCOPED_TRACE(bench.name);
    std::filesystem::remove_all(dir_.file("state"));
    // A chip of this kind written before, then this one.
    forget_chip(dir_);
    ASSERT_EQ(write(bench, row, hex, {}, 0x3470).status, 0);
    forget_chip(dir_);
    ASSERT_EQ(write(bench, row, hex, {}, 0x3FFF).status, 2);  // made, still lost
    const std::string before = chip_state(bench);
    ToolResult w = write(bench, row, hex, {}, 0x3FFF);
    EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + refusal + RELEASE);
    const std::string suggestion = "The last calibration recorded for a PIC12F629, on ";
    ASSERT_EQ(w.err.substr(0, (found(row) + lost + suggestion).size()),
              found(row) + lost + suggestion)
        << w.err;
    const std::string tail =
        ": calibration 0x3470, bandgap 2 (FERNWICK_OSCCAL=3470,bg=2), if it "
        "was this chip's.\n";
    EXPECT_EQ(w.err.substr(w.err.size() - tail.size()), tail) << w.err;
    EXPECT_EQ(w.status, 2);
    EXPECT_EQ(chip_state(bench), before) << "nothing erased";

    w = write(bench, row, hex, {"FERNWICK_OSCCAL=lost"}, 0x3FFF);
    EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
    EXPECT_EQ(without_configuration(w.err),
              found(row) + lost + BEL +
                  "Warning: the PIC12F629's oscillator calibration is already lost: 0x3FF "
                  "holds 0x3FFF, no RETLW 0x34xx. Writing on.\n");
    EXPECT_EQ(w.status, 0);
    Words back = words_of(hex, read_back(bench, row));
    EXPECT_EQ(back.osccal, 0x3FFFu);
    EXPECT_EQ(back.config & 0x3000, row.bandgap << 12);
    EXPECT_EQ(back.differing, "");

    w = write(bench, row, hex, {"FERNWICK_OSCCAL=3470,bg=2"}, 0x3FFF);
    EXPECT_EQ(w.status, 0) << w.out << w.err;
    back = words_of(hex, read_back(bench, row));
    EXPECT_EQ(back.osccal, 0x3470u);
    EXPECT_EQ(back.config & 0x3000, row.bandgap << 12);
  }
}

// Set to its internal oscillator with MCLR off, the chip runs its program as
// soon as VDD rises before VPP, as in the 16x84's mode entry: it shows no ID,
// is taken as a 16x84, never enters program mode, and so keeps everything.
// Named, it is entered its own way (VDD and VPP together) and keeps its
// calibration.
TEST_F(Calibration, ChipThatRunsItsProgramKeepsItsCalibration) {
  const Row& row = ROWS[3];  // 16F676
  const std::string hex =
      assemble(dir_.path(), "prog", program(row, "_INTRC_OSC_NOCLKOUT & _MCLRE_OFF & _CP_OFF"));
  for (const Bench& bench : BENCHES) {
    SCOPED_TRACE(bench.name);
    forget_chip(dir_);
    ASSERT_EQ(write(bench, row, hex).status, 0);  // blank: it enters either way
    const std::string before = chip_state(bench);
    ToolResult w = write(bench, row, hex);
    EXPECT_EQ(w.status, 2);
    EXPECT_EQ(w.err.substr(0, NO_ID_LINE.size()), NO_ID_LINE) << w.err;
    EXPECT_EQ(chip_state(bench), before);
    w = write(bench, row, hex, {"FERNWICK_CHIP=16F676"});
    EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
    EXPECT_EQ(without_configuration(w.err), found(row) + kept(row) + runs_warning("16F676"));
    EXPECT_EQ(w.status, 0);
    const ToolResult r = run(bench, row, row.osccal, {"/1", "-r", dir_.file("back.hex")}, "\r",
                             {"FERNWICK_CHIP=16F676"});
    ASSERT_EQ(r.status, 0);
    const Words back = words_of(hex, dir_.file("back.hex"));
    EXPECT_EQ(back.osccal, row.osccal);
    EXPECT_EQ(back.config & 0x3000, row.bandgap << 12);
    EXPECT_EQ(back.differing, "");
  }
}

// What FERNWICK_OSCCAL cannot do is refused before the erase, the chip
// keeping what it held: =file where the file's word is no RETLW (a
// protected chip's read-back of 0x0000, or no word at all); a word for a
// calibrated chip that gave no ID (it runs its program) and so was taken as
// a 16x84, which has none.
TEST_F(Calibration, FernwickOsccalWhereItCannotApplyIsRefusedBeforeTheErase) {
  const Row& row = ROWS[0];  // 12F629
  const std::string zero =
      assemble(dir_.path(), "zero",
               program(row, "_INTRC_OSC_NOCLKOUT & _CP_OFF", "        org 0x3FF\n        dw 0\n"));
  const std::string none =
      assemble(dir_.path(), "none", program(row, "_INTRC_OSC_NOCLKOUT & _CP_OFF"));
  const std::string runs =
      assemble(dir_.path(), "runs", program(ROWS[1], "_INTRC_OSC_NOCLKOUT & _MCLRE_OFF & _CP_OFF"));
  const std::string nothing = " Nothing was written.\n";
  // The chips whose family reads FERNWICK_OSCCAL, as the refusal lists them.
  std::string reading;
  const std::vector<const ChipRow*> rows = rows_reading("FERNWICK_OSCCAL");
  for (size_t i = 0; i < rows.size(); ++i)
    reading += (i == 0 ? "" : i + 1 == rows.size() ? " and " : ", ") + std::string(rows[i]->name);
  const struct {
    const char* name;
    const Row* chip;
    std::string hex, osccal, refusal, err;
  } cases[] = {
      {"file, holding 0x0000", &row, zero, "file",
       "Error: FERNWICK_OSCCAL=file, but the file holds 0x0000 at 0x3FF, no RETLW 0x34xx! Unset "
       "FERNWICK_OSCCAL to keep the PIC12F629's own calibration, or give the word." +
           nothing,
       found(row) + kept(row)},
      {"file, without a word", &row, none, "file",
       "Error: FERNWICK_OSCCAL=file, but the file has no word at 0x3FF, no RETLW 0x34xx! Unset "
       "FERNWICK_OSCCAL to keep the PIC12F629's own calibration, or give the word." +
           nothing,
       found(row) + kept(row)},
      {"a 12F675 that runs its program, taken as a 16x84", &ROWS[1], runs, "3458",
       "Error: FERNWICK_OSCCAL is set, but the PIC16F84 takes no FERNWICK_OSCCAL; it is for the " +
           reading + "! Unset it." + nothing,
       NO_ID_LINE + NAMING_HINT},
  };
  for (const Bench& bench : BENCHES) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(bench.name) + ": " + c.name);
      // The chip holds the program once (a chip that runs its program then
      // runs it).
      forget_chip(dir_);
      ASSERT_EQ(write(bench, *c.chip, c.hex).status, 0);
      const std::string before = chip_state(bench);
      const ToolResult w = write(bench, *c.chip, c.hex, {"FERNWICK_OSCCAL=" + c.osccal});
      EXPECT_EQ(chip_state(bench), before) << "nothing erased";
      EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + BEL + c.refusal + RELEASE);
      EXPECT_EQ(w.err, c.err);
      EXPECT_EQ(w.status, 2);
    }
  }
}

// A read line stuck high (the stand-in's socket reads RB7 as 1 whatever
// the chip drives): the chip, named as the hint advises, reads 0x3FFF at its
// ID, its calibration word and its configuration word alike. That is no
// chip's state, and the calibration would be taken for lost and erased:
// the write is refused before the erase, and the chip keeps everything.
TEST_F(Calibration, StuckReadLineIsRefusedBeforeTheErase) {
  const Row& row = ROWS[1];  // 12F675
  const Bench& ppdev = BENCHES[1];
  const std::string hex =
      assemble(dir_.path(), "prog", program(row, "_INTRC_OSC_NOCLKOUT & _CP_OFF"));
  forget_chip(dir_);
  ASSERT_EQ(write(ppdev, row, hex).status, 0);
  const std::string before = chip_state(ppdev);
  const ToolResult w = write(ppdev, row, hex, {"STANDIN_SOCKET_RB7=high", "FERNWICK_CHIP=12F675"});
  EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + BEL +
                       "Error: The PIC12F675 read 0x3FFF at its device ID, its calibration word "
                       "0x3FF and its configuration word alike: no chip answers, or the "
                       "programmer's read line is stuck (the chip's data pin to the status "
                       "input)! Its calibration cannot be kept. Nothing was written.\n" +
                       RELEASE);
  EXPECT_EQ(w.err,
            "Chip: no device ID read (0x3FFF); taken as the PIC12F675 that FERNWICK_CHIP names.\n"
            "Hint: a PIC12F675 set to its internal oscillator with MCLR off may start its program "
            "when VDD and VPP rise together, and then show no ID; a programmer with a switch of "
            "its own for VPP, its pin given as vpp= in FERNWICK_LPT1, raises VPP first.\n"
            "Hint: the chip gave no device ID and was taken as the PIC12F675 that FERNWICK_CHIP "
            "names: check that it is the chip in the socket, or unset FERNWICK_CHIP to take it "
            "as a PIC16x84.\n");
  EXPECT_EQ(w.status, 2);
  EXPECT_EQ(chip_state(ppdev), before) << "nothing erased";
  const Words back = words_of(hex, read_back(ppdev, row));
  EXPECT_EQ(back.osccal, row.osccal);
  EXPECT_EQ(back.config & 0x3000, row.bandgap << 12);
}

// A value FERNWICK_OSCCAL does not take is refused before anything is
// erased: before the port is opened where no family takes it; a word that
// only the families with a calibration word in the configuration space
// take, once the chip shows its ID, with the chip as it was.
TEST_F(Calibration, FernwickOsccalThatIsNoRetlwIsRefused) {
  const Row& row = ROWS[0];
  const std::string hex =
      assemble(dir_.path(), "prog", program(row, "_INTRC_OSC_NOCLKOUT & _CP_OFF"));
  forget_chip(dir_);
  ToolResult w = write(BENCHES[0], row, hex, {"FERNWICK_OSCCAL=zz"});
  EXPECT_EQ(w.out, BANNER + BEL +
                       "Error: FERNWICK_OSCCAL takes the chip's calibration word, a RETLW in "
                       "hexadecimal (3400 to 34FF) with or without its bandgap bits (3480,bg=2), "
                       "file, or lost ('zz')!\n");
  EXPECT_EQ(w.err, "");
  EXPECT_EQ(w.status, 2);
  EXPECT_FALSE(file_exists(dir_.file("chip.hex")));

  w = write(BENCHES[0], row, hex, {"FERNWICK_OSCCAL=80"});
  EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + BEL +
                       "Error: FERNWICK_OSCCAL takes the chip's calibration word, a RETLW in "
                       "hexadecimal (3400 to 34FF) with or without its bandgap bits (3480,bg=2), "
                       "file, or lost ('80')!\n" +
                       RELEASE);
  EXPECT_EQ(w.status, 2);
  const ToolResult r = run(BENCHES[0], row, row.osccal, {"/1", "-r", dir_.file("back.hex")}, "\r");
  ASSERT_EQ(r.status, 0);
  const Words back = words_of(hex, dir_.file("back.hex"));
  EXPECT_EQ(back.osccal, row.osccal) << "nothing erased";

  // With the chip named, its family's check alone, before the power.
  forget_chip(dir_);
  w = write(BENCHES[0], row, hex, {"FERNWICK_OSCCAL=80", "FERNWICK_CHIP=12F629"});
  EXPECT_EQ(w.out, BANNER + BEL +
                       "Error: FERNWICK_OSCCAL takes the chip's calibration word, a RETLW in "
                       "hexadecimal (3400 to 34FF) with or without its bandgap bits (3480,bg=2), "
                       "file, or lost ('80')!\n");
  EXPECT_EQ(w.status, 2);
  EXPECT_FALSE(file_exists(dir_.file("chip.hex")));
}

}  // namespace
}  // namespace fernwick::testing

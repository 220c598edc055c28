// The rows of the table of chips beyond the PIC16x84, end to end: programs
// that gpasm builds for each chip are written to a blank, a used and a
// protected chip, on the simulated programmer and on ppdev through its
// stand-in with the same chip in the socket, and read back to a file of the
// chip's layout that srecord and python3-intelhex take. Then what tells the
// chips apart: FERNWICK_CHIP, a file that does not fit the chip, and the
// chip that runs its program instead of entering program mode.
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
  unsigned last_byte;     // the last EEPROM byte
  const char* protect;    // gpasm's settings that protect program and data
  const char* config2;    // gpasm's settings for the second configuration word, or null
};

const Row ROWS[] = {
    {"16F627", "16f627", 0x07A0, 6538, 0x3FF, 0x7F, "_CP_ALL & _CPD_ON", nullptr},
    {"16F628", "16f628", 0x07C0, 12298, 0x7FF, 0x7F, "_CP_ALL & _CPD_ON", nullptr},
    {"16F627A", "16f627a", 0x1040, 6538, 0x3FF, 0x7F, "_CP_ON & _CPD_ON", nullptr},
    {"16F628A", "16f628a", 0x1060, 12298, 0x7FF, 0x7F, "_CP_ON & _CPD_ON", nullptr},
    {"16F648A", "16f648a", 0x1100, 24538, 0xFFF, 0xFF, "_CP_ON & _CPD_ON", nullptr},
    // Four latches, Chip Erase, and on the 16F87/88 a second configuration
    // word at 0x2008, in the read job's file as a 1-word record at 0x4010.
    {"16F818", "16f818", 0x04C0, 6538, 0x3FF, 0x7F, "_CP_ON & _CPD_ON", nullptr},
    {"16F819", "16f819", 0x04E0, 13018, 0x7FF, 0xFF, "_CP_ON & _CPD_ON", nullptr},
    {"16F87", "16f87", 0x0720, 24555, 0xFFF, 0xFF, "_CP_ON & _CPD_ON", "_IESO_OFF & _FCMEN_OFF"},
    {"16F88", "16f88", 0x0760, 24555, 0xFFF, 0xFF, "_CP_ON & _CPD_ON", "_IESO_OFF & _FCMEN_OFF"},
    // The 16x84's chip erase; CP1:CP0 in bits 13-12 and 5-4.
    {"16F873", "16f873", 0x0960, 23818, 0xFFF, 0x7F, "_CP_ALL & _CPD_ON", nullptr},
    {"16F874", "16f874", 0x0920, 23818, 0xFFF, 0x7F, "_CP_ALL & _CPD_ON", nullptr},
    {"16F876", "16f876", 0x09E0, 47578, 0x1FFF, 0xFF, "_CP_ALL & _CPD_ON", nullptr},
    {"16F877", "16f877", 0x09A0, 47578, 0x1FFF, 0xFF, "_CP_ALL & _CPD_ON", nullptr},
    // Eight latches, Chip Erase.
    {"16F873A", "16f873a", 0x0E40, 23818, 0xFFF, 0x7F, "_CP_ALL & _CPD_ON", nullptr},
    {"16F874A", "16f874a", 0x0E60, 23818, 0xFFF, 0x7F, "_CP_ALL & _CPD_ON", nullptr},
    {"16F876A", "16f876a", 0x0E00, 47578, 0x1FFF, 0xFF, "_CP_ALL & _CPD_ON", nullptr},
    {"16F877A", "16f877a", 0x0E20, 47578, 0x1FFF, 0xFF, "_CP_ALL & _CPD_ON", nullptr},
};
const Row& row_named(const std::string& name) {
  for (const Row& row : ROWS) {
    if (name == row.name) return row;
  }
  ADD_FAILURE() << name;
  return ROWS[0];
}

// A program for the row: code at both ends of program memory, ID words,
// every EEPROM byte, and the configuration `settings` (with the crystal
// oscillator unless they name another). The EEPROM is one run of `de` from
// its start: gpasm places an `org` inside the EEPROM at no even byte address.
std::string program(const Row& row, const std::string& settings) {
  return "        processor " + std::string(row.processor) + "\n" + "        include <p" +
         row.processor + ".inc>\n" + "        __config _WDT_OFF & _LVP_OFF & " +
         (settings.find("OSC") == std::string::npos ? "_HS_OSC & " : "") + settings + "\n" +
         (row.config2 ? "        __config _CONFIG2, " + std::string(row.config2) + "\n" : "") +
         gpasm_code_at_both_ends(row.last_word) + "        org 0x2100\n" +
         gpasm_eeprom(row.last_byte + 1) + "        end\n";
}

class ChipRows : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& why : {missing_program("gpasm", "gputils"), missing_intelhex(),
                                   missing_program("srec_cmp", "srecord")}) {
      if (!why.empty()) GTEST_SKIP() << why;
    }
  }

  ToolResult run(const Bench& bench, const Row& row, std::vector<std::string> args,
                 const std::string& keys, std::vector<std::string> env = {}) {
    ToolOptions options = bench_options(bench, dir_, row.name);
    options.input = keys;
    options.env.insert(options.env.end(), env.begin(), env.end());
    return run_tool(args, options);
  }
  ToolResult write(const Bench& bench, const Row& row, const std::string& hex,
                   std::vector<std::string> env = {}) {
    return run(bench, row, {"/1", "-w", hex}, "\ry", env);
  }
  ToolResult read(const Bench& bench, const Row& row, const std::string& out,
                  std::vector<std::string> env = {}) {
    return run(bench, row, {"/1", "-r", out}, "\r", env);
  }

  TempDir dir_;
};

std::string found(const Row& row) {
  return chip_found(row.name, row.id);
}

// Each row on both benches: a blank, a used and a protected chip programmed
// with gpasm's file verify clean, and read back to a file of the row's
// layout that holds the file. On the 16F87/88 the second configuration word
// comes back as a 1-word record at 0x4010, and a file that holds it in one
// 2-word record at 0x400E (as python3-intelhex writes gpasm's two) is taken
// as well.
class ChipRowsEach : public ChipRows, public ::testing::WithParamInterface<Row> {};

TEST_P(ChipRowsEach, BlankUsedAndProtectedChipsProgramVerifyAndReadBack) {
  const Row& row = GetParam();
  const std::string hex = assemble(dir_.path(), "prog", program(row, "_CP_OFF"));
  const std::string locked = assemble(dir_.path(), "locked", program(row, row.protect));
  const std::string used = zeros_file(dir_.path(), row.last_word + 1, row.last_byte + 1);
  const std::string joined = dir_.file("joined.hex");
  ASSERT_EQ(intelhex_rewrite(hex, joined), 0);
  if (row.config2) {
    ASSERT_NE(read_file(hex).find(":02401000"), std::string::npos) << "gpasm's 1-word record";
    ASSERT_NE(read_file(joined).find(":04400E00"), std::string::npos) << "one 2-word record";
  }
  std::vector<WriteCase> cases = {
      {"blank", {}, hex},
      {"used", {used}, hex},
      {"protected", {used, locked}, hex},
  };
  if (row.config2) cases.push_back({"used, 0x2007 and 0x2008 in one record", {used}, joined});
  if (row.last_word == 0x1FFF) {
    // Program memory ends where the ID words begin: python3-intelhex runs
    // 0x1FFE-0x1FFF and 0x2000-0x2003 into one record.
    ASSERT_NE(read_file(joined).find(":0C3FFC00"), std::string::npos) << "one 6-word record";
    cases.push_back({"used, 0x1FFF and the ID words in one record", {used}, joined});
  }
  for (const Bench& bench : BENCHES) {
    for (const WriteCase& c : cases) {
      SCOPED_TRACE(std::string(bench.name) + " " + row.name + " " + c.chip);
      forget_chip(dir_);
      for (const std::string& first : c.before) {
        const ToolResult w = write(bench, row, first);
        ASSERT_EQ(w.status, 0) << w.out;
      }
      if (std::string(c.chip) == "protected") {
        const ToolResult r = read(bench, row, dir_.file("locked-back.hex"));
        EXPECT_EQ(r.out, BANNER + PROMPT + "\nReading PIC memory... Done.\n\n" + BEL +
                             "Warning: Program & Data are protected!\n\n" + RELEASE);
      }
      const ToolResult w = write(bench, row, c.file);
      EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
      EXPECT_EQ(without_configuration(w.err), found(row));
      EXPECT_EQ(w.status, 0);

      const std::string back = dir_.file("back.hex");
      const ToolResult r = read(bench, row, back);
      EXPECT_EQ(r.out, BANNER + PROMPT + READ_TEXT + RELEASE);
      EXPECT_EQ(without_configuration(r.err), found(row));
      EXPECT_EQ(r.status, 0);
      const std::string text = read_file(back);
      EXPECT_EQ(text.size(), row.file_bytes);
      // The read job's records: 0x2000-0x2007 in one, 0x2008 alone.
      EXPECT_EQ(text.find(":02401000") != std::string::npos, row.config2 != nullptr);
      expect_holds(hex, back, dir_.path());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ChipRowsEach, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

// The 16F87xA write program memory an aligned block of eight words a cycle,
// from latches that keep what they were last loaded with. A file whose words
// fill blocks only in part, written over a chip that held zeros everywhere,
// verifies, and every word it leaves out reads blank: the tool loads each
// block of the file whole, 0x3FFF where the file sets nothing.
TEST_F(ChipRows, BlocksOfEightFilledInPartAreWrittenWhole) {
  const std::string source =
      "        processor 16f877a\n"
      "        include <p16f877a.inc>\n"
      "        __config _WDT_OFF & _LVP_OFF & _HS_OSC & _CP_OFF\n"
      "        org 0x0003\n"
      "        dw 0x0123\n"
      "        org 0x000A\n"
      "        dw 0x0456, 0x0789\n"
      "        org 0x0017\n"
      "        dw 0x0ABC, 0x0DEF\n"
      "        org 0x1FFC\n"
      "        dw 0x1111\n"
      "        org 0x2100\n"
      "        de 1, 2, 3\n"
      "        end\n";
  for (const char* name : {"16F877A", "16F873A"}) {
    const Row& row = row_named(name);
    std::string text = source;
    text.replace(text.find("16f877a"), 7, row.processor);
    text.replace(text.find("16f877a"), 7, row.processor);
    if (row.last_word < 0x1FFC) text.replace(text.find("0x1FFC"), 6, "0x0FFC");
    const std::string hex = assemble(dir_.path(), std::string("part-") + name, text);
    const std::string used = zeros_file(dir_.path(), row.last_word + 1, row.last_byte + 1);
    for (const Bench& bench : BENCHES) {
      SCOPED_TRACE(std::string(bench.name) + " " + name);
      forget_chip(dir_);
      ASSERT_EQ(write(bench, row, used).status, 0);
      const ToolResult w = write(bench, row, hex);
      EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
      EXPECT_EQ(w.status, 0);
      const std::string back = dir_.file("back.hex");
      ASSERT_EQ(read(bench, row, back).status, 0);
      expect_holds(hex, back, dir_.path());
      // Every program word the file leaves out reads blank.
      std::string out;
      EXPECT_EQ(shell("/usr/bin/python3 -c \"import intelhex,sys\n"
                      "s = intelhex.IntelHex(sys.argv[1]); b = intelhex.IntelHex(sys.argv[2])\n"
                      "bad = [a for a in range(" +
                          std::to_string(row.last_word + 1) +
                          ") if 2*a not in s.addresses()\n"
                          "       and (b[2*a] | b[2*a+1] << 8) != 0x3FFF]\n"
                          "print(' '.join('%04X' % a for a in bad[:8])); sys.exit(1 if bad else "
                          "0)\" " +
                          hex + " " + back + " 2>&1",
                      &out),
                0)
          << "words not blank: " << out;
    }
  }
}

// The protection warning follows each chip's own bits: the 16x84's bit 4
// means nothing on a 16F628A or 16F88, whose code protection is bit 13 and
// data protection bit 8. The 16F88's write protection (WRT1:0) guards
// program memory only against the program's own writes: no warning.
TEST_F(ChipRows, ProtectionWarningFollowsTheChipsBits) {
  const Bench& sim = BENCHES[0];
  const struct {
    const char* chip;
    const char* settings;
    std::string warning;
  } cases[] = {
      // Bits 4 and 7 clear (crystal oscillator, LVP off): no warning here.
      {"16F628A", "_CP_OFF & _CPD_OFF", ""},
      {"16F628A", "_CP_ON & _CPD_OFF", BEL + "Warning: Program is protected!\n\n"},
      {"16F628A", "_CP_OFF & _CPD_ON", BEL + "Warning: Data is protected!\n\n"},
      {"16F88", "_CP_OFF & _CPD_OFF & _WRT_ALL", ""},
      {"16F88", "_CP_ON & _CPD_OFF", BEL + "Warning: Program is protected!\n\n"},
      {"16F88", "_CP_OFF & _CPD_ON", BEL + "Warning: Data is protected!\n\n"},
      // CP1:CP0 twice, protecting part of program memory; the 16F877A's
      // write protection and debugger bits protect nothing a programmer
      // reads.
      {"16F877", "_CP_HALF & _CPD_OFF", BEL + "Warning: Program is protected!\n\n"},
      {"16F877", "_CP_UPPER_256 & _CPD_ON", BEL + "Warning: Program & Data are protected!\n\n"},
      {"16F877A", "_CP_OFF & _CPD_OFF & _WRT_HALF & _DEBUG_ON", ""},
      {"16F877A", "_CP_ALL & _CPD_OFF", BEL + "Warning: Program is protected!\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.settings);
    const Row& row = row_named(c.chip);
    forget_chip(dir_);
    const std::string hex = assemble(dir_.path(), "p", program(row, c.settings));
    ASSERT_EQ(write(sim, row, hex).status, 0);
    const ToolResult r = read(sim, row, dir_.file("back.hex"));
    EXPECT_EQ(r.out, BANNER + PROMPT + "\nReading PIC memory... Done.\n\n" + c.warning + RELEASE);
  }
}

// A file built for a larger chip is refused before the erase on a chip that
// says what it is, and the chip keeps what it held. Without an ID, the
// warning of old stands and the rest is written.
TEST_F(ChipRows, FileThatDoesNotFitTheChipIsRefusedBeforeTheErase) {
  const Row& row = ROWS[3];  // 16F628A
  const std::string big = assemble(dir_.path(), "big", program(row, "_CP_OFF"));
  const std::string small = std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex";
  const std::string chip = dir_.file("f84a.hex");
  auto on = [&](const std::string& options, const std::string& hex) {
    return run_tool(
        {"/1", "-w", hex},
        {.env = {"FERNWICK_LPT1=sim:" + chip + options, "FERNWICK_CHIP="}, .input = "\ry"});
  };
  ASSERT_EQ(on(",id=0561", small).status, 0);
  const std::string before = read_file(chip);
  const ToolResult r = on(",id=0561", big);
  EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + BEL +
                       "Error: The file has a word at 0x07FE, outside the PIC16F84A (program "
                       "memory 0x0000-0x03FF, configuration 0x2000-0x2007, EEPROM "
                       "0x2100-0x213F)! Nothing was written.\n" +
                       RELEASE);
  EXPECT_EQ(r.err, "Chip: PIC16F84A, revision 1 (device ID 0x0561).\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_file(chip), before) << "the chip keeps what it held";

  std::remove(chip.c_str());
  const ToolResult plain = on("", big);
  EXPECT_EQ(plain.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
  EXPECT_EQ(without_configuration(plain.err),
            NO_ID_LINE + BEL + "Warning: 9 records of " + big +
                " lie outside the chip's memory and are not written.\n");
  EXPECT_EQ(plain.status, 0);
}

// A chip without EEPROM says so when a file's EEPROM byte does not fit it,
// rather than giving its EEPROM a range that ends before it begins.
TEST_F(ChipRows, EepromByteOnAChipWithoutEepromIsRefusedSayingItHasNone) {
  const std::string chip = dir_.file("chip.hex");
  const std::string hex = dir_.file("eeprom.hex");
  const struct {
    const char* chip;
    const char* named;  // FERNWICK_CHIP
    const char* hex;    // word 0 and EEPROM byte 0
    const char* refusal;
  } cases[] = {
      {"12F615", "", ":020000000528D1\n:024200000100BB\n:00000001FF\n",
       "Error: The file has a word at 0x2100, outside the PIC12F615 (program memory "
       "0x0000-0x03FF, configuration 0x2000-0x2008, no EEPROM)! Nothing was written.\n"},
      {"12F1501", "12F1501",
       ":020000040000FA\n:020000000528D1\n:020000040001F9\n:02E0000001001D\n:00000001FF\n",
       "Error: The file has a word at 0xF000, outside the PIC12F1501 (program memory "
       "0x0000-0x03FF, configuration 0x8000-0x8008, no EEPROM)! Nothing was written.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    std::remove(chip.c_str());
    write_file(hex, c.hex);
    const ToolResult r = run_tool(
        {"/1", "-w", hex}, {.env = {"FERNWICK_LPT1=sim:" + chip + ",chip=" + c.chip,
                                    "FERNWICK_CHIP=" + std::string(c.named), "FERNWICK_OSCCAL="},
                            .input = "\ry"});
    EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + BEL + c.refusal + RELEASE);
    EXPECT_EQ(r.status, 2);
  }
}

// A variable of another family is refused once the chip is known, before
// anything is erased: FERNWICK_OSCCAL on a 16F628A, or on a 16x84 without
// ID. An empty one is unset.
TEST_F(ChipRows, AnotherFamilysVariableIsRefusedBeforeTheErase) {
  const Row& row = ROWS[3];  // 16F628A
  const std::string hex = assemble(dir_.path(), "p", program(row, "_CP_OFF"));
  const std::string chip = dir_.file("chip.hex");
  const auto on = [&](const std::string& options, const std::string& osccal) {
    return run_tool({"/1", "-w", hex}, {.env = {"FERNWICK_LPT1=sim:" + chip + options,
                                                "FERNWICK_CHIP=", "FERNWICK_OSCCAL=" + osccal},
                                        .input = "\ry"});
  };
  const std::string calibrated = family_chips(CALIBRATED_FAMILIES);
  const struct {
    const char* what;
    std::string options;
    std::string osccal;
    std::string refusal;  // empty: the job goes on
    std::string err;
  } cases[] = {
      {"a 16F628A", ",chip=16f628a", "3480",
       "Error: FERNWICK_OSCCAL is set, but the PIC16F628A takes no FERNWICK_OSCCAL; it is for "
       "the " +
           calibrated + "! Unset it. Nothing was written.\n",
       found(row)},
      {"a 16x84 without ID", "", "file",
       "Error: FERNWICK_OSCCAL is set, but the PIC16F84 takes no FERNWICK_OSCCAL; it is for "
       "the " +
           calibrated + "! Unset it. Nothing was written.\n",
       NO_ID_LINE + NAMING_HINT},
      {"empty", ",chip=16f628a", "", "", found(row)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(chip.c_str());
    ASSERT_EQ(on(c.options, "").status, 0);
    const std::string before = read_file(chip);
    const ToolResult r = on(c.options, c.osccal);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
      EXPECT_EQ(r.status, 0);
      continue;
    }
    EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + BEL + c.refusal + RELEASE);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(chip), before) << "nothing erased";
  }
}

// A 16F88's second configuration word is no word of a 16F628A's, whether
// the file carries it in a record of its own or in one with the first.
TEST_F(ChipRows, SecondConfigurationWordIsRefusedOnAChipWithOneInEitherRecord) {
  const std::string chip = dir_.file("f628a.hex");
  const struct {
    const char* what;
    std::string hex;
  } cases[] = {
      {"two 1-word records", ":020000003412B8\n:02400E00F13F80\n:024010007F3FF0\n:00000001FF\n"},
      {"one 2-word record", ":020000003412B8\n:04400E00F13F7F3FC0\n:00000001FF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(chip.c_str());
    write_file(dir_.file("f88.hex"), c.hex);
    const ToolResult r = run_tool(
        {"/1", "-w", dir_.file("f88.hex")},
        {.env = {"FERNWICK_LPT1=sim:" + chip + ",id=1061", "FERNWICK_CHIP="}, .input = "\ry"});
    EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + BEL +
                         "Error: The file has a word at 0x2008, outside the PIC16F628A (program "
                         "memory 0x0000-0x07FF, configuration 0x2000-0x2007, EEPROM "
                         "0x2100-0x217F)! Nothing was written.\n" +
                         RELEASE);
    EXPECT_EQ(r.err, "Chip: PIC16F628A, revision 1 (device ID 0x1061).\n");
    EXPECT_EQ(r.status, 2);
  }
}

TEST_F(ChipRows, FernwickChipNamesTheChip) {
  const Row& row = ROWS[3];  // 16F628A
  const Bench& sim = BENCHES[0];
  const std::string UNSET_IT =
      "Hint: this chip names itself by its device ID: unset FERNWICK_CHIP (it names a PIC16F627A) "
      "and the tool takes the PIC16F628A the ID names.\n";
  const std::string hex = assemble(dir_.path(), "p", program(row, "_CP_OFF"));
  const std::string& names = CHIP_NAMES;
  const struct {
    const char* name;
    std::string value;  // FERNWICK_CHIP
    std::string out;    // after the banner
    std::string err;
    int status;
  } cases[] = {
      {"matching, any case, with PIC", "pic16f628a", PROMPT + QUESTION + WRITE_TEXT + RELEASE,
       found(row), 0},
      {"unknown name, before the port is opened", "18F4550",
       BEL + "Error: FERNWICK_CHIP names no chip this tool knows ('18F4550'); it knows " + names +
           "!\n",
       "", 2},
      {"a name one letter off, and the one meant", "PIC16F628B",
       BEL + "Error: FERNWICK_CHIP names no chip this tool knows ('PIC16F628B'); it knows " +
           names + "!\nHint: did you mean `16F628A`? (FERNWICK_CHIP=16F628A)\n",
       "", 2},
      {"two letters swapped", "16f682a",
       BEL + "Error: FERNWICK_CHIP names no chip this tool knows ('16f682a'); it knows " + names +
           "!\nHint: did you mean `16F628A`? (FERNWICK_CHIP=16F628A)\n",
       "", 2},
      {"a chip whose ID says otherwise", "16F627A",
       PROMPT + QUESTION + BEL +
           "Error: FERNWICK_CHIP names a PIC16F627A, but the chip's device ID 0x1060 is a "
           "PIC16F628A's! Nothing was written.\n" +
           RELEASE,
       UNSET_IT, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_chip(dir_);
    const ToolResult r = write(sim, row, hex, {"FERNWICK_CHIP=" + c.value});
    EXPECT_EQ(r.out, BANNER + c.out);
    EXPECT_EQ(without_configuration(r.err), c.err);
    EXPECT_EQ(r.status, c.status);
  }
  // The read job refuses a chip that is not the named one after the look at
  // its ID, before its family's pass, and writes no file.
  const ToolResult r = read(sim, row, dir_.file("back.hex"), {"FERNWICK_CHIP=16F648A"});
  EXPECT_EQ(r.out, BANNER + PROMPT + BEL +
                       "Error: FERNWICK_CHIP names a PIC16F648A, but the chip's device ID 0x1060 "
                       "is a PIC16F628A's! Nothing was written.\n" +
                       RELEASE);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "Hint: this chip names itself by its device ID: unset FERNWICK_CHIP (it names "
            "a PIC16F648A) and the tool takes the PIC16F628A the ID names.\n");
  EXPECT_FALSE(file_exists(dir_.file("back.hex")));

  // A chip without an ID is taken at the name's word: when the job then
  // fails, the last line says to check the name or unset it.
  const std::string CHECK_IT =
      "Hint: the chip gave no device ID and was taken as the PIC%s that FERNWICK_CHIP names: "
      "check that it is the chip in the socket, or unset FERNWICK_CHIP to take it as a "
      "PIC16x84.\n";
  auto check_it = [&](const std::string& name) {
    std::string line = CHECK_IT;
    return line.replace(line.find("%s"), 2, name);
  };
  const struct {
    const char* what;
    const char* name;  // FERNWICK_CHIP, on a PIC16F84, which has no ID
    std::string last_out;
    int status;
    std::string last_err;
  } at_its_word[] = {
      {"verify errors", "16F628A", "\n" + RELEASE, 2, check_it("16F628A")},
      {"a file that does not fit", "16F84A", "0x2100-0x213F)! Nothing was written.\n" + RELEASE, 2,
       check_it("16F84A")},
      {"a clean job", "16F84", "\n" + RELEASE, 0,
       "Chip: no device ID read (0x3FFF); taken as the PIC16F84 that FERNWICK_CHIP names.\n"},
  };
  for (const auto& c : at_its_word) {
    SCOPED_TRACE(c.what);
    forget_chip(dir_);
    const std::string hex = std::string(c.name) == "16F84"
                                ? std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex"
                                : dir_.file("p.hex");
    const ToolResult w =
        run_tool({"/1", "-w", hex}, {.env = {"FERNWICK_LPT1=sim:" + dir_.file("x84.hex"),
                                             "FERNWICK_CHIP=" + std::string(c.name)},
                                     .input = "\ry"});
    std::remove(dir_.file("x84.hex").c_str());
    ASSERT_GE(w.out.size(), c.last_out.size()) << w.out;
    EXPECT_EQ(w.out.substr(w.out.size() - c.last_out.size()), c.last_out);
    EXPECT_EQ(w.status, c.status);
    const std::string err = without_configuration(w.err);
    ASSERT_GE(err.size(), c.last_err.size()) << err;
    EXPECT_EQ(err.substr(err.size() - c.last_err.size()), c.last_err) << err;
  }
}

// An ID that names no chip the tool knows is called so, not "no device ID
// read": the job takes the chip as a 16x84 without ID (or as the chip
// FERNWICK_CHIP names), as it does where no ID was read.
TEST(ChipIdentity, IdThatNamesNoKnownChipIsCalledSo) {
  TempDir dir;
  const struct {
    const char* id;  // the simulated chip's read-only 0x2006
    const char* named;
    std::string err;
  } cases[] = {
      {"3FC1", "", "ID 0x3FC1 names no chip this tool knows: taken as a PIC16x84 without ID.\n"},
      {"3FE0", "", "ID 0x3FE0 names no chip this tool knows: taken as a PIC16x84 without ID.\n"},
      {"3FC1", "16F84",
       "ID 0x3FC1 names no chip this tool knows: taken as the PIC16F84 that FERNWICK_CHIP "
       "names.\n"},
      {"3FFF", "", NO_ID_LINE + BLANK_READ_LINE},
      {"0000", "", "Chip: no device ID read (0x0000); taken as a PIC16x84 without ID.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.named);
    const ToolResult r =
        run_tool({"/1", "-r", dir.file("out.hex")},
                 {.env = {"FERNWICK_LPT1=sim:" + dir.file("chip.hex") + ",id=" + c.id,
                          "FERNWICK_CHIP=" + std::string(c.named)},
                  .input = "\r"});
    EXPECT_EQ(r.out, BANNER + PROMPT + READ_TEXT + RELEASE);
    EXPECT_EQ(without_configuration(r.err), c.err);
    EXPECT_EQ(r.status, 0);
  }
}

// A 16F628A set to its internal oscillator with MCLR off runs its program
// as soon as VDD rises while MCLR is held low, as the 16x84's mode entry has
// it, and then never enters program mode: it shows no ID. The chip's own
// entry, VDD and VPP rising together, gets in.
TEST_F(ChipRows, ChipThatRunsItsProgramNeedsItsOwnEntry) {
  const Row& row = ROWS[3];  // 16F628A
  const std::string hex =
      assemble(dir_.path(), "p", program(row, "_CP_OFF & _MCLRE_OFF & _INTOSC_OSC_NOCLKOUT"));
  for (const Bench& bench : BENCHES) {
    SCOPED_TRACE(bench.name);
    forget_chip(dir_);
    ToolResult w = write(bench, row, hex);
    ASSERT_EQ(w.status, 0) << w.out;  // blank: it enters either way
    // Now the stored configuration makes it run.
    w = write(bench, row, hex);
    EXPECT_EQ(w.status, 2);
    // The chip line, the file's records beyond a 16x84, the verify
    // summary, and last how to name the chip.
    const std::string start = NO_ID_LINE + BEL + "Warning: 9 records of " + hex +
                              " lie outside the chip's memory and are not written.\n";
    EXPECT_EQ(without_configuration(w.err).substr(0, start.size()), start) << w.err;
    ASSERT_GE(w.err.size(), NAMING_HINT.size());
    EXPECT_EQ(w.err.substr(w.err.size() - NAMING_HINT.size()), NAMING_HINT) << w.err;
    // Named, the chip is entered its own way from the first pattern on.
    forget_chip(dir_);
    ASSERT_EQ(write(bench, row, hex, {"FERNWICK_CHIP=16F628A"}).status, 0);
    w = write(bench, row, hex, {"FERNWICK_CHIP=16F628A"});
    EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
    EXPECT_EQ(without_configuration(w.err), found(row) + runs_warning("16F628A"));
    EXPECT_EQ(w.status, 0);
    const ToolResult r = read(bench, row, dir_.file("back.hex"), {"FERNWICK_CHIP=16F628A"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir_.file("back.hex")).size(), row.file_bytes);
    expect_holds(hex, dir_.file("back.hex"), dir_.path());
  }
}

}  // namespace
}  // namespace fernwick::testing

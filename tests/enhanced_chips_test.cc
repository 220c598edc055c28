// The enhanced midrange (16F1xxx) end to end, through the low-voltage key:
// programs that gpasm builds for eight of the chips are written to a blank,
// a used and a protected chip, named by FERNWICK_CHIP and found with
// FERNWICK_CHIP=LVP, on the simulated programmer and on ppdev through its
// stand-in, and read back to a file of the chip's length that srecord and
// python3-intelhex take. Every job's pins (the stand-in's log, the
// simulator's trace) are held against the low-voltage entry: never VPP on
// MCLR, the key before the first command, VDD off before MCLR is let go.
// Then what must never happen to such a chip: the look at the ID with VPP
// when it was not named, a file that turns low-voltage programming off, a
// break, a signal and a port failure in the middle of a write.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "support/chip_bench.h"
#include "support/gpasm_source.h"
#include "support/low_voltage_pins.h"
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
  unsigned eeprom;        // EEPROM bytes
  const char* protect;    // gpasm's settings that protect program and data
};

const Row ROWS[] = {
    {"12F1822", "12f1822", 0x2700, 13069, 0x07FF, 256, "_CP_ON & _CPD_ON"},
    {"12F1840", "12f1840", 0x1B80, 24589, 0x0FFF, 256, "_CP_ON & _CPD_ON"},
    {"16F1827", "16f1827", 0x27A0, 24589, 0x0FFF, 256, "_CP_ON & _CPD_ON"},
    {"16F1829", "16f1829", 0x27E0, 47629, 0x1FFF, 256, "_CP_ON & _CPD_ON"},
    {"16F1847", "16f1847", 0x1480, 47629, 0x1FFF, 256, "_CP_ON & _CPD_ON"},
    {"16F1938", "16f1938", 0x23A0, 93709, 0x3FFF, 256, "_CP_ON & _CPD_ON"},
    {"16F1455", "16f1455", 0x3021, 46189, 0x1FFF, 0, "_CP_ON"},
    {"16F1509", "16f1509", 0x2D40, 46189, 0x1FFF, 0, "_CP_ON"},
};
const Row& F1847 = ROWS[4];

// The model's factory calibration at 0x8009-0x800A (families/enhanced/),
// and the line every write says it in.
const unsigned CALIBRATION[] = {0x2A5C, 0x1D93};
const std::string KEPT = "calibration 0x8009 = 0x2A5C, 0x800A = 0x1D93: kept\n";

// A program for the row: code at both ends of program memory, ID words,
// every EEPROM byte (at 0xF000, where gpasm takes the 16F1xxx's), and the
// configuration `settings` in CONFIG1 and `config2` in CONFIG2.
std::string program(const Row& row, const std::string& settings,
                    const std::string& config2 = "_LVP_ON") {
  return "        processor " + std::string(row.processor) + "\n" + "        include <p" +
         row.processor + ".inc>\n" +
         "        __config _CONFIG1, _FOSC_INTOSC & _WDTE_OFF & _MCLRE_ON & " + settings + "\n" +
         "        __config _CONFIG2, " + config2 + "\n" + gpasm_code_at_both_ends(row.last_word) +
         (row.eeprom ? "        org 0xF000\n" + gpasm_eeprom(row.eeprom) : "") + "        end\n";
}

std::string assemble32(const std::string& dir, const std::string& name, const std::string& source) {
  write_file(dir + "/" + name + ".asm", source);
  EXPECT_EQ(shell("cd " + dir + " && gpasm -o " + name + ".hex " + name + ".asm >/dev/null 2>&1"),
            0)
      << source;
  return dir + "/" + name + ".hex";
}

// A file, as python3-intelhex writes one, that sets every program word and
// EEPROM byte to 0: a chip that held another program.
std::string zeros(const Row& row, const std::string& dir) {
  const std::string path = dir + "/zeros.hex";
  EXPECT_EQ(shell("/usr/bin/python3 -c \"import intelhex\n"
                  "h = intelhex.IntelHex()\n"
                  "for a in range(" +
                  std::to_string(2 * (row.last_word + 1)) +
                  "): h[a] = 0\n"
                  "for i in range(" +
                  std::to_string(row.eeprom) +
                  "): h[0x1E000 + 2 * i] = 0; h[0x1E001 + 2 * i] = 0\n"
                  "h.write_hex_file('" +
                  path + "')\""),
            0);
  return path;
}

// What srecord and python3-intelhex say of a read-back file against its
// source: every word the source sets is on the chip, 14 bits of a program
// word or user ID, a configuration word in the bits the chip has, 8 of an
// EEPROM byte.
void expect_holds(const Row& row, const std::string& source, const std::string& back) {
  const std::string crop =
      "'(' " + back + " -Intel -crop -within '(' " + source + " -Intel ')' ')'";
  EXPECT_EQ(shell("srec_cmp " + source + " -Intel -crop 0 0x1000E -split 2 0 1 " + crop +
                  " -crop 0 0x1000E -split 2 0 1"),
            0)
      << "low bytes of " << source;
  std::string out;
  EXPECT_EQ(shell("/usr/bin/python3 -c \"import intelhex,sys\n"
                  "s = intelhex.IntelHex(sys.argv[1]); b = intelhex.IntelHex(sys.argv[2])\n"
                  "masks = {0x8007: 0x3FFF, 0x8008: " +
                      std::to_string(std::string(row.name).starts_with("16F193") ? 0x3733
                                     : std::string(row.name) == "16F1455"        ? 0x3FF3
                                     : std::string(row.name) == "16F1509"        ? 0x3E03
                                                                                 : 0x3703) +
                      "}\n"
                      "bad = [a for a in sorted(set(x // 2 for x in s.addresses()))\n"
                      "       if ((s[2*a] | s[2*a+1] << 8) ^ (b[2*a] | b[2*a+1] << 8))\n"
                      "          & (0xFF if a >= 0xF000 else masks.get(a, 0x3FFF))]\n"
                      "print(' '.join('%04X' % a for a in bad)); sys.exit(1 if bad else 0)\" " +
                      source + " " + back + " 2>&1",
                  &out),
            0)
      << "words that differ: " << out;
  EXPECT_EQ(shell("srec_cat " + back + " -Intel -o /dev/null -Intel"), 0);
  // And the tool's own compare, on the file's extended addresses.
  std::string said;
  EXPECT_EQ(shell("/usr/bin/python3 '" + std::string(FERNWICK_SOURCE_DIR) +
                      "/tools/compare_hex.py' " + source + " " + back,
                  &said),
            0)
      << said;
}

// The word at a configuration-space address in the chip's state: the
// simulator's chip file (INHX32) or the stand-in's socket file.
unsigned chip_word(const Bench& bench, const TempDir& dir, unsigned address) {
  std::string out;
  if (bench.ppdev) {
    char key[8];
    std::snprintf(key, sizeof key, "%04X ", address);
    for (const std::string& line : lines_of(read_file(dir.file("socket.txt"))))
      if (line.rfind(key, 0) == 0)
        return static_cast<unsigned>(std::stoul(line.substr(5), nullptr, 16));
    return 0xFFFFFFFF;
  }
  shell(
      "/usr/bin/python3 -c \"import intelhex\n"
      "h = intelhex.IntelHex('" +
          dir.file("chip.hex") + "'); a = " + std::to_string(0x10000 + 2 * (address - 0x8000)) +
          "\nprint(h[a] | h[a + 1] << 8)\"",
      &out);
  return out.empty() ? 0xFFFFFFFF : static_cast<unsigned>(std::stoul(out));
}

class EnhancedChips : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& why : {missing_program("gpasm", "gputils"), missing_intelhex(),
                                   missing_program("srec_cmp", "srecord")}) {
      if (!why.empty()) GTEST_SKIP() << why;
    }
  }

  // A job with its pins recorded: the stand-in's log of the data register
  // (with times), or the simulator's trace.
  ToolResult run(const Bench& bench, const Row& row, std::vector<std::string> args,
                 const std::string& keys, const std::string& chip_env,
                 std::vector<std::string> env = {}) {
    ToolOptions options = bench_options(bench, dir_, row.name);
    options.input = keys;
    std::remove(pins().c_str());
    options.env.push_back("FERNWICK_CHIP=" + chip_env);
    if (bench.ppdev) {
      options.env.insert(options.env.end(),
                         {"PPDEV_STANDIN_LOG=" + pins(), "PPDEV_STANDIN_TIMES=1"});
    } else {
      options.env.push_back("FERNWICK_TRACE=" + pins());
    }
    options.env.insert(options.env.end(), env.begin(), env.end());
    return run_tool(args, options);
  }
  ToolResult write(const Bench& bench, const Row& row, const std::string& hex,
                   const std::string& chip_env, std::vector<std::string> env = {}) {
    return run(bench, row, {"/1", "-w", hex}, "\ry", chip_env, env);
  }
  ToolResult read(const Bench& bench, const Row& row, const std::string& out,
                  const std::string& chip_env) {
    return run(bench, row, {"/1", "-r", out}, "\r", chip_env);
  }

  std::string pins() const { return dir_.file("pins.log"); }
  // The pins of the last job, decoded.
  LowVoltagePins last_pins(const Bench& bench) const {
    const std::string text = read_file(pins());
    return check_low_voltage(bench.ppdev ? ppdev_log_patterns(text) : trace_patterns(text));
  }
  // Every power-up of the last job entered by the key, and nothing else
  // wrong on the pins; the chip left unpowered.
  void expect_low_voltage_pins(const Bench& bench, bool commands = true) {
    const LowVoltagePins p = last_pins(bench);
    EXPECT_EQ(p.faults, std::vector<std::string>{});
    EXPECT_GE(p.power_ups, 1u);
    EXPECT_EQ(p.entries, p.power_ups);
    if (commands) {
      EXPECT_FALSE(p.commands.empty());
    }
    EXPECT_FALSE(p.ends_powered);
  }
  void expect_calibration_kept(const Bench& bench) {
    for (unsigned i = 0; i < 2; ++i)
      EXPECT_EQ(chip_word(bench, dir_, 0x8009 + i), CALIBRATION[i]) << hex4(0x8009 + i);
    EXPECT_EQ(chip_word(bench, dir_, 0x800F), 0x3FFFu) << "the chip's damage mark";
  }

  TempDir dir_;
};

std::string found(const Row& row) {
  if ((row.id & 0x3000) == 0x3000)
    return "Chip: PIC" + std::string(row.name) + " (device ID " + hex4(row.id) +
           "; its revision is in 0x8005).\n";
  return chip_found(row.name, row.id);
}

// Each row on both benches, named and found by the key: a blank, a used and
// a protected chip programmed with gpasm's file verify clean, the
// calibration words untouched, and read back to a file of the row's length
// that holds the file.
// One test a row, bench and way of naming the chip, so that the longest
// rows' jobs run side by side.
class EnhancedChipsEach : public EnhancedChips,
                          public ::testing::WithParamInterface<std::tuple<Row, Bench, bool>> {};

TEST_P(EnhancedChipsEach, BlankUsedAndProtectedChipsProgramVerifyAndReadBack) {
  const auto& [row, bench, by_key] = GetParam();
  const char* named = by_key ? "LVP" : row.name;
  const std::string hex = assemble32(dir_.path(), "prog", program(row, "_CP_OFF"));
  const std::string locked = assemble32(dir_.path(), "locked", program(row, row.protect));
  const std::string used = zeros(row, dir_.path());
  // gpasm's file as python3-intelhex writes it back: its records joined
  // (CONFIG1 and CONFIG2 in one).
  const std::string joined = dir_.file("joined.hex");
  ASSERT_EQ(intelhex_rewrite(hex, joined), 0);
  ASSERT_NE(read_file(joined).find(":04000E00"), std::string::npos) << "one 2-word record";
  const std::string warning = BEL + (row.eeprom ? "Warning: Program & Data are protected!\n\n"
                                                : "Warning: Program is protected!\n\n");
  const WriteCase cases[] = {{"blank", {}, hex},
                             {"used", {used}, hex},
                             {"protected", {used, locked}, hex},
                             {"used, the file as python3-intelhex writes it", {used}, joined}};
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(std::string(bench.name) + " " + row.name + " FERNWICK_CHIP=" + named + " " +
                 c.chip);
    forget_chip(dir_);
    for (const std::string& first : c.before) {
      const ToolResult w = write(bench, row, first, named);
      ASSERT_EQ(w.status, 0) << w.out << w.err;
      expect_low_voltage_pins(bench);
    }
    if (std::string(c.chip) == "protected") {
      const ToolResult r = read(bench, row, dir_.file("locked-back.hex"), named);
      EXPECT_EQ(r.out, BANNER + PROMPT + "\nReading PIC memory... Done.\n\n" + warning + RELEASE);
      expect_low_voltage_pins(bench);
    }
    const ToolResult w = write(bench, row, c.file, named);
    EXPECT_EQ(w.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
    EXPECT_EQ(without_configuration(w.err), found(row) + KEPT);
    EXPECT_EQ(w.status, 0);
    expect_low_voltage_pins(bench);
    const LowVoltagePins p = last_pins(bench);
    EXPECT_GE(p.first_erase(), 1) << "the erase after the look at the ID";

    const std::string back = dir_.file("back.hex");
    const ToolResult r = read(bench, row, back, named);
    EXPECT_EQ(r.out, BANNER + PROMPT + READ_TEXT + RELEASE);
    EXPECT_EQ(without_configuration(r.err), found(row));
    EXPECT_EQ(r.status, 0);
    expect_low_voltage_pins(bench);
    EXPECT_EQ(read_file(back).size(), row.file_bytes);
    expect_holds(row, hex, back);
    expect_calibration_kept(bench);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, EnhancedChipsEach,
                         ::testing::Combine(::testing::ValuesIn(ROWS), ::testing::ValuesIn(BENCHES),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Row, Bench, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name +
                                  (std::get<2>(info.param) ? "_LVP" : "_named");
                         });

// Without FERNWICK_CHIP the look at the ID applies VPP, as it must for the
// older chips: a 16F1847 found there stops the run at once, before anything
// is erased, and the simulated chip says what it saw.
TEST_F(EnhancedChips, UnnamedChipStopsAfterTheLookAtItsId) {
  const std::string hex = assemble32(dir_.path(), "prog", program(F1847, "_CP_OFF"));
  const std::string other =
      assemble32(dir_.path(), "other", program(F1847, "_CP_OFF", "_LVP_ON & _PLLEN_OFF"));
  const std::string stop =
      BEL +
      "Error: The chip's device ID 0x1480 is a PIC16F1847's: it takes at most about 9 V on MCLR, "
      "and this look at its ID has put about 13 V there! Never put a 16F1xxx in the socket "
      "without naming it: FERNWICK_CHIP=16F1847 (or FERNWICK_CHIP=LVP) works it through its "
      "low-voltage entry, with no VPP. Nothing was written.\n";
  for (const Bench& bench : BENCHES) {
    for (bool write_job : {true, false}) {
      SCOPED_TRACE(std::string(bench.name) + (write_job ? " write job" : " read job"));
      forget_chip(dir_);
      ASSERT_EQ(write(bench, F1847, hex, "16F1847").status, 0);
      const std::string before = read_file(dir_.file(bench.ppdev ? "socket.txt" : "chip.hex"));
      const ToolResult r = write_job ? write(bench, F1847, other, "")
                                     : read(bench, F1847, dir_.file("back.hex"), "");
      EXPECT_EQ(r.out, BANNER + PROMPT + (write_job ? QUESTION : "") + stop + RELEASE);
      EXPECT_EQ(r.status, 2);
      const std::string file = bench.ppdev ? dir_.file("socket.txt") : dir_.file("chip.hex");
      EXPECT_EQ(r.err,
                (bench.ppdev ? "Socket: the PIC16F1847 in " : "Simulator: the PIC16F1847 in ") +
                    file + " has had about 13 V on its MCLR, which takes at most about 9 V.\n");
      EXPECT_FALSE(file_exists(dir_.file("back.hex")));
      // Nothing erased or written: the chip's memory as it was, the damage
      // mark aside.
      EXPECT_EQ(chip_word(bench, dir_, 0x800F), 0u) << "marked damaged";
      const std::string after = read_file(file);
      ASSERT_EQ(after.size(), before.size());
      size_t differing = 0;
      for (size_t i = 0; i < after.size(); ++i) differing += after[i] != before[i];
      EXPECT_LE(differing, 6u) << "only the mark and its checksum";
      EXPECT_EQ(chip_word(bench, dir_, 0x8008), 0x3FFFu) << "CONFIG2 as the first file left it";
      // The pins: the look with VPP, then VDD off with MCLR held.
      const std::string text = read_file(pins());
      const LowVoltagePins p =
          check_low_voltage(bench.ppdev ? ppdev_log_patterns(text) : trace_patterns(text));
      ASSERT_FALSE(p.faults.empty());
      EXPECT_EQ(p.faults[0].substr(0, 11), "VPP on MCLR");
      EXPECT_EQ(p.first_erase(), -1);
      EXPECT_FALSE(p.ends_powered);
    }
  }
}

// A file that clears LVP is refused before the erase: this programmer could
// never enter the chip again. The chip keeps what it held.
TEST_F(EnhancedChips, FileThatTurnsLowVoltageProgrammingOffIsRefused) {
  const std::string hex = assemble32(dir_.path(), "prog", program(F1847, "_CP_OFF"));
  const std::string off = assemble32(dir_.path(), "off", program(F1847, "_CP_OFF", "_LVP_OFF"));
  for (const Bench& bench : BENCHES) {
    SCOPED_TRACE(bench.name);
    forget_chip(dir_);
    ASSERT_EQ(write(bench, F1847, hex, "16F1847").status, 0);
    const std::string file = dir_.file(bench.ppdev ? "socket.txt" : "chip.hex");
    const std::string before = read_file(file);
    const ToolResult r = write(bench, F1847, off, "LVP");
    EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + BEL +
                         "Error: The file turns low-voltage programming off (LVP, bit 13 of "
                         "CONFIG2 at 0x8008, is clear), and this programmer enters the PIC16F1847 "
                         "only that way: it could never be programmed here again. Set _LVP_ON in "
                         "the file's __config for _CONFIG2! Nothing was written.\n" +
                         RELEASE);
    EXPECT_EQ(r.err, found(F1847));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(file), before);
    expect_low_voltage_pins(bench);
    EXPECT_EQ(last_pins(bench).first_erase(), -1);
  }
}

// FERNWICK_CHIP=LVP with no chip that answers the key: nothing is erased.
TEST_F(EnhancedChips, NoAnswerToTheKeyStopsBeforeTheErase) {
  const std::string hex = assemble32(dir_.path(), "prog", program(F1847, "_CP_OFF"));
  const ToolResult r =
      write(BENCHES[0], F1847, hex, "LVP",
            {"FERNWICK_LPT1=sim:" + dir_.file("chip.hex") + ",chip=16F1847,absent"});
  EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + BEL +
                       "Error: No chip answered the low-voltage key (0x8006 read 0x3FFF)! Nothing "
                       "was written.\n" +
                       RELEASE);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(last_pins(BENCHES[0]).first_erase(), -1);
}

// A 16F1xxx named for another: refused as any named chip whose ID names
// another, with the hint to name the right one, never to unset the name.
TEST_F(EnhancedChips, ChipNamedForAnotherIsRefused) {
  const std::string hex = assemble32(dir_.path(), "prog", program(F1847, "_CP_OFF"));
  const ToolResult r = write(BENCHES[0], ROWS[2], hex, "16F1847",
                             {"FERNWICK_LPT1=sim:" + dir_.file("chip.hex") + ",chip=16F1827"});
  EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + BEL +
                       "Error: FERNWICK_CHIP names a PIC16F1847, but the chip's device ID 0x27A0 "
                       "is a PIC16F1827's! Nothing was written.\n" +
                       RELEASE);
  EXPECT_EQ(r.err,
            "Hint: FERNWICK_CHIP names a PIC16F1847; name the PIC16F1827 the ID names "
            "(FERNWICK_CHIP=16F1827, or FERNWICK_CHIP=LVP), and never leave it unset for a "
            "16F1xxx.\n");
  EXPECT_EQ(r.status, 2);
  expect_low_voltage_pins(BENCHES[0]);
  EXPECT_EQ(last_pins(BENCHES[0]).first_erase(), -1);
}

// A break, SIGTERM, a fault of the process and a failed port in the middle
// of a write: the pins show the key before the first command, never VPP,
// and VDD off to 0x08 for 10 ms before MCLR is let go; also where only the
// port's reads fail, and from the fault's last words (the port whose
// writes fail aside, which takes no pattern at all).
TEST_F(EnhancedChips, BreakSignalAndFailureInTheMiddleOfAWriteNeverPutVppOnMclr) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  const std::string hex = assemble32(dir_.path(), "prog", program(F1847, "_CP_OFF"));
  const Bench& ppdev = BENCHES[1];
  const size_t into_program =
      (BANNER + PROMPT + QUESTION + "Erasing PIC memory... Done.\nWriting PIC program memory... ")
          .size();
  const struct {
    const char* name;
    std::string env;
    std::string out;  // after the erase's line
    int status;
    bool ends_powered;
  } cases[] = {
      {"break", "FERNWICK_TEST_SIGNAL=SIGINT@" + std::to_string(into_program) + ":300",
       BREAK + RELEASE, 0, false},
      {"SIGTERM", "FERNWICK_TEST_SIGNAL=SIGTERM@" + std::to_string(into_program) + ":300",
       TERMINATED + RELEASE, 128 + SIGTERM, false},
      {"a fault", "FERNWICK_TEST_SIGNAL=fault:SIGSEGV@" + std::to_string(into_program) + ":300",
       "Writing PIC program memory... ", 128 + SIGSEGV, false},
      {"a failed port", "PPDEV_STANDIN_WDATA_FAIL_AFTER=4000",
       BEL + "Error: LPT1 stopped answering: Input/output error!\n" + STILL_POWERED, 2, true},
      {"a port whose reads fail", "PPDEV_STANDIN_RSTATUS_FAIL_AFTER=200",
       BEL + "Error: LPT1 stopped answering: Input/output error!\n", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_chip(dir_);
    const ToolResult r = write(ppdev, F1847, hex, "16F1847", {c.env});
    EXPECT_EQ(r.out.substr(0, (BANNER + PROMPT + QUESTION).size()), BANNER + PROMPT + QUESTION);
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), c.out.size())), c.out) << r.out;
    EXPECT_EQ(r.status, c.status);
    const LowVoltagePins p = last_pins(ppdev);
    EXPECT_EQ(p.faults, std::vector<std::string>{});
    EXPECT_EQ(p.entries, p.power_ups);
    EXPECT_GE(p.first_erase(), 1);
    EXPECT_EQ(p.ends_powered, c.ends_powered);
    if (!c.ends_powered) {
      EXPECT_GE(p.shortest_power_down, 10000000u);
    }
    // A process that dies of its fault leaves the socket's file unsaved.
    if (c.status != 128 + SIGSEGV) {
      EXPECT_EQ(chip_word(ppdev, dir_, 0x800F), 0x3FFFu);
    }
  }
}

// The calibration words are the chip's: a file's words there are left out
// with one line, and the chip keeps its own.
TEST_F(EnhancedChips, FilesCalibrationWordsAreLeftOut) {
  const std::string hex = assemble32(dir_.path(), "prog", program(F1847, "_CP_OFF") + "");
  const std::string with = dir_.file("with.hex");
  ASSERT_EQ(
      shell("/usr/bin/python3 -c \"import intelhex\n"
            "h = intelhex.IntelHex('" +
            hex + "'); h[0x10012] = 0; h[0x10013] = 0x11; h.write_hex_file('" + with + "')\""),
      0);
  const Bench& sim = BENCHES[0];
  const ToolResult r = write(sim, F1847, with, "16F1847");
  EXPECT_EQ(r.out, BANNER + PROMPT + QUESTION + WRITE_TEXT + RELEASE);
  EXPECT_EQ(without_configuration(r.err),
            "Chip: PIC16F1847, revision 0 (device ID 0x1480).\nNote: " + with +
                " sets the chip's calibration (0x8009), which the tool never writes; left "
                "out.\n" +
                KEPT);
  EXPECT_EQ(r.status, 0);
  expect_calibration_kept(sim);
}

}  // namespace
}  // namespace fernwick::testing

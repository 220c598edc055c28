// Real files through the whole tool: a program assembled by gpasm is written
// into the simulated chip, the chip file then holds exactly its words, and a
// read job writes a file that independent tools read as the same data. Also
// breaks and signals at random moments of a real-time write job.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/texts.h"
#include "support/vcd.h"

namespace fernwick::testing {
namespace {

// Word address -> word, as python3-intelhex reads the file (two bytes a word,
// low byte first), for every word the file names.
std::map<unsigned, unsigned> words_by_intelhex(const std::string& path) {
  std::string out;
  shell(
      "/usr/bin/python3 -c \"import intelhex,sys\n"
      "ih = intelhex.IntelHex(sys.argv[1])\n"
      "for a in sorted(set(x // 2 for x in ih.addresses())): print(a, ih[2*a] | ih[2*a+1] << "
      "8)\" " +
          path,
      &out);
  std::map<unsigned, unsigned> words;
  std::istringstream in(out);
  unsigned a, w;
  while (in >> a >> w) words[a] = w;
  return words;
}

const char* PROGRAM = R"(
        include <p16f84.inc>
        __config _HS_OSC & _WDT_ON & _PWRTE_OFF & _CP_OFF
        __idlocs 0x5A3C
        org     0
        goto    main
        org     4
        retfie
main:   movlw   0x3F
        movwf   PORTB
        sleep
        goto    main
        dt      "table"
        org     0x03FF
        nop
        org     0x2100
        de      1, 2, 3, 0xAA, 0x55
        end
)";

TEST(RealFiles, GpasmOutputProgramsReadsBackAndMatches) {
  for (const std::string& why : {missing_program("gpasm", "gputils"), missing_intelhex(),
                                 missing_program("srec_cat", "srecord")}) {
    if (!why.empty()) GTEST_SKIP() << why;
  }
  for (const char* format : {"inhx8m", "inhx32"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    write_file(dir.file("prog.asm"), PROGRAM);
    ASSERT_EQ(shell("cd " + dir.path() + " && gpasm -p p16f84 -a " + format +
                    " -o prog.hex prog.asm >/dev/null 2>&1"),
              0);
    const std::string sim = "FERNWICK_LPT1=sim:" + dir.file("chip.hex");
    ToolResult w = run_tool({"/1", "-w", dir.file("prog.hex")}, {.env = {sim}, .input = "\ry"});
    EXPECT_EQ(w.status, 0) << w.out;
    EXPECT_EQ(w.out.find("Error"), std::string::npos) << w.out;

    const auto source = words_by_intelhex(dir.file("prog.hex"));
    ASSERT_GT(source.size(), 10u);
    // The chip file holds every word of the program, and blank elsewhere.
    const auto chip = words_by_intelhex(dir.file("chip.hex"));
    EXPECT_EQ(chip.size(), 1024u + 8 + 64);
    for (const auto& [a, word] : chip) {
      auto it = source.find(a);
      const bool data = a >= 0x2100;
      const unsigned want =
          it == source.end() ? (data ? 0xFF : 0x3FFF) : it->second & (data ? 0xFF : 0x3FFF);
      EXPECT_EQ(word, want) << std::hex << "chip word 0x" << a;
    }

    ToolResult r = run_tool({"/1", "-r", dir.file("back.hex")}, {.env = {sim}, .input = "\r"});
    EXPECT_EQ(r.status, 0) << r.out;
    const auto back = words_by_intelhex(dir.file("back.hex"));
    for (const auto& [a, word] : source) {
      const unsigned mask = a >= 0x2100 ? 0xFF : 0x3FFF;
      ASSERT_TRUE(back.count(a)) << std::hex << a;
      EXPECT_EQ(back.at(a) & mask, word & mask) << std::hex << "read-back word 0x" << a;
    }
    // srecord agrees with the checksums of what the tool wrote.
    EXPECT_EQ(shell("srec_cat " + dir.file("back.hex") + " -intel -o /dev/null -intel"), 0);
  }
}

TEST(RealFiles, BreakAndSignalsAtRandomMomentsOfAWriteJob) {
  std::mt19937 random(20261222);
  const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  for (int run = 0; run < 6; ++run) {
    const int signal = signals[random() % 4];
    const int delay_ms = static_cast<int>(random() % 1200);
    SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(delay_ms) + " ms");
    TempDir dir;
    const std::string chip = dir.file("chip.hex");
    ToolResult r = run_tool(
        {"/1", "-w", std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex"},
        {.env = {"FERNWICK_LPT1=sim:" + chip + ",realtime", "FERNWICK_TRACE=" + dir.file("t.vcd")},
         .input = "\ry",
         .keep_input_open = true,
         .signal = signal,
         .signal_after = "Erasing PIC memory... ",
         .signal_delay_ms = delay_ms});
    const bool is_break = signal == SIGINT || signal == SIGQUIT;
    EXPECT_EQ(r.status, is_break ? 0 : 128 + signal) << r.out;
    const std::string tail = (is_break ? BREAK : signal == SIGTERM ? TERMINATED : HANGUP) + RELEASE;
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    VcdTrace trace = parse_vcd(read_file(dir.file("t.vcd")));
    ASSERT_TRUE(trace.ok);
    EXPECT_EQ(trace.patterns.back().second, 0u);
    // The chip file is whole, and the simulator takes it again.
    EXPECT_EQ(read_file(chip).size(), 6178u);
    ToolResult again = run_tool({"/1", "-r", dir.file("back.hex")},
                                {.env = {"FERNWICK_LPT1=sim:" + chip}, .input = "\r"});
    EXPECT_EQ(again.status, 0) << again.out;
  }
}

TEST(RealFiles, TwoRunsOnOneChipFile) {
  TempDir dir;
  const std::string sim = "FERNWICK_LPT1=sim:" + dir.file("chip.hex");
  // The first run waits at its prompt for a while.
  const std::string first = "(sleep 2; printf '\\r') | " + sim + " " + FERNWICK_BIN + " /1 -r " +
                            dir.file("a.hex") + " > " + dir.file("first.out") +
                            " 2>&1; echo $? > " + dir.file("first.status");
  ASSERT_EQ(shell("(" + first + ") >/dev/null 2>&1 &"), 0);
  for (int i = 0;
       i < 100 && read_file(dir.file("first.out")).find("Press ENTER") == std::string::npos; ++i)
    usleep(20000);
  ToolResult second = run_tool({"/1", "-r", dir.file("b.hex")}, {.env = {sim}, .input = "\r"});
  EXPECT_EQ(second.status, 2);
  EXPECT_NE(second.out.find("\aError: Cannot open LPT1 (sim:" + dir.file("chip.hex") +
                            "): in use by another run!\n"),
            std::string::npos)
      << second.out;
  for (int i = 0; i < 300 && !file_exists(dir.file("first.status")); ++i) usleep(20000);
  EXPECT_EQ(read_file(dir.file("first.status")), "0\n");
  EXPECT_EQ(read_file(dir.file("a.hex")).size(), 6178u);
}

TEST(RealFiles, TraceOpensInSigrok) {
  if (const std::string why = missing_program("sigrok-cli", "sigrok-cli"); !why.empty())
    GTEST_SKIP() << why;
  TempDir dir;
  ToolResult r = run_tool(
      {"/1", "-r", dir.file("out.hex")},
      {.env = {"FERNWICK_LPT1=sim:" + dir.file("chip.hex"), "FERNWICK_TRACE=" + dir.file("t.vcd")},
       .input = "\r"});
  ASSERT_EQ(r.status, 0);
  // Each port call on the virtual clock takes 1 us: sampling at 1 MHz loses nothing.
  std::string csv;
  ASSERT_EQ(shell("sigrok-cli -I vcd:downsample=1000 -i " + dir.file("t.vcd") + " -O csv", &csv),
            0);
  EXPECT_NE(csv.find("LINE_DATA, LINE_CLOCK, LINE_READ, LINE_RESET, LINE_POWER, ACK"),
            std::string::npos)
      << csv.substr(0, 500);
  // The line patterns sigrok sees, one change at a time.
  std::vector<unsigned> seen;
  std::istringstream in(csv);
  std::string row;
  while (std::getline(in, row)) {
    if (row.size() != 11 || row[1] != ',') continue;  // six 0/1 columns
    unsigned p = 0;
    for (int bit = 0; bit < 5; ++bit) p |= static_cast<unsigned>(row[2 * bit] == '1') << bit;
    if (seen.empty() || seen.back() != p) seen.push_back(p);
  }
  // They are the patterns of the run: insertion, mode entry, then the
  // probe's Load Configuration (code 0) ...
  const std::vector<unsigned> start = {0x00, 0x08, 0x18, 0x10, 0x12, 0x10, 0x12, 0x10, 0x12, 0x10};
  ASSERT_GE(seen.size(), start.size());
  EXPECT_EQ(std::vector<unsigned>(seen.begin(), seen.begin() + start.size()), start);
  // ... and the same changes, to the last all-low pattern, as the trace holds.
  VcdTrace trace = parse_vcd(read_file(dir.file("t.vcd")));
  std::vector<unsigned> expected = {0x00};
  for (const auto& [time, p] : trace.patterns)
    if (expected.back() != p) expected.push_back(p);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(seen.back(), 0x00u);
}

}  // namespace
}  // namespace fernwick::testing

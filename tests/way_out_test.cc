// The ways a run ends when a signal lands at an exact point of it: the test
// hook FERNWICK_TEST_SIGNAL raises it in the tool at a chosen port call (or
// as the run starts), and reports how many port calls the run made. The real
// binary runs on the simulated programmer with a trace; the trace shows what
// stood on the lines, the call count where the run stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "chips/chips.h"
#include "hexfile/hex_reader.h"
#include "hexfile/hex_writer.h"
#include "hexfile/text_stream.h"
#include "image/memory_image.h"
#include "support/chip_file.h"
#include "support/run_tool.h"
#include "support/stop_points.h"
#include "support/texts.h"
#include "support/vcd.h"

namespace fernwick::testing {
namespace {

// Program word 0 = 0x1234, nothing else.
const std::string PROGRAM = ":020000003412B8\n:00000001FF\n";

// A call number no run reaches: the hook only counts.
const std::string COUNT_ONLY = "SIGHUP@999999999";

// Port calls of one frame: two patterns a clock, two status reads at the end.
constexpr int COMMAND_CALLS = 6 * 2 + 2;
constexpr int DATA_IN_CALLS = 16 * 3 + 2;

class WayOut : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

  ToolResult run(const std::vector<std::string>& args, const std::string& signals,
                 ToolOptions options = {}) {
    options.env.push_back("FERNWICK_LPT1=sim:" + file("chip.hex"));
    options.env.push_back("FERNWICK_TRACE=" + file("run.vcd"));
    options.env.push_back("FERNWICK_TEST_SIGNAL=" + signals);
    return run_tool(args, options);
  }
  ToolResult write_job(const std::string& signals, ToolOptions options = {}) {
    write_file(file("in.hex"), PROGRAM);
    if (options.input.empty()) options.input = "\ry";
    return run({"/1", "-w", file("in.hex")}, signals, options);
  }
  // The port calls the run made, from the hook's report; -1 without one.
  static long calls(const ToolResult& r) {
    const std::string tag = "test hook: ";
    const size_t at = r.err.rfind(tag);
    if (at == std::string::npos) return -1;
    return std::stol(r.err.substr(at + tag.size()));
  }
  VcdTrace trace() const { return parse_vcd(read_file(file("run.vcd"))); }
  // The last pattern the run put on the lines; NO_PATTERN when the trace
  // holds none after the lines' initial values.
  static constexpr unsigned NO_PATTERN = 0x100;
  unsigned last_pattern() const {
    const VcdTrace t = trace();
    EXPECT_TRUE(t.ok);
    return t.patterns.size() < 2 ? NO_PATTERN : t.patterns.back().second;
  }
  uint16_t chip_word0() const { return chip().program_memory[0]; }
  memory_image chip() const {
    memory_image image;
    fill_blank(image);
    FILE* f = std::fopen(file("chip.hex").c_str(), "r");
    if (!f) return image;
    TextReader reader(f);
    EXPECT_GE(load_hex_quietly(reader, image, MAP_16X84).records, 0);
    std::fclose(f);
    return image;
  }

  TempDir dir_;
};

// A console that went away (its reader closed) neither stops the job nor
// leaves the chip powered: the job runs to its end, saves the chip and
// releases it, with the status of a normal end.
TEST_F(WayOut, ClosedStandardOutputDoesNotStopTheJob) {
  const ToolResult r = write_job(COUNT_ONLY, {.stdout_closed = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(last_pattern(), 0x00u);
  EXPECT_EQ(chip_word0(), 0x1234);
  ToolResult normal = write_job(COUNT_ONLY);
  EXPECT_EQ(calls(r), calls(normal)) << "the whole job ran";
}

// Once the run has released the chip on its normal way out, a signal changes
// nothing: raised at the last port call (the release's 0x00), it is ignored.
TEST_F(WayOut, SignalAfterTheNormalReleaseIsIgnored) {
  write_file(file("in.hex"), PROGRAM);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
  } cases[] = {
      {"write job", {"/1", "-w", file("in.hex")}, "\ry", PROMPT + QUESTION + WRITE_TEXT + RELEASE},
      {"read job", {"/1", "-r", file("out.hex")}, "\r", PROMPT + READ_TEXT + RELEASE},
  };
  for (const auto& c : cases) {
    for (const char* signal : {"SIGTERM", "SIGINT"}) {
      SCOPED_TRACE(std::string(c.name) + " " + signal);
      const ToolResult full = run(c.args, COUNT_ONLY, {.input = c.input});
      ASSERT_EQ(full.out, BANNER + c.out);
      ASSERT_GT(calls(full), 0);
      const ToolResult r =
          run(c.args, std::string(signal) + "@" + std::to_string(calls(full)), {.input = c.input});
      EXPECT_EQ(r.out, BANNER + c.out);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(calls(r), calls(full));
      EXPECT_EQ(last_pattern(), 0x00u);
    }
  }
}

// The first signal decides: one that comes after it, before the run could
// act on either, changes neither the text nor the status. Both land inside
// one frame of the program pass.
TEST_F(WayOut, FirstSignalDecides) {
  struct Case {
    std::string signals;
    int status;
    std::string text;
  } cases[] = {
      {"SIGTERM@5000,SIGINT@5000", 128 + SIGTERM, TERMINATED},
      {"SIGHUP@5000,SIGQUIT@5000", 128 + SIGHUP, HANGUP},
      {"SIGINT@5000,SIGTERM@5000", 0, BREAK},
      {"SIGQUIT@5000,SIGHUP@5000", 0, BREAK},
      {"SIGINT@5000", 0, BREAK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signals);
    const ToolResult r = write_job(c.signals);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.find(BREAK) != std::string::npos, c.text == BREAK) << r.out;
    const std::string tail = c.text + RELEASE;
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(last_pattern(), 0x00u);
    EXPECT_LT(calls(r), 5100) << "acted on within the frame's end";
  }
}

// Two signals sent back to back by another process while the chip is
// powered, in both orders, many times: the handlers block each other, so
// the one that reaches the tool first records itself before the other's
// handler can run, and the text and the status are that one's, whole. Two
// that are both pending when the tool takes them are taken lowest number
// first, so SIGINT before SIGTERM always gives the break; SIGTERM before
// SIGINT gives either, as the kernel hands them over.
struct SignalOrder {
  const char* name;
  int first, second;
  bool first_always;  // the first decides every time
};

class WayOutRealSignals : public ::testing::TestWithParam<SignalOrder> {};

TEST_P(WayOutRealSignals, FirstSignalDecidesWhenTwoComeBackToBack) {
  const SignalOrder& o = GetParam();
  TempDir dir;
  write_file(dir.file("in.hex"), PROGRAM);
  int firsts = 0;
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    const ToolResult r = run_tool(
        {"/1", "-w", dir.file("in.hex")},
        {.env = {"FERNWICK_LPT1=sim:" + dir.file("chip.hex") + ",realtime", "FERNWICK_TRACE="},
         .input = "\ry",
         .signal = o.first,
         .signal_after = "Writing PIC program memory... ",
         .then_signal = o.second});
    const bool is_break = r.status == 0;
    const std::string text = is_break ? BREAK : TERMINATED;
    EXPECT_TRUE(r.status == 0 || r.status == 128 + SIGTERM) << r.status;
    EXPECT_NE(r.out.find(text + RELEASE), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(is_break ? TERMINATED : BREAK), std::string::npos) << r.out;
    firsts += (is_break == (o.first == SIGINT)) ? 1 : 0;
  }
  if (o.first_always) {
    EXPECT_EQ(firsts, 50);
  }
}

INSTANTIATE_TEST_SUITE_P(BothOrders, WayOutRealSignals,
                         ::testing::Values(SignalOrder{"IntThenTerm", SIGINT, SIGTERM, true},
                                           SignalOrder{"TermThenInt", SIGTERM, SIGINT, false}),
                         [](const ::testing::TestParamInfo<SignalOrder>& info) {
                           return std::string(info.param.name);
                         });

// Every other signal that would end the process, caught, ends the run like
// SIGTERM: the chip released, the system's name of the signal in the text,
// the status 128 + its number. It lands in the erase, with the chip powered.
TEST_F(WayOut, EveryEndingSignalReleasesTheChip) {
  for (const EndingSignal& c : ending_signals()) {
    SCOPED_TRACE(c.name);
    const ToolResult r = write_job(c.name + "@300");
    EXPECT_EQ(r.status, 128 + c.number);
    const std::string tail = "\n" + c.text + ". Program aborting...\n\n" + RELEASE;
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(last_pattern(), 0x00u);
    EXPECT_LT(calls(r), 400) << "acted on at the next frame boundary";
  }
}

// The signals a fault raises (SIGSEGV, SIGABRT, ...): sent by another
// process, they end the run as SIGTERM does, chip released; raised by the
// tool itself (as abort() does), it dies of them at once by their default
// action, so the fault stays visible, and the chip file is not saved from a
// chip whose state a fault may have spoiled.
TEST_F(WayOut, SynchronousSignalsSentEndTheRunRaisedOnesKillIt) {
  for (const EndingSignal& c : synchronous_signals()) {
    SCOPED_TRACE(c.name);
    ToolResult r = write_job("kill:" + c.name + "@300");
    EXPECT_EQ(r.status, 128 + c.number);
    const std::string tail = "\n" + c.text + ". Program aborting...\n\n" + RELEASE;
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(last_pattern(), 0x00u);
    EXPECT_LT(calls(r), 400) << "acted on at the next frame boundary";

    // Raised as abort() raises SIGABRT; for SIGSEGV also a real fault.
    for (const std::string way : {"", "fault:"}) {
      if (!way.empty() && c.number != SIGSEGV) continue;
      SCOPED_TRACE(way.empty() ? "raised" : "a real fault");
      const std::string chip = read_file(file("chip.hex"));
      r = write_job(way + c.name + "@300");
      EXPECT_EQ(r.status, 128 + c.number);
      EXPECT_EQ(r.out.find("Program aborting"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find(RELEASE), std::string::npos) << r.out;
      EXPECT_EQ(without_configuration(r.err), NO_ID_LINE);  // from the probe, before the signal
      EXPECT_EQ(read_file(file("chip.hex")), chip);
    }
  }
}

// A write stopped once its erase has begun leaves the chip with a part of
// the file: one line on standard error says it must be written again. The
// output and the status stay those of the stop; a stop before the erase (in
// the look at the chip's ID) or in a read job changes nothing on the chip
// and says nothing.
TEST_F(WayOut, AWriteStoppedAfterItsEraseBeganSaysToWriteItAgain) {
  const ToolResult full = write_job(COUNT_ONLY);
  ASSERT_EQ(full.status, 0);
  const long last = calls(full);
  const std::string AGAIN =
      "The write was stopped after the erase began: the PIC holds a partly written program and "
      "must be written again (fernwick /1 -w " +
      file("in.hex") + ").\n";
  struct Case {
    const char* where;
    std::string signal;
    bool read_job;
    std::string stop;  // its text
    int status;
    bool again;
  } cases[] = {
      {"the look at the ID", "SIGTERM@30", false, TERMINATED, 128 + SIGTERM, false},
      {"the erase", "SIGINT@300", false, BREAK, 0, true},
      {"the program pass", "SIGHUP@" + std::to_string(last / 2), false, HANGUP, 128 + SIGHUP, true},
      {"the last verify", "SIGINT@" + std::to_string(last - 40), false, BREAK, 0, true},
      {"a read job", "SIGINT@300", true, BREAK, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const ToolResult r = c.read_job ? run({"/1", "-r", file("out.hex")}, c.signal, {.input = "\r"})
                                    : write_job(c.signal);
    EXPECT_EQ(r.status, c.status);
    const std::string tail = c.stop + RELEASE;
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.err.find("Program aborting"), std::string::npos);
    const size_t at = r.err.find(AGAIN);
    EXPECT_EQ(at != std::string::npos, c.again) << r.err;
    if (c.again) {
      EXPECT_EQ(r.err.find("partly written", at + AGAIN.size()), std::string::npos) << "once";
    }
  }
}

// A break before the run has opened its port (here as the run starts, at
// its first output) prints the break's text and the release message, and
// ends with the break's status, but opens no port: the hook counts no call,
// no trace is made, and the chip, never powered, is not saved.
TEST_F(WayOut, BreakBeforeThePortIsOpenOpensNoPort) {
  struct Case {
    std::string signal;
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {"SIGINT@0", {"/2", "-r", file("out.hex")}, BREAK + RELEASE, 0},
      {"SIGQUIT@0", {"-h"}, BREAK + RELEASE, 0},
      {"SIGTERM@0", {"/1", "-w", file("in.hex")}, TERMINATED + RELEASE, 128 + SIGTERM},
      {"SIGHUP@0", {"/3", "-x", "y"}, HANGUP + RELEASE, 128 + SIGHUP},
  };
  write_file(file("in.hex"), PROGRAM);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    const ToolResult r = run(c.args, c.signal);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(calls(r), -1) << "a port was opened: " << r.err;
    EXPECT_FALSE(file_exists(file("run.vcd"))) << "the trace was opened";
    EXPECT_FALSE(file_exists(file("chip.hex")));
    EXPECT_FALSE(file_exists(file("out.hex")));
    EXPECT_EQ(read_file(file("in.hex")), PROGRAM);
  }
}

// A break is acted on between two frames, never inside one: raised at any
// call of the configuration verify pass (no console output and no wait in
// it), the run finishes the frame it is in and then releases. The pass is
// the run's last: 8 words of a read command, a data frame in and an
// increment, then "Done." and the release's 0x00.
TEST_F(WayOut, BreakIsActedOnAtTheNextFrameBoundary) {
  const ToolResult full = write_job(COUNT_ONLY);
  ASSERT_EQ(full.status, 0);
  const VcdTrace whole = trace();
  ASSERT_TRUE(whole.ok);
  constexpr long WORD_CALLS = 2 * COMMAND_CALLS + DATA_IN_CALLS;
  const long word3 = calls(full) - 8 * WORD_CALLS + 3 * WORD_CALLS;  // first call of word 3
  // Offsets in the word and the last call of the frame they lie in.
  struct Case {
    long offset, frame_end;
  } cases[] = {
      {0, COMMAND_CALLS - 1},
      {7, COMMAND_CALLS - 1},
      {COMMAND_CALLS - 1, COMMAND_CALLS - 1},
      {COMMAND_CALLS, COMMAND_CALLS + DATA_IN_CALLS - 1},
      {COMMAND_CALLS + 30, COMMAND_CALLS + DATA_IN_CALLS - 1},
      {COMMAND_CALLS + DATA_IN_CALLS - 1, COMMAND_CALLS + DATA_IN_CALLS - 1},
      {COMMAND_CALLS + DATA_IN_CALLS, WORD_CALLS - 1},
      {WORD_CALLS - 1, WORD_CALLS - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const ToolResult r = write_job("SIGINT@" + std::to_string(word3 + c.offset));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(r.out.size() - (BREAK + RELEASE).size()), BREAK + RELEASE);
    // The release's 0x00 comes right after the frame's last call.
    EXPECT_EQ(calls(r), word3 + c.frame_end + 1);
    // Up to there the lines did what they do in a whole run, then went low.
    const VcdTrace t = trace();
    ASSERT_TRUE(t.ok);
    ASSERT_GE(t.patterns.size(), 2u);
    ASSERT_LT(t.patterns.size(), whole.patterns.size());
    EXPECT_EQ(t.patterns.back().second, 0x00u);
    const std::vector<std::pair<uint64_t, unsigned>> before(t.patterns.begin(),
                                                            t.patterns.end() - 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), whole.patterns.begin()));
  }
}

// SIGKILL ends the tool where it stands, with nothing of it run after: the
// simulated chip is then left as a real one would be, with every cycle that
// completed, the erase first of all. Killed right after the erase, the chip
// file shows an erased chip (not the program it held); killed in a word's
// cycle, that word is not there yet (the cycle never completed); killed
// after the program pass, the new words are there and the configuration
// word, erased, is not yet written.
TEST_F(WayOut, KilledWriteLeavesTheChipAsFarAsItGot) {
  // The chip holds a program, with its configuration word.
  write_file(file("old.hex"), ":020000000F30BF\n:02400E00F13F80\n:00000001FF\n");
  ASSERT_EQ(run({"/1", "-w", file("old.hex")}, COUNT_ONLY, {.input = "\ry"}).status, 0);
  ASSERT_EQ(chip().program_memory[0], 0x300F);
  ASSERT_EQ(chip().config_memory[CONFIG_WORD_INDEX], 0x3FF1);

  const std::string erased = BANNER + PROMPT + QUESTION + "Erasing PIC memory... Done.\n";
  const std::string programmed = erased + "Writing PIC program memory... Verifying...";
  // The first word's cycle: mode entry (two patterns and a wait), Load
  // Data (a command and a data frame out), Begin Programming, then its wait.
  // Killed at the wait's start, the cycle runs; at the next call, it is
  // done.
  constexpr long DATA_OUT_CALLS = 16 * 2 + 2;
  constexpr long CYCLE_WAIT = 3 + 2 * COMMAND_CALLS + DATA_OUT_CALLS + 1;
  const StopPoints word_pass(erased + "Writing PIC program memory... ");
  struct Case {
    std::string signal;
    uint16_t word0, config;
  } cases[] = {
      {StopPoints(erased).at("SIGKILL", 1), 0x3FFF, 0x3FFF},
      {word_pass.at("SIGKILL", CYCLE_WAIT), 0x3FFF, 0x3FFF},
      {word_pass.at("SIGKILL", CYCLE_WAIT + 1), 0x1234, 0x3FFF},
      {StopPoints(programmed).at("SIGKILL", 1), 0x1234, 0x3FFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    ASSERT_EQ(run({"/1", "-w", file("old.hex")}, COUNT_ONLY, {.input = "\ry"}).status, 0);
    const ToolResult r = write_job(c.signal);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(r.out.find(RELEASE), std::string::npos) << r.out;
    const memory_image image = chip();
    EXPECT_EQ(image.program_memory[0], c.word0);
    EXPECT_EQ(image.program_memory[1], 0x3FFF);
    EXPECT_EQ(image.config_memory[CONFIG_WORD_INDEX], c.config);
  }
}

// The same over a chip whose file spans a dozen pages, killed at points
// spread from the erase to the end: each time the chip file is the one the
// writer lays out for what the chip holds, which the next run takes: the
// groups of words whose cycles completed, in the order the job writes them,
// and the rest erased.
TEST_F(WayOut, KilledLongWriteLeavesTheWritersFileOfTheCyclesDone) {
  const ChipRow& row = *chip_by_name("16F877A");
  const AddressMap& map = row.map;
  memory_image old_chip, program;
  fill_blank(old_chip);
  fill_blank(program);
  for (int i = 0; i < map.program.words; ++i) {
    old_chip.program_memory[i] = 0x0000;
    program.program_memory[i] = static_cast<uint16_t>((7 * i + 1) & 0x1FFF);
  }
  write_file(file("in.hex"), hex_file_text(program, map));
  const std::string port = "FERNWICK_LPT1=sim:" + file("chip.hex") + ",chip=16F877A";
  auto killed_write = [&](const std::string& signal) {
    write_file(file("chip.hex"), hex_file_text(old_chip, map));
    return run_tool({"/1", "-w", file("in.hex")},
                    {.env = {port, "FERNWICK_TEST_SIGNAL=" + signal}, .input = "\ry"});
  };
  StopPoints erased(BANNER + PROMPT + QUESTION + "Erasing PIC memory... Done.\n");
  const ToolResult whole = killed_write(erased.count_only());
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  ASSERT_TRUE(erased.measure(whole)) << whole.err;
  int done_before = 0;
  for (const std::string& signal : erased.points("SIGKILL", 12)) {
    SCOPED_TRACE(signal);
    const ToolResult r = killed_write(signal);
    ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;
    const memory_image chip = load_chip_file(file("chip.hex"), map);
    EXPECT_EQ(read_file(file("chip.hex")), hex_file_text(chip, map));
    int done = 0;
    while (done < map.program.words && chip.program_memory[done] == program.program_memory[done])
      ++done;
    EXPECT_TRUE(std::all_of(chip.program_memory + done, chip.program_memory + map.program.words,
                            [](uint16_t w) { return w == BLANK_WORD; }))
        << "word " << done;
    EXPECT_GE(done, done_before);
    done_before = done;
  }
  EXPECT_EQ(done_before, map.program.words) << "the last stop comes after the program pass";
}

}  // namespace
}  // namespace fernwick::testing

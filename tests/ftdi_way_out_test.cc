// The way out on the FTDI backend, through the real libftdi1 on the USB
// stand-in: the release stands on the pins before "Now it is safe time to
// pull PIC out." is written, on every way out; a release that cannot be
// confirmed (a chip that hangs, even in the last bytes of a job) is a
// failure with status 2; and the opening errors of a port the chip does not
// have.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "ports/lines.h"
#include "support/low_voltage_pins.h"
#include "support/pin_log.h"
#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

// Program word 0 = 0x1234, nothing else.
const std::string PROGRAM = ":020000003412B8\n:00000001FF\n";

class FtdiWayOut : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(FERNWICK_FTDI_STANDIN).empty()) {
      GTEST_SKIP() << (FERNWICK_HAVE_LIBFTDI ? "the stand-in is not built with the sanitizers"
                                             : "built without libftdi1");
    }
    write_file(file("in.hex"), PROGRAM);
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

  // One job on an FT232R in the stand-in's instant mode, its pins and texts
  // in one log.
  ToolResult run(bool write, std::vector<std::string> env = {}) {
    ToolOptions options;
    options.env = {"FERNWICK_LPT1=ftdi:",
                   "FERNWICK_TRACE=",
                   "FTDI_STANDIN_MODE=instant",
                   "FTDI_STANDIN_LOG=" + file("ftdi.log"),
                   "FTDI_STANDIN_CHIP=" + file("ftdi.chip"),
                   "FTDI_STANDIN_PINLOG=" + file("pins.log"),
                   "FTDI_STANDIN_CONSOLE=1"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.input = write ? "\ry" : "\r";
    options.preload = FERNWICK_FTDI_STANDIN;
    // The program pass prints nothing for its whole length, which a busy
    // machine running the sanitizer build can stretch past the default.
    options.silence_limit_s = 120;
    std::remove(file("ftdi.log").c_str());
    return run_tool(write ? std::vector<std::string>{"/1", "-w", file("in.hex")}
                          : std::vector<std::string>{"/1", "-r", file("out.hex")},
                    options);
  }
  // The bytes the chip clocked in the run, from the stand-in's log.
  long long clocked() const {
    for (const std::string& line : lines_of(read_file(file("ftdi.log")))) {
      const size_t at = line.find(" bytes ");
      if (line.rfind("transfers ", 0) == 0 && at != std::string::npos)
        return std::stoll(line.substr(at + 7));
    }
    return -1;
  }
  // When the release message was written, on the model's clock; 0 if never.
  uint64_t release_written(const PinLog& pins) const {
    for (const PinNote& n : pins.notes)
      if (n.text == "console Now it is safe time to pull PIC out.\\n") return n.ns;
    return 0;
  }

  TempDir dir_;
};

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The pins take the release (every line low) before the message is written:
// at the end of each job, and after a break or a signal.
TEST_F(FtdiWayOut, ReleaseStandsBeforeTheMessage) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* name;
    bool write;
    std::vector<std::string> env;
    int status;
    std::string tail;
  } cases[] = {
      {"read job", false, {}, 0, READ_TEXT + RELEASE},
      {"write job", true, {}, 0, WRITE_TEXT + RELEASE},
      {"break in the read job", false, {"FERNWICK_TEST_SIGNAL=SIGINT@3000"}, 0, BREAK + RELEASE},
      {"break in the write job", true, {"FERNWICK_TEST_SIGNAL=SIGINT@90000"}, 0, BREAK + RELEASE},
      {"SIGTERM in the write job",
       true,
       {"FERNWICK_TEST_SIGNAL=SIGTERM@120000"},
       128 + SIGTERM,
       TERMINATED + RELEASE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult r = run(c.write, c.env);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(ends_with(r.out, c.tail)) << r.out;
    const PinLog pins = read_pin_log(file("pins.log"));
    ASSERT_FALSE(pins.changes.empty());
    const PinChange& last = pins.changes.back();
    EXPECT_EQ(last.lines, 0u);
    const uint64_t written = release_written(pins);
    ASSERT_NE(written, 0u) << "the stand-in saw no release message";
    EXPECT_LE(last.ns, written) << "the message was written " << last.ns - written
                                << " ns before the lines went low";
  }
}

// A break or SIGTERM in the middle of a 16F1847's write, and a second
// signal in the middle of the release's hold: the release takes the place
// of what is queued, VDD goes off to 0x08 (MCLR held), and 0x00 follows
// only once 0x08 has stood 10 ms of pin time; no pattern ever puts VPP on
// MCLR.
TEST_F(FtdiWayOut, SignalInALowVoltageWriteStepsDownThrough08For10ms) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  write_file(file("in.hex"), F1847_HEX);
  const std::vector<std::string> chip = {"FERNWICK_CHIP=16F1847", "FTDI_STANDIN_ROW=16F1847"};
  const size_t into_program =
      (BANNER + PROMPT + QUESTION + "Erasing PIC memory... Done.\nWriting PIC program memory... ")
          .size();
  const struct {
    const char* name;
    int signal;
    std::string tail;
    int status;
  } cases[] = {
      {"break", SIGINT, BREAK + RELEASE, 0},
      {"SIGTERM", SIGTERM, TERMINATED + RELEASE, 128 + SIGTERM},
  };
  long long hold_ticks = 0;
  for (const auto& c : cases) {
    for (const bool again : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (again ? ", SIGTERM in the hold" : ""));
      std::vector<std::string> env = chip;
      env.push_back(
          "FERNWICK_TEST_SIGNAL=" + std::string(c.signal == SIGINT ? "SIGINT" : "SIGTERM") + "@" +
          std::to_string(into_program) + ":40");
      // The hold is the release's last 10 ms; the second signal comes 5 ms
      // of pin time before its end, by the first run's count of bytes.
      if (again) {
        const long long bytes = clocked();
        ASSERT_GT(bytes, 0);
        ASSERT_GT(hold_ticks, 0);
        env.push_back("FTDI_STANDIN_SIGNAL_AFTER=" + std::to_string(bytes - hold_ticks / 2) + ":" +
                      std::to_string(SIGTERM));
      }
      const ToolResult r = run(true, env);
      EXPECT_EQ(r.status, c.status) << r.out;
      EXPECT_TRUE(ends_with(r.out, c.tail)) << r.out;
      const PinLog pins = read_pin_log(file("pins.log"));
      const LowVoltagePins p = check_low_voltage(pins.changes);
      EXPECT_EQ(p.faults, std::vector<std::string>{});
      EXPECT_EQ(p.entries, p.power_ups);
      EXPECT_FALSE(p.ends_powered);
      ASSERT_NE(p.shortest_power_down, UINT64_MAX) << "VDD never went off to 0x08";
      EXPECT_GE(p.shortest_power_down, 10000000u);
      // Each signal came while the chip was powered, or while 0x08 stood.
      std::vector<uint64_t> signals;
      for (const PinNote& n : pins.notes)
        if (n.text.rfind("signal ", 0) == 0) signals.push_back(n.ns);
      ASSERT_EQ(signals.size(), again ? 2u : 1u);
      ASSERT_GE(pins.changes.size(), 2u);
      const PinChange& off = pins.changes[pins.changes.size() - 2];
      const PinChange& low = pins.changes.back();
      EXPECT_EQ(off.lines, LINE_RESET);
      EXPECT_EQ(low.lines, 0u);
      EXPECT_LT(signals.front(), off.ns) << "the first signal came after VDD went off";
      if (again) {
        EXPECT_GT(signals.back(), off.ns);
        EXPECT_LT(signals.back(), low.ns) << "the second signal missed the hold";
      }
      // The ticks in 10 ms, from the tick the stand-in notes ("tick 6510.417 ns
      // (153600 Hz)").
      for (const PinNote& n : pins.notes)
        if (n.text.rfind("tick ", 0) == 0 && n.text.find('(') != std::string::npos)
          hold_ticks = static_cast<long long>(std::stod(n.text.substr(n.text.find('(') + 1)) / 100);
    }
  }
}

// A chip that hangs at any of the last 20 bytes of a job (the release
// among them) ends the run with status 2 and the failure, never with the
// release message. The cases of each job are split in parts, which ctest
// runs side by side.
struct HangCase {
  bool write;
  int first, last;  // bytes before the end
};

class FtdiHang : public FtdiWayOut, public ::testing::WithParamInterface<HangCase> {};

TEST_P(FtdiHang, InTheLastBytesIsAFailure) {
  const HangCase& c = GetParam();
  const ToolResult whole = run(c.write);
  ASSERT_EQ(whole.status, 0) << whole.out;
  const long long bytes = clocked();
  ASSERT_GT(bytes, 20);
  const std::string failure =
      BEL + "Error: LPT1 stopped answering: Operation timed out!\n" + STILL_POWERED;
  for (int before = c.first; before <= c.last; ++before) {
    SCOPED_TRACE(::testing::Message() << "hangs " << before << " bytes before the end");
    const ToolResult r =
        run(c.write, {"FTDI_STANDIN_HANG_AFTER=" + std::to_string(bytes - before)});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(ends_with(r.out, failure)) << r.out;
    EXPECT_EQ(r.out.find(RELEASE), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, FtdiHang,
                         ::testing::Values(HangCase{false, 1, 10}, HangCase{false, 11, 20},
                                           HangCase{true, 1, 5}, HangCase{true, 6, 10},
                                           HangCase{true, 11, 15}, HangCase{true, 16, 20}),
                         [](const ::testing::TestParamInfo<HangCase>& info) {
                           return std::string(info.param.write ? "WriteJob" : "ReadJob") +
                                  std::to_string(info.param.first) + "To" +
                                  std::to_string(info.param.last);
                         });

// A port the chip does not have is told apart from one that another
// program holds, and names the ports the chip has.
TEST_F(FtdiWayOut, InterfaceTheChipDoesNotHave) {
  const struct {
    std::string setting;
    std::string devices;
    std::string message;
  } cases[] = {
      {"ftdi:,interface=B", "6001:FTSIM1", "the FTDI chip has no interface B (it has A only)"},
      {"ftdi:s:0x0403:0x6001:FTSIM1,interface=D", "6014:FTH1,6001:FTSIM1",
       "the FTDI chip has no interface D (it has A only)"},
      {"ftdi:i:0x0403:0x6010,interface=C", "6010:FT2H1",
       "the FTDI chip has no interface C (it has A and B)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ToolOptions options;
    options.env = {"FERNWICK_LPT1=" + c.setting,
                   "FERNWICK_TRACE=", "FTDI_STANDIN_DEVICES=" + c.devices,
                   "FTDI_STANDIN_CHIP=" + file("ftdi.chip")};
    options.input = "\r";
    options.preload = FERNWICK_FTDI_STANDIN;
    const ToolResult r = run_tool({"/1", "-r", file("out.hex")}, options);
    EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open LPT1 (" + c.setting + "): " + c.message +
                         "!\nHint: leave interface= out of FERNWICK_LPT1 for interface A.\n");
    EXPECT_EQ(r.status, 2);
  }
}

}  // namespace
}  // namespace fernwick::testing

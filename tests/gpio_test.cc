// The gpio backend end to end: the real binary, its GPIO chips replaced by
// the stand-in for the kernel's GPIO character device (tests/standins/gpio_standin.c),
// which refuses what the kernel would refuse, fails the calls a case asks
// for, and wires a simulated chip to the lines. No machine here has GPIO
// lines. The runs are on the stand-in's virtual clock, which the chip in its
// socket shares: the job's waits take no real time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/socket_runs.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

const std::string BLINK = std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex";
const std::string CHIPS_HINT =
    "Hint: the GPIO chips here are gpiochip0 (pinctrl-bcm2711), gpiochip1 "
    "(raspberrypi-exp-gpio); name one of them in FERNWICK_LPT1.\n";

// A line shorter than the prefix simply compares unequal: "SET" does not start with "SET_VALUES",
// and nothing throws, as position 0 is valid even in an empty string.
bool starts(const std::string& line, const std::string& prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

class Gpio : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so no test of this fixture can start
  // the tool without its preload.
  void SetUp() override {
    if (std::string(FERNWICK_GPIO_STANDIN).empty()) {
      GTEST_SKIP() << "the stand-in is not built with the sanitizers (a preload and ASan clash)";
    }
  }

  // A run on LPT1 = `port`, through the stand-in, with `env` added.
  ToolResult run(std::vector<std::string> args, const std::string& port,
                 std::vector<std::string> env, const std::string& input = "\r") {
    ToolOptions options;
    // Console writes go into the same log as the GPIO calls. This lets a test check the order of a
    // text and a line change, which the captured output alone cannot show.
    options.env = {"FERNWICK_LPT1=" + port, "FERNWICK_TRACE=", "GPIO_STANDIN_LOG=" + log_path(),
                   "GPIO_STANDIN_CONSOLE=1", "STANDIN_CLOCK=virtual"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.input = input;
    options.preload = FERNWICK_GPIO_STANDIN;
    return run_tool(args, options);
  }
  std::string log_path() const { return dir_.file("gpio.log"); }
  // Reads the file afresh on each call, so the result is what the runs up to now have left there.
  std::vector<std::string> log() const { return lines_of(read_file(log_path())); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  // Writes blink.hex through `port` wired as `wiring`, reads it back, and
  // checks both against the simulator: console bytes, the file read back, and
  // what the chip in the socket holds. Returns the write job's log.
  std::vector<std::string> program_and_read_back(const std::string& port,
                                                 const std::string& wiring) {
    // The same jobs run on the simulator give the expected texts and file, so no console output is
    // spelled out here.
    const SimulatorRuns ref = simulator_runs(BLINK, dir_.path());
    const std::vector<std::string> env = {"GPIO_STANDIN_CHIP=" + file("socket.txt"),
                                          "GPIO_STANDIN_PINS=" + wiring};
    const ToolResult w = run({"/1", "-w", BLINK}, port, env, "\ry");
    EXPECT_EQ(w.status, 0) << w.out;
    EXPECT_EQ(w.out, ref.write_out);
    // Copied before the file is removed: the read job would otherwise append its calls to those of
    // the write job.
    const std::vector<std::string> write_log = log();
    std::remove(log_path().c_str());
    const ToolResult r = run({"/1", "-r", file("read.hex")}, port, env);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, ref.read_out);
    EXPECT_EQ(read_file(file("read.hex")), ref.read_file);
    for (const std::string& line : write_log) EXPECT_FALSE(starts(line, "refused")) << line;
    for (const std::string& line : log()) EXPECT_FALSE(starts(line, "refused")) << line;
    if (const std::string why = missing_socket_comparison(); why.empty()) {
      EXPECT_TRUE(socket_holds(BLINK, file("socket.txt"), dir_.path()));
    } else {
      // GTEST_SKIP returns from the function it stands in, without a value, which does not compile
      // in one that returns a vector. The lambda takes that return; the log still goes back to the
      // caller, whose checks run on.
      [&why] { GTEST_SKIP() << "the socket's chip is not compared with blink.hex: " << why; }();
    }
    return write_log;
  }

  TempDir dir_;
};

TEST_F(Gpio, ProgramsAndReadsBackThroughAMapWithInvertedLines) {
  // Clock and reset go through inverting drivers; names and offsets mixed.
  const std::vector<std::string> log = program_and_read_back(
      "gpio:gpiochip0,data=GPIO17,clock=~27,read=22,reset=~23,power=GPIO24,input=25",
      "data=17,clock=~27,read=22,reset=~23,power=24,input=25");
  // The outputs are one request, data..power in the order of their bits,
  // made at the levels of pattern 0x00: clock and reset high.
  std::vector<std::string> requests, sets;
  for (const std::string& line : log) {
    if (starts(line, "GET_LINE")) requests.push_back(line);
    if (starts(line, "SET_VALUES")) sets.push_back(line);
    EXPECT_FALSE(starts(line, "SET_VALUES r2")) << "the input was driven";
  }
  // Bit i of the value belongs to the i-th offset listed. Clock is bit 1 and reset bit 3, both
  // inverted, so pattern 0x00 becomes 0x02 | 0x08 = 0xa at the pins.
  EXPECT_EQ(requests, (std::vector<std::string>{"GET_LINE r1 fernwick 17,27,22,23,24 output 0xa",
                                                "GET_LINE r2 fernwick 25 input"}));
  // Every pattern one call with all five lines; the first is the insertion
  // pattern (reset: its pin low), the last the release (0x00 mapped).
  ASSERT_GT(sets.size(), 1000u);
  // Reset alone is pattern 0x08; with the two inverted bits flipped, 0x08 ^ 0x0a = 0x02. The mask
  // 0x1f covers the five outputs.
  EXPECT_EQ(sets.front(), "SET_VALUES r1 0x2/0x1f");
  EXPECT_EQ(sets.back(), "SET_VALUES r1 0xa/0x1f");
  // The lines must be at rest before the text tells the user to pull the chip, and the requests
  // are closed only after it. The count asserted above keeps end() - 4 within the log.
  const std::vector<std::string> closing(log.end() - 4, log.end());
  EXPECT_EQ(closing, (std::vector<std::string>{"SET_VALUES r1 0xa/0x1f",
                                               "console Now it is safe time to pull PIC out.\\n",
                                               "close r1", "close r2"}));
}

// The signals a fault raises: sent by another process, they release the
// chip as SIGTERM does; raised by the tool itself, the handler's one ioctl
// sets the output lines to the every-line-off levels, and the process dies
// of the signal, with no message and the requests not given back.
TEST_F(Gpio, SynchronousSignalsReleaseTheChipSentOrRaised) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  const std::string hex = file("prog.hex");
  write_file(hex, ":020000003412B8\n:00000001FF\n");
  const std::string port = "gpio:gpiochip0,data=17,clock=~27,read=22,reset=~23,power=24,input=25";
  const std::vector<std::string> socket = {
      "GPIO_STANDIN_CHIP=" + file("socket.txt"),
      "GPIO_STANDIN_PINS=data=17,clock=~27,read=22,reset=~23,power=24,input=25"};
  for (const EndingSignal& c : synchronous_signals()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = socket;
    env.push_back("FERNWICK_TEST_SIGNAL=kill:" + c.name + "@300");
    std::remove(log_path().c_str());
    ToolResult r = run({"/1", "-w", hex}, port, env, "\ry");
    EXPECT_EQ(r.status, 128 + c.number);
    const std::string tail = "\n" + c.text + ". Program aborting...\n\n" + RELEASE;
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    std::vector<std::string> log = this->log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
              (std::vector<std::string>{"SET_VALUES r1 0xa/0x1f",
                                        "console Now it is safe time to pull PIC out.\\n",
                                        "close r1", "close r2"}));

    // Raised as abort() raises SIGABRT; for SIGSEGV also a real fault.
    for (const std::string way : {"", "fault:"}) {
      if (!way.empty() && c.number != SIGSEGV) continue;
      SCOPED_TRACE(way.empty() ? "raised" : "a real fault");
      env.back() = "FERNWICK_TEST_SIGNAL=" + way + c.name + "@300";
      std::remove(log_path().c_str());
      r = run({"/1", "-w", hex}, port, env, "\ry");
      EXPECT_EQ(r.status, 128 + c.number);
      EXPECT_EQ(r.out.find("Program aborting"), std::string::npos) << r.out;
      log = this->log();
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back(), "SET_VALUES r1 0xa/0x1f") << "power off, and nothing after it";
      EXPECT_GT(std::count(log.begin(), log.end(), "SET_VALUES r1 0x1a/0x1f"), 0)
          << "the chip was powered";
    }
  }
}

// A 16F1847's write ended by a fault of the process, or by a read of the
// input that fails while the outputs still take their values: the last
// words go through 0x08 (VDD off, MCLR held at 0 V) before every line is
// off. How long 0x08 stands is timed on the ppdev stand-in's log, which
// has times (enhanced_chips_test).
TEST_F(Gpio, LowVoltageChipStepsDownThrough08OnAFaultAndAFailedRead) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  const std::string hex = file("prog.hex");
  write_file(hex, F1847_HEX);
  const std::string port = "gpio:gpiochip0,data=17,clock=~27,read=22,reset=~23,power=24,input=25";
  const struct {
    const char* name;
    std::string env;
    int status;
  } cases[] = {
      {"a fault", "FERNWICK_TEST_SIGNAL=fault:SIGSEGV@2000", 128 + SIGSEGV},
      {"a failed read", "GPIO_STANDIN_FAIL=GET_VALUES:EIO:200", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(log_path().c_str());
    std::remove(file("socket.txt").c_str());
    const ToolResult r =
        run({"/1", "-w", hex}, port,
            {"GPIO_STANDIN_CHIP=" + file("socket.txt"),
             "GPIO_STANDIN_PINS=data=17,clock=~27,read=22,reset=~23,power=24,input=25",
             "STANDIN_SOCKET_CHIP=16F1847", "FERNWICK_CHIP=16F1847", c.env},
            "\ry");
    EXPECT_EQ(r.status, c.status) << r.out;
    std::vector<std::string> sets;
    for (const std::string& line : log())
      if (starts(line, "SET_VALUES r1")) sets.push_back(line);
    ASSERT_GE(sets.size(), 3u);
    // 0x18 (powered, MCLR held) somewhere before; then reset alone (its
    // pin low, the clock's high), then every line off.
    EXPECT_GT(std::count(sets.begin(), sets.end(), "SET_VALUES r1 0x12/0x1f"), 0)
        << "never powered";
    EXPECT_EQ(std::vector<std::string>(sets.end() - 2, sets.end()),
              (std::vector<std::string>{"SET_VALUES r1 0x2/0x1f", "SET_VALUES r1 0xa/0x1f"}));
  }
}

TEST_F(Gpio, OneBidirectionalLineCarriesDataAndTheInput) {
  const std::vector<std::string> log = program_and_read_back(
      "gpio:pinctrl-bcm2711,data=~GPIO17,clock=27,reset=23,power=24,input=~17",
      "data=~17,clock=27,reset=23,power=24,input=~17");
  // Data's line is its own request, an input exactly while LINE_READ is set:
  // it is let go before the read frame's first pattern and driven again with
  // the first pattern after the frame.
  bool input = false;
  // The counts guard against an empty pass: with no turns or samples in the log, the checks inside
  // the loop would hold without testing anything.
  size_t turns = 0, samples = 0;
  for (const std::string& line : log) {
    if (line == "SET_CONFIG r2 input") {
      // Two switches to input in a row fail here, and a switch to output without an input before
      // it fails below, so the two must alternate.
      EXPECT_FALSE(input);
      input = true;
      ++turns;
    } else if (starts(line, "SET_CONFIG r2 output")) {
      EXPECT_TRUE(input);
      input = false;
    } else if (starts(line, "SET_VALUES r2")) {
      EXPECT_FALSE(input) << "an input was set";
    } else if (starts(line, "GET_VALUES r2")) {
      ++samples;
    }
  }
  EXPECT_FALSE(input) << "the line was left an input";
  EXPECT_GT(turns, 1000u);
  // Holds for the total, so it asks for more than 16 samples per turn on average, not in each one.
  EXPECT_GT(samples, turns * 16);
  std::vector<std::string> requests;
  for (const std::string& line : log) {
    if (starts(line, "GET_LINE")) requests.push_back(line);
  }
  // Data is inverted, so its idle 0 is a high pin: 0x1. The other three are not, hence 0x0. Read
  // has no line of its own in this map.
  EXPECT_EQ(requests, (std::vector<std::string>{"GET_LINE r1 fernwick 27,23,24 output 0x0",
                                                "GET_LINE r2 fernwick 17 output 0x1"}));
}

TEST_F(Gpio, OpeningErrorsEndTheRunBeforeThePromptAndLeaveNoLineHeld) {
  // Starts with a comma so that it can follow a chip's name, path or label directly.
  const std::string MAP = ",data=17,clock=27,read=22,reset=23,power=24,input=25";
  const struct {
    const char* name;
    std::string port;
    std::vector<std::string> env;
    std::string message;  // after the banner
  } cases[] = {
      {"no such chip",
       "gpio:gpiochip9" + MAP,
       {},
       BEL + "Error: Cannot open LPT1 (gpio:gpiochip9" + MAP + "): No such file or directory!\n" +
           CHIPS_HINT},
      {"no chip of that label",
       "gpio:pinctrl-bcm2835" + MAP,
       {},
       BEL + "Error: Cannot open LPT1 (gpio:pinctrl-bcm2835" + MAP +
           "): no GPIO chip labelled 'pinctrl-bcm2835'!\n" + CHIPS_HINT},
      {"a line of another run",
       "gpio:/dev/gpiochip0" + MAP,
       {"GPIO_STANDIN_USED=4=x,25=fernwick"},
       BEL + "Error: Cannot open LPT1 (gpio:/dev/gpiochip0" + MAP + "): in use by another run!\n"},
      {"a line of another program",
       "gpio:gpiochip0" + MAP,
       {"GPIO_STANDIN_USED=27=sysfs"},
       BEL + "Error: Cannot open LPT1 (gpio:gpiochip0" + MAP + "): line 27 is used by sysfs!\n"},
      {"no such line",
       "gpio:gpiochip0,data=58,clock=27,read=22,reset=23,power=24,input=25",
       {},
       BEL + "Error: Cannot open LPT1 (gpio:gpiochip0,data=58,clock=27,read=22,reset=23," +
           "power=24,input=25): pin 58 is not an output pin of gpiochip0 (a line offset 0-57 or a "
           "line name such as GPIO17, as gpioinfo lists them)!\n"},
      {"no line of that name",
       "gpio:gpiochip1,data=EXP1,clock=GPIO2,read=0,reset=3,power=4,input=5",
       {},
       BEL + "Error: Cannot open LPT1 (gpio:gpiochip1,data=EXP1,clock=GPIO2,read=0,reset=3," +
           "power=4,input=5): pin GPIO2 is not an output pin of gpiochip1 (a line offset 0-7 or a "
           "line name such as GPIO17, as gpioinfo lists them)!\n"},
      {"read left out, input not on data",
       "gpio:gpiochip0,data=17,clock=27,reset=23,power=24,input=25",
       {},
       BEL + "Error: Cannot open LPT1 (gpio:gpiochip0,data=17,clock=27,reset=23,power=24," +
           "input=25): no pin for line read!\n"},
      {"two lines on one",
       "gpio:gpiochip0,data=17,clock=23,read=22,reset=GPIO23,power=24,input=25",
       {},
       BEL + "Error: Cannot open LPT1 (gpio:gpiochip0,data=17,clock=23,read=22,reset=GPIO23," +
           "power=24,input=25): lines clock and reset share pin GPIO23!\n"},
      {"the outputs refused",
       "gpio:gpiochip0" + MAP,
       {"GPIO_STANDIN_FAIL=GET_LINE:EIO"},
       BEL + "Error: Cannot open LPT1 (gpio:gpiochip0" + MAP + "): Input/output error!\n"},
      {"the input refused",
       "gpio:gpiochip0" + MAP,
       {"GPIO_STANDIN_FAIL=GET_LINE:EIO:1"},
       BEL + "Error: Cannot open LPT1 (gpio:gpiochip0" + MAP + "): Input/output error!\n"},
      {"no GPIO chip node",
       "gpio:gpiochip0" + MAP,
       {"GPIO_STANDIN_FAIL=CHIPINFO:ENOTTY"},
       BEL + "Error: Cannot open LPT1 (gpio:gpiochip0" + MAP +
           "): Inappropriate ioctl for device!\nHint: /dev/gpiochip0 is not a GPIO chip node: name "
           "a "
           "/dev/gpiochipN node in FERNWICK_LPT1.\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string hex = dir.file("prog.hex");
    // Only the end-of-file record of Intel HEX: a well-formed file without data.
    write_file(hex, ":00000001FF\n");
    const ToolResult r = run({"/1", "-w", hex}, c.port, c.env);
    // The whole output is compared, so a prompt shown before the error fails the case.
    EXPECT_EQ(r.out, BANNER + c.message) << c.name;
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(read_file(hex), ":00000001FF\n") << c.name;
    // Counts each logged chip open and granted request up and each close down. A request that
    // fails by injection is logged as "GET_LINE failed", which does not match "GET_LINE r" and is
    // not counted.
    int open_fds = 0;
    for (const std::string& line : log()) {
      EXPECT_FALSE(starts(line, "SET_VALUES")) << c.name << ": a line was set";
      EXPECT_FALSE(starts(line, "refused")) << c.name << ": " << line;
      if (starts(line, "open ") || (starts(line, "GET_LINE r") && line.find("failed") == line.npos))
        ++open_fds;
      if (starts(line, "close")) --open_fds;
    }
    EXPECT_EQ(open_fds, 0) << c.name << ": a chip or a line request was left open";
    // The log lies in the fixture's directory, not in the case's own, so it would carry over into
    // the next case.
    std::remove(log_path().c_str());
  }
}

TEST_F(Gpio, PermissionGetsTheHintOfTheGroupOrAUdevRule) {
  struct stat st;
  // Asked by the test process, which has no preload, so the answer is the machine's own.
  if (stat("/dev/gpiochip0", &st) == 0) GTEST_SKIP() << "this machine has /dev/gpiochip0";
  const std::string port = "gpio:gpiochip0,data=17,clock=27,read=22,reset=23,power=24,input=25";
  const ToolResult r = run({"/1", "-r", file("out.hex")}, port, {"GPIO_STANDIN_FAIL=open:EACCES"});
  EXPECT_EQ(r.out,
            BANNER + BEL + "Error: Cannot open LPT1 (" + port +
                "): Permission denied!\nHint: the user must be a member of the group that "
                "owns /dev/gpiochip0 (usually gpio), or a udev rule must give access to it: sudo "
                "usermod -aG gpio $USER, then log in again.\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(file_exists(file("out.hex")));
}

TEST_F(Gpio, LinesThatStopAnsweringEndTheRunAndAreDroppedOnTheWayOut) {
  const std::string hex = file("prog.hex");
  write_file(hex, "the user's file\n");
  const ToolResult r =
      run({"/1", "-r", hex}, "gpio:gpiochip0,data=17,clock=~27,read=22,reset=23,power=24,input=25",
          {"GPIO_STANDIN_FAIL=SET_VALUES:EIO:3"});
  EXPECT_EQ(r.out, BANNER + PROMPT + BEL + "Error: LPT1 stopped answering: Input/output error!\n" +
                       STILL_POWERED);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_file(hex), "the user's file\n");
  std::vector<std::string> sets;
  for (const std::string& line : log()) {
    if (starts(line, "SET_VALUES r")) sets.push_back(line);
  }
  ASSERT_EQ(sets.size(), 5u);
  EXPECT_EQ(sets[4], "SET_VALUES r1 0x2/0x1f") << "the lines are dropped on the way out";
  const std::vector<std::string> log = this->log();
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"close r1", "close r2"}));
}

// A break or signal before the port is open (here as the run starts) gives
// its texts and status, and no chip is opened and no line requested: the
// stand-in sees only the console.
TEST_F(Gpio, BreakBeforeThePortIsOpenRequestsNoLine) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  const std::string hex = file("prog.hex");
  write_file(hex, ":020000003412B8\n:00000001FF\n");
  const std::string port = "gpio:gpiochip0,data=17,clock=27,read=22,reset=23,power=24,input=25";
  struct Case {
    std::string signal;
    std::vector<std::string> args;
    std::string text;
    std::string logged;  // as the stand-in logs it
    int status;
  } cases[] = {
      {"SIGQUIT",
       {"/1", "-r", file("out.hex")},
       BREAK,
       "console \\nCtrl+Break pressed. Program aborting...\\n\\n",
       0},
      {"SIGHUP",
       {"/1", "-w", hex},
       HANGUP,
       "console \\nHangup. Program aborting...\\n\\n",
       128 + SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    std::remove(log_path().c_str());
    const ToolResult r = run(c.args, port, {"FERNWICK_TEST_SIGNAL=" + c.signal + "@0"}, "\ry");
    EXPECT_EQ(r.out, c.text + RELEASE);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(log(), (std::vector<std::string>{c.logged,
                                               "console Now it is safe time to pull PIC out.\\n"}));
    EXPECT_FALSE(file_exists(file("out.hex")));
  }
}

// Without the stand-in, so it runs in the sanitizer build too.
TEST(GpioMachine, WithoutGpioGetsTheErrorAndTheHint) {
  // The hint expected below is the one for a machine without chips; with a chip present the tool
  // would list it instead.
  for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
    if (starts(entry.path().filename().string(), "gpiochip"))
      GTEST_SKIP() << "this machine has GPIO chips";
  }
  TempDir dir;
  const std::string hex = dir.file("new.hex");
  const std::string port = "gpio:/dev/gpiochip99,data=1,clock=2,read=3,reset=4,power=5,input=6";
  ToolOptions options;  // no stand-in: the system's own answer
  options.env = {"FERNWICK_LPT1=" + port, "FERNWICK_TRACE="};
  options.input = "\r";
  const ToolResult r = run_tool({"/1", "-r", hex}, options);
  EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open LPT1 (" + port +
                       "): No such file or directory!\nHint: this machine has no GPIO chip (no "
                       "/dev/gpiochipN); set FERNWICK_LPT1=sim:chip.hex for the simulated "
                       "programmer.\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(file_exists(hex)) << "the read job's new file must not appear";
}

}  // namespace
}  // namespace fernwick::testing

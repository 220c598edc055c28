// The gpio backend through the kernel's own gpiolib and its character
// device (uAPI v2): Debian's kernel boots in QEMU (software emulation) with a
// GPIO chip of the tests loaded (tests/standins/kernel/gpio_socket.c, built
// against that kernel's headers), and the tool runs in the guest on
// /dev/gpiochip0 as on a single-board computer. A model in the guest
// (tests/standins/gpio_socket_model.c) sees every change of the chip's lines
// in order and puts the simulated PIC on them; the kernel's get() of the
// input waits for the model's answer. The kernel's own view of who holds
// which line is read from /sys/kernel/debug/gpio.
//
// The guest boots once and runs the cases in order; a case's chip file is
// kept for the cases after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/qemu_kernel.h"
#include "support/run_tool.h"
#include "support/socket_runs.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

const std::string BLINK = std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex";

// Two lines to RB7 (data, and the input apart with its own read line),
// clock and reset through inverting drivers, names and offsets mixed.
const std::string PAIR =
    "gpio:gpiochip0,data=GPIO17,clock=~27,read=22,reset=~23,power=GPIO24,input=25";
const std::string PAIR_PINS = "data=17,clock=~27,read=22,reset=~23,power=24,input=25";
// One bidirectional line to RB7 through an inverting driver, the chip named
// by its label.
const std::string SHARED = "gpio:gpio-socket,data=~GPIO17,clock=27,reset=23,power=24,input=~17";
const std::string SHARED_PINS = "data=~17,clock=27,reset=23,power=24,input=~17";

enum class Outcome {
  kAsOnTheSimulator,  // the job's console, read-back and chip as on the simulator
  kHeld,              // an opening error: a line is held by another program
  kBreak,             // SIGINT: the break's text, the release last
  kTerminated,        // SIGTERM: the same with its own text and status
  kKilled,            // SIGKILL: no release; the kernel frees the lines
};

struct Case {
  std::string name;  // also the name of the case's files in the guest
  std::string job;   // "w", "r", or "hold:OFFSET:CONSUMER" (a read)
  std::string chip;  // the chip's file, kept from case to case
  std::string setting;
  std::string pins;     // the model's wiring
  std::string options;  // the model's
  Outcome outcome;
  std::string reason = "";  // kHeld: the opening error's reason
};

// The lines the tool requests with `pins`: offset, and whether an output at
// the first prompt (the shared line is then driven).
std::map<unsigned, bool> requested(const std::string& pins) {
  std::map<unsigned, bool> lines;
  size_t at = 0;
  while (at < pins.size()) {
    const size_t end = std::min(pins.find(',', at), pins.size());
    const std::string option = pins.substr(at, end - at);
    const size_t equals = option.find('=');
    const size_t digits = option.find_first_of("0123456789", equals);
    const unsigned offset = std::stoul(option.substr(digits));
    lines[offset] = lines[offset] || option.substr(0, equals) != "input";
    at = end + 1;
  }
  return lines;
}

// The held lines of /sys/kernel/debug/gpio, whose lines read
// " gpio-1009 (GPIO17              |fernwick            ) out hi ":
// offset -> "CONSUMER out" or "CONSUMER in".
std::map<unsigned, std::string> holders(const std::string& debugfs) {
  std::map<unsigned, std::string> held;
  for (const std::string& line : lines_of(debugfs)) {
    const size_t name = line.find("(GPIO");
    const size_t bar = line.find('|');
    const size_t close = line.find(')');
    if (name == std::string::npos || bar == std::string::npos || close == std::string::npos ||
        bar > close) {
      continue;
    }
    std::string consumer = line.substr(bar + 1, close - bar - 1);
    consumer.erase(consumer.find_last_not_of(' ') + 1);
    const std::string direction = line.substr(close + 2, 3) == "out" ? "out" : "in";
    held[std::stoul(line.substr(name + 5))] = consumer + " " + direction;
  }
  return held;
}

// The offsets of the model's log lines "WORD OFFSET ...", after the line
// that starts with `from` (empty: from the start).
std::set<unsigned> logged(const std::string& log, const std::string& word,
                          const std::string& from = "") {
  std::set<unsigned> offsets;
  bool on = from.empty();
  for (const std::string& line : lines_of(log)) {
    if (!on) on = line.rfind(from, 0) == 0;
    if (on && line.rfind(word + " ", 0) == 0) offsets.insert(std::stoul(line.substr(word.size())));
  }
  return offsets;
}

// The LINE_* pattern of the model's "end" line, or -1.
int end_lines(const std::string& log) {
  const size_t at = log.find("\nend changes ");
  if (at == std::string::npos) return -1;
  const size_t lines = log.find(" lines 0x", at);
  return lines == std::string::npos ? -1 : std::stoi(log.substr(lines + 9, 2), nullptr, 16);
}

long long random_between(long long low, long long high) {
  static std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<long long>(low, high)(generator);
}

class GpioQemu : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "runs in the plain build (the guest would run the sanitizer build slowly)";
#endif
    std::string why = missing_qemu_guest({}, kernel_);
    if (!why.empty()) GTEST_SKIP() << why;
    headers_ = qemu_kernel_headers(kernel_, why);
    if (headers_.empty()) GTEST_SKIP() << why;
    if (const std::string missing = missing_socket_comparison(); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
  }

  // Boots the guest and runs `cases` in it; then checks each.
  void run(const std::vector<Case>& cases) {
    std::string lines;
    for (const Case& c : cases) {
      lines += c.name + "|" + c.job + "|" + c.chip + "|" + c.setting + "|" + c.pins + "|" +
               c.options + "\n";
    }
    write_file(dir_.file("cases"), lines);
    std::string out;
    const int status =
        shell("bash " + std::string(FERNWICK_SOURCE_DIR) + "/tests/standins/gpio_socket_guest.sh " +
                  dir_.path() + " " + kernel_ + " " + headers_ + " " + FERNWICK_BIN + " " +
                  FERNWICK_GPIO_SOCKET_MODEL + " " + BLINK + " " + dir_.file("cases") + " 2>&1",
              &out);
    ASSERT_EQ(status, 0) << out;
    TempDir reference;
    ref_ = simulator_runs(BLINK, reference.path());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " (" + c.setting + ", model options: " + c.options + ")");
      check(c);
    }
  }

  std::string file(const std::string& name) const {
    return read_file(dir_.file("guest/" + name));
  }

  void check(const Case& c) {
    const std::string out = file(c.name + ".out");
    const std::string model = file(c.name + ".model");
    const std::string status = file(c.name + ".status");
    const std::string context = "console:\n" + out + "\nerrors:\n" + file(c.name + ".err") +
                                "\nthe model's log:\n" + model + "\nthe kernel's lines:\n" +
                                file(c.name + ".gpio");
    ASSERT_EQ(model.rfind("ready\n", 0), 0u) << context;
    EXPECT_EQ(model.find("overrun"), std::string::npos) << context;
    const std::string read_back = dir_.file("guest/" + c.name + ".hex");
    const std::map<unsigned, bool> lines = requested(c.pins);
    std::set<unsigned> offsets;
    for (const auto& [offset, output] : lines) offsets.insert(offset);

    if (c.outcome == Outcome::kHeld) {
      // Refused before any line was requested; only the other program's
      // line is held.
      EXPECT_EQ(status, "2\n") << context;
      EXPECT_EQ(out,
                BANNER + BEL + "Error: Cannot open LPT1 (" + c.setting + "): " + c.reason + "!\n");
      EXPECT_EQ(logged(model, "request"), std::set<unsigned>{}) << context;
      const std::string holder = c.job.substr(c.job.rfind(':') + 1);
      const unsigned held = std::stoul(c.job.substr(5));
      EXPECT_EQ(holders(file(c.name + ".after")),
                (std::map<unsigned, std::string>{{held, holder + " in"}}));
      EXPECT_FALSE(file_exists(read_back));
      return;
    }

    // At the first prompt the kernel shows the map's lines held by the
    // tool, under its consumer name, as outputs and the input; after the
    // run, none held.
    std::map<unsigned, std::string> expected;
    for (const auto& [offset, output] : lines) {
      expected[offset] = std::string("fernwick ") + (output ? "out" : "in");
    }
    EXPECT_EQ(holders(file(c.name + ".gpio")), expected) << context;
    EXPECT_EQ(holders(file(c.name + ".after")), (std::map<unsigned, std::string>{})) << context;
    EXPECT_EQ(logged(model, "request"), offsets) << context;
    EXPECT_EQ(logged(model, "free"), offsets) << context;

    const bool write = c.job == "w";
    const std::string start = BANNER + PROMPT + (write ? QUESTION : "\nReading PIC memory... ");
    switch (c.outcome) {
      case Outcome::kAsOnTheSimulator:
        EXPECT_EQ(status, "0\n") << context;
        EXPECT_EQ(out, write ? ref_.write_out : ref_.read_out) << context;
        if (write) {
          EXPECT_TRUE(socket_holds(BLINK, dir_.file("guest/" + c.chip), dir_.path()));
        } else {
          EXPECT_EQ(read_file(read_back), ref_.read_file);
        }
        EXPECT_EQ(end_lines(model), 0x00) << context;
        break;
      case Outcome::kBreak:
      case Outcome::kTerminated: {
        const bool brk = c.outcome == Outcome::kBreak;
        EXPECT_EQ(status, brk ? "0\n" : "143\n") << context;
        EXPECT_EQ(out.rfind(start, 0), 0u) << context;
        EXPECT_TRUE(out.ends_with((brk ? BREAK : TERMINATED) + RELEASE)) << context;
        EXPECT_NE(model.find(brk ? "\nsignal SIGINT at " : "\nsignal SIGTERM at "),
                  std::string::npos)
            << context;
        // The release, every line off, was the last pattern, and the lines
        // were freed at it.
        EXPECT_EQ(end_lines(model), 0x00) << context;
        for (unsigned offset : offsets) {
          EXPECT_NE(model.find("\nfree " + std::to_string(offset) + " lines 0x00\n"),
                    std::string::npos)
              << offset << "\n"
              << context;
        }
        EXPECT_FALSE(file_exists(read_back));
        break;
      }
      case Outcome::kKilled:
        // Nothing released the chip: the kernel freed every line once the
        // process was gone, and this chip's driver keeps a freed line's
        // level, so the chip stays powered.
        EXPECT_EQ(status, "137\n") << context;
        EXPECT_EQ(out.rfind(start, 0), 0u) << context;
        EXPECT_EQ(out.find(RELEASE), std::string::npos) << context;
        EXPECT_EQ(logged(model, "free", "signal SIGKILL at "), offsets) << context;
        EXPECT_EQ(end_lines(model) & 0x10, 0x10) << context;
        EXPECT_FALSE(file_exists(read_back));
        break;
      case Outcome::kHeld:
        break;
    }
  }

  TempDir dir_;
  std::string kernel_;
  std::string headers_;
  SimulatorRuns ref_;
};

// Both jobs with each map; the lines held by other programs; a break in the
// write and SIGTERM and SIGKILL in a read, each after a random number of
// line changes (a write makes about 150,000, a read 60,000; the break comes
// in the write's first fifth, to keep the guest short).
TEST_F(GpioQemu, JobsHeldLinesAndSignalsThroughTheKernelsGpiolib) {
  const std::string interrupt = "signal=SIGINT@" + std::to_string(random_between(500, 30000));
  const std::string terminate = "signal=SIGTERM@" + std::to_string(random_between(500, 55000));
  const std::string kill = "signal=SIGKILL@" + std::to_string(random_between(500, 55000));
  run({
      {"write-pair", "w", "a.chip", PAIR, PAIR_PINS, "", Outcome::kAsOnTheSimulator},
      {"read-pair", "r", "a.chip", PAIR, PAIR_PINS, "", Outcome::kAsOnTheSimulator},
      {"write-shared", "w", "b.chip", SHARED, SHARED_PINS, "", Outcome::kAsOnTheSimulator},
      {"read-shared", "r", "b.chip", SHARED, SHARED_PINS, "", Outcome::kAsOnTheSimulator},
      {"held-by-a-program", "hold:25:line-keeper", "a.chip", PAIR, PAIR_PINS, "", Outcome::kHeld,
       "line 25 is used by line-keeper"},
      {"held-by-a-run", "hold:22:fernwick", "a.chip", PAIR, PAIR_PINS, "", Outcome::kHeld,
       "in use by another run"},
      {"break-write", "w", "c.chip", PAIR, PAIR_PINS, interrupt, Outcome::kBreak},
      {"term-read", "r", "b.chip", SHARED, SHARED_PINS, terminate, Outcome::kTerminated},
      {"kill-read", "r", "a.chip", PAIR, PAIR_PINS, kill, Outcome::kKilled},
  });
}

}  // namespace
}  // namespace fernwick::testing

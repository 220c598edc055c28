// The ftdi backend through the real libftdi1, the real libusb and the
// kernel's own USB stack: Debian's kernel boots in QEMU (software emulation),
// and the tool runs in the guest on an FTDI chip that a model plugs into
// usbip's virtual host controller from inside the guest, over a Unix socket
// pair (tests/standins/ftdi_usbip_guest.sh, tests/standins/ftdi_usbip_device.cc).
// So the kernel enumerates the chip, usbfs carries every transfer, and what
// libusb and the kernel do with cancels, completions and a chip that goes
// away is what the tool meets. The simulated PIC sits on the model's pins.
//
// The guest boots once for each test and runs its cases in order; a case's
// chip file is kept for the cases after it. Pin timing in
// real time stays with the libusb stand-in's tests: the guest runs in
// software emulation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/qemu_kernel.h"
#include "support/run_tool.h"
#include "support/socket_runs.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

const std::string BLINK = std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex";
// A chip gone or hung takes no release: the tool says the PIC may still be
// powered.
const std::string GONE = BEL + "Error: LPT1 stopped answering: No such device!\n" + STILL_POWERED;
const std::string HUNG =
    BEL + "Error: LPT1 stopped answering: Operation timed out!\n" + STILL_POWERED;

enum class Outcome {
  kAsOnTheSimulator,  // the job's console and read-back as on the simulator
  kUnplugged,         // status 2, the error of a chip gone, within 1 s of the unplug
  kHangs,             // status 2, the error of a chip that stopped answering
  kBreak,             // SIGINT: the break's text and the release, nothing powered after it
  kTerminated,        // SIGTERM: the same with its own text and status
};

struct Case {
  std::string name;  // also the name of the case's files in the guest
  std::string pid;   // the chip: 6001 FT232R, 6014 FT232H
  char job;          // 'w' write blink.hex, 'r' read into NAME.hex
  std::string chip;  // the chip's file, kept from case to case
  std::string setting;
  std::string options;  // the device model's
  Outcome outcome;
  unsigned tick_hz = 500000;  // the tick the model decodes
};

// A count of bytes clocked between `low` and `high`, drawn anew each run.
long long random_between(long long low, long long high) {
  static std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<long long>(low, high)(generator);
}

// The value of "KEY N" in a line of the model's log that starts with
// `prefix`, or -1.
double logged(const std::string& log, const std::string& prefix, const std::string& key) {
  for (const std::string& line : lines_of(log)) {
    if (line.rfind(prefix, 0) != 0) continue;
    const size_t at = key.empty() ? prefix.size() : line.find(" " + key + " ");
    if (at == std::string::npos) continue;
    return std::strtod(line.c_str() + at + (key.empty() ? 0 : key.size() + 2), nullptr);
  }
  return -1;
}

class FtdiQemu : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "runs in the plain build (the guest would run the sanitizer build slowly)";
#endif
    if (!FERNWICK_HAVE_LIBFTDI) GTEST_SKIP() << "built without libftdi1";
    const std::string why =
        missing_qemu_guest({"usb-common", "usbcore", "usbip-core", "vhci-hcd"}, kernel_);
    if (!why.empty()) GTEST_SKIP() << why;
    if (const std::string missing = missing_socket_comparison(); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
  }

  // Boots the guest and runs `cases` in it; then checks each.
  void run(const std::vector<Case>& cases) {
    std::string lines;
    for (const Case& c : cases) {
      lines += c.name + "|" + c.pid + "|" + c.job + "|" + c.chip + "|" + c.setting + "|" +
               c.options + "\n";
    }
    write_file(dir_.file("cases"), lines);
    std::string out;
    const int status =
        shell("bash " + std::string(FERNWICK_SOURCE_DIR) + "/tests/standins/ftdi_usbip_guest.sh " +
                  dir_.path() + " " + kernel_ + " " + FERNWICK_BIN + " " +
                  FERNWICK_FTDI_USBIP_DEVICE + " " + BLINK + " " + dir_.file("cases") + " 2>&1",
              &out);
    ASSERT_EQ(status, 0) << out;
    TempDir reference;
    ref_ = simulator_runs(BLINK, reference.path());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " (device options: " + c.options + ")");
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
    const std::string context =
        "console:\n" + out + "\nerrors:\n" + file(c.name + ".err") + "\nthe model's log:\n" + model;
    ASSERT_NE(model.find("attach done"), std::string::npos) << context;
    EXPECT_NE(model.find("bitmode 0x04 "), std::string::npos) << context;
    EXPECT_NE(model.find("latency 1\n"), std::string::npos) << context;
    char tick[32];
    std::snprintf(tick, sizeof tick, "tick %u Hz\n", c.tick_hz);
    EXPECT_NE(model.find(tick), std::string::npos) << context;
    const bool write = c.job == 'w';
    const std::string read_back = dir_.file("guest/" + c.name + ".hex");
    const std::string tail_at_break = c.outcome == Outcome::kBreak ? BREAK : TERMINATED;
    switch (c.outcome) {
      case Outcome::kAsOnTheSimulator:
        EXPECT_EQ(status, "0\n") << context;
        EXPECT_EQ(out, write ? ref_.write_out : ref_.read_out) << context;
        if (write) {
          EXPECT_TRUE(socket_holds(BLINK, dir_.file("guest/" + c.chip), dir_.path()));
        } else {
          EXPECT_EQ(read_file(read_back), ref_.read_file);
        }
        break;
      case Outcome::kUnplugged: {
        EXPECT_EQ(status, "2\n") << context;
        EXPECT_TRUE(out.size() > GONE.size() && out.ends_with(GONE)) << context;
        EXPECT_FALSE(file_exists(read_back));
        const double unplugged = logged(model, "unplug at ", "");
        const double ended = logged(file(c.name + ".times"), "end ", "");
        ASSERT_GT(unplugged, 0) << context;
        // From the unplug to the end of the run, on the guest's clock.
        EXPECT_LT(ended - unplugged, 1.0) << context;
        break;
      }
      case Outcome::kHangs:
        EXPECT_EQ(status, "2\n") << context;
        EXPECT_TRUE(out.ends_with(HUNG)) << context;
        EXPECT_NE(model.find("\nhang "), std::string::npos) << context;
        EXPECT_FALSE(file_exists(read_back));
        break;
      case Outcome::kBreak:
      case Outcome::kTerminated:
        EXPECT_EQ(status, c.outcome == Outcome::kBreak ? "0\n" : "143\n") << context;
        EXPECT_TRUE(out.ends_with(tail_at_break + RELEASE)) << context;
        EXPECT_EQ(out.rfind(BANNER + PROMPT + (write ? QUESTION : "\nReading PIC memory... "), 0),
                  0u)
            << context;
        EXPECT_FALSE(file_exists(read_back));
        ASSERT_NE(model.find("\nsignal "), std::string::npos) << context;
        // The transfers in flight at the signal were taken back through the
        // kernel before the chip's buffer toward the pins was purged (which
        // lets the model clock again), and not one powered byte reached the
        // pins after the signal: the release, all lines low, was the last
        // pattern.
        EXPECT_GT(logged(model, "resume ", "unlinked"), 0) << context;
        EXPECT_GE(logged(model, "resume ", ""), 0) << context;
        EXPECT_LT(logged(model, "resume ", ""), 2000) << context;
        EXPECT_EQ(logged(model, "end ", "powered-bytes"), 0) << context;
        EXPECT_EQ(logged(model, "end ", "powered-submits"), 0) << context;
        EXPECT_NE(model.find("lines 0x00 "), std::string::npos) << context;
        break;
    }
  }

  TempDir dir_;
  std::string kernel_;
  SimulatorRuns ref_;
};

// An FT232R (full speed, 64-byte packets, the smallest buffers) and an
// FT232H (high speed, 512-byte packets, the 12 MHz reference), each at the
// default rate and at one end of the range.
TEST_F(FtdiQemu, Ft232rJobsTheTopRateAndAnUnplugInTheRead) {
  run({
      {"write", "6001", 'w', "r.chip", "ftdi:", "", Outcome::kAsOnTheSimulator},
      {"read", "6001", 'r', "r.chip", "ftdi:", "", Outcome::kAsOnTheSimulator},
      {"read-1MHz", "6001", 'r', "r.chip", "ftdi:,rate=1000000", "", Outcome::kAsOnTheSimulator,
       1000000},
      {"unplug-read", "6001", 'r', "r.chip", "ftdi:", "unplug=40000", Outcome::kUnplugged},
  });
}

TEST_F(FtdiQemu, Ft232hJobsAndTheLowestRate) {
  run({
      {"write", "6014", 'w', "h.chip", "ftdi:", "", Outcome::kAsOnTheSimulator},
      {"read", "6014", 'r', "h.chip", "ftdi:", "", Outcome::kAsOnTheSimulator},
      {"read-4kHz", "6014", 'r', "h.chip", "ftdi:,rate=4000", "", Outcome::kAsOnTheSimulator, 4000},
  });
}

// Jobs cut short: a write unplugged in the middle, a chip that stops
// answering, and a break and a termination at a random moment. At a fifth of
// the default rate, so that the guest has a fifth of the bytes to move in the
// same time: the paths are the same at every rate.
TEST_F(FtdiQemu, JobsCutShortByTheChipAndBySignals) {
  const std::string slow = "ftdi:,rate=100000";
  const std::string interrupt = "signal=SIGINT@" + std::to_string(random_between(4000, 1600000));
  // The read job opens with its look at the chip's ID, about 1200 patterns
  // at this rate: the termination comes in the read itself.
  const std::string terminate = "signal=SIGTERM@" + std::to_string(random_between(2400, 17000));
  run({
      {"unplug-write", "6001", 'w', "u.chip", slow, "unplug=800000", Outcome::kUnplugged, 100000},
      {"break-write", "6001", 'w', "b.chip", slow, interrupt, Outcome::kBreak, 100000},
      {"hang-write", "6014", 'w', "g.chip", slow, "hang=400000", Outcome::kHangs, 100000},
      {"term-read", "6014", 'r', "t.chip", slow, terminate, Outcome::kTerminated, 100000},
  });
}

}  // namespace
}  // namespace fernwick::testing

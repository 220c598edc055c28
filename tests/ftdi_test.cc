// The ftdi backend end to end: the real binary on the real libftdi1, with
// the USB device under libusb replaced by the stand-in
// (tests/standins/ftdi_usb_standin.cc), which models the chip's descriptors and
// requests, its tick, synchronous bit-bang sampling, buffers and USB
// packets, and has the simulated PIC on its pins. No machine here has an
// FTDI chip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image/memory_image.h"
#include "ports/access_hint.h"
#include "ports/ftdi/ftdi_port.h"
#include "ports/lines.h"
#include "support/pin_log.h"
#include "support/run_tool.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

// A program, the ID words and data, and one with program memory protected.
const std::string PROGRAM_HEX =
    ":040000003412CD2BBE\n"
    ":024200005A0062\n"
    ":00000001FF\n";
const std::string PROTECTED_HEX =
    ":040000003412CD2BBE\n"
    ":02400E00E53F8C\n"
    ":00000001FF\n";

// The udev rules the package installs open the USB device node of every chip
// the backend looks for, and of no other.
TEST(FtdiChips, TheUdevRulesNameEveryChipTheBackendLooksFor) {
  const std::string rules =
      read_file(std::string(FERNWICK_SOURCE_DIR) + "/contrib/60-fernwick.rules");
  ASSERT_FALSE(rules.empty());
  // The four hexadecimal digits after `key` in `line`, or empty.
  auto field = [](const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    return at == std::string::npos ? std::string() : line.substr(at + key.size(), 4);
  };
  std::set<std::string> in_rules;
  for (const std::string& line : lines_of(rules)) {
    if (line.empty() || line[0] == '#') continue;
    const std::string vendor = field(line, "ATTR{idVendor}==\"");
    const std::string product = field(line, "ATTR{idProduct}==\"");
    ASSERT_EQ(vendor.size(), 4u) << line;
    ASSERT_EQ(product.size(), 4u) << line;
    in_rules.insert(vendor + ":" + product);
  }
  std::set<std::string> known;
  for (const FtdiChip& chip : FTDI_CHIPS) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", FTDI_VENDOR, chip.product);
    known.insert(text);
  }
  EXPECT_EQ(in_rules, known);
}

class Ftdi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(FERNWICK_FTDI_STANDIN).empty()) {
      GTEST_SKIP() << (FERNWICK_HAVE_LIBFTDI ? "the stand-in is not built with the sanitizers"
                                             : "built without libftdi1");
    }
  }

  // A run on LPT1 = `setting`: "ftdi:..." through the stand-in, or "sim:...".
  ToolResult run(const std::string& setting, std::vector<std::string> args,
                 const std::string& input, std::vector<std::string> env = {}) {
    ToolOptions options;
    options.env = {"FERNWICK_LPT1=" + setting, "FERNWICK_TRACE=", "FTDI_STANDIN_LOG=" + log_path(),
                   "FTDI_STANDIN_CHIP=" + file("ftdi.chip")};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.input = input;
    options.silence_limit_s = silence_limit_s_;
    if (setting.rfind("ftdi:", 0) == 0 || setting.rfind("FTDI:", 0) == 0) {
      options.preload = FERNWICK_FTDI_STANDIN;
    }
    return run_tool(args, options);
  }
  std::string log_path() const { return dir_.file("ftdi.log"); }
  std::vector<std::string> log() const { return lines_of(read_file(log_path())); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  TempDir dir_;
  int silence_limit_s_ = 20;  // ToolOptions::silence_limit_s
};

struct BothJobsCase {
  const char* name;  // the ctest name's last part
  std::string hex;
  std::string first_record;  // of the file the read job writes
  std::string devices;       // the chip on the bus
};

const BothJobsCase BOTH_JOBS_CASES[] = {
    {"ProgramFT232R", PROGRAM_HEX, ":100000003412CD2B", "6001:FTSIM1"},
    {"ProgramMemoryProtectedFT232R", PROTECTED_HEX, ":1000000000000000", "6001:FTSIM1"},
    {"ProgramFT232H", PROGRAM_HEX, ":100000003412CD2B", "6014:FTH1"},
    {"ProgramMemoryProtectedFT232H", PROTECTED_HEX, ":1000000000000000", "6014:FTH1"},
};

// One case a test, which ctest runs side by side: each is a whole write and
// read job through the USB model.
class FtdiBothJobs : public Ftdi, public ::testing::WithParamInterface<BothJobsCase> {};

TEST_P(FtdiBothJobs, GiveTheSimulatorsConsoleAndChip) {
  const BothJobsCase& c = GetParam();
  const std::string hex = file("in.hex");
  write_file(hex, c.hex);
  const std::vector<std::string> env = {"FTDI_STANDIN_MODE=instant",
                                        "FTDI_STANDIN_DEVICES=" + c.devices};
  const ToolResult sim_write = run("sim:" + file("sim.hex"), {"/1", "-w", hex}, "\ry");
  const ToolResult ftdi_write = run("ftdi:", {"/1", "-w", hex}, "\ry", env);
  EXPECT_EQ(sim_write.status, 0) << sim_write.out;
  EXPECT_EQ(ftdi_write.out, sim_write.out);
  EXPECT_EQ(ftdi_write.status, sim_write.status);

  const ToolResult sim_read =
      run("sim:" + file("sim.hex"), {"/1", "-r", file("sim-out.hex")}, "\r");
  const ToolResult ftdi_read = run("ftdi:", {"/1", "-r", file("ftdi-out.hex")}, "\r", env);
  EXPECT_EQ(ftdi_read.out, sim_read.out);
  EXPECT_EQ(ftdi_read.status, 0);
  // What the ftdi run programmed reads back as what the simulator holds.
  EXPECT_EQ(read_file(file("ftdi-out.hex")), read_file(file("sim-out.hex")));
  EXPECT_EQ(read_file(file("ftdi-out.hex")).rfind(c.first_record, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ftdi, FtdiBothJobs, ::testing::ValuesIn(BOTH_JOBS_CASES),
                         [](const ::testing::TestParamInfo<BothJobsCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(Ftdi, OpensInSynchronousBitBangAndLeavesTheChipThere) {
  const ToolResult r = run("ftdi:", {"/1", "-r", file("out.hex")}, "\r");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> log = this->log();
  // The serial driver lets go; the default map drives TXD, CTS, DSR, DCD
  // and RI, and RXD is the input; the chip stays in bit-bang mode, the
  // serial driver is not bound again.
  for (const char* line :
       {"detach serial driver from interface 0", "claim 0403:6001 FTSIM1 interface 0",
        "bitmode 0xE9 mode 0x04", "latency 1", "close pins 0x00 lines 0x00 syncbb"}) {
    EXPECT_TRUE(has_line(log, line)) << line << "\n" << read_file(log_path());
  }
  EXPECT_FALSE(has_line(log, "serial driver attached again"));
  // The read job in few transfers out, not one a frame.
  const auto summary = std::find_if(
      log.begin(), log.end(), [](const std::string& l) { return l.rfind("transfers ", 0) == 0; });
  ASSERT_NE(summary, log.end());
  long writes = 0, reads = 0;
  ASSERT_EQ(std::sscanf(summary->c_str(), "transfers write %ld read %ld", &writes, &reads), 2);
  EXPECT_LT(writes, 100);
}

TEST_F(Ftdi, DeviceInterfaceRateAndPinMapReachTheChip) {
  const struct {
    const char* name;
    std::string setting;
    std::string wiring;  // the programmer's wiring in the stand-in
    std::string devices;
    std::vector<std::string> expect;  // log lines that must be there
    bool reads_back;                  // the chip's first word reads as it is
  } cases[] = {
      {"named pins, inverted power",
       "ftdi:,data=TXD,clock=rxd,read=RTS,reset=CTS,power=~DTR,input=RI",
       "data=0,clock=1,read=2,reset=3,power=~4,input=7",
       "",
       {"bitmode 0x1F mode 0x04"},
       true},
      {"serial number, interface B, rate",
       "ftdi:s:0x0403:0x6010:FTB2,interface=B,rate=250000",
       "",
       "6001:FTSIM1,6010:FTB2",
       {"claim 0403:6010 FTB2 interface 1", "baudrate "},
       true},
      {"bus and address",
       "ftdi:d:1/5",
       "",
       "6001:FTSIM1,6014:FTH3",
       {"claim 0403:6014 FTH3 interface 0"},
       true},
      // The names on FT232H boards, and the kind in capitals.
      {"board pin names",
       "FTDI:,data=D0,clock=ADBUS1,read=d2,reset=AdBus3,power=~D4,input=D7",
       "data=0,clock=1,read=2,reset=3,power=~4,input=7",
       "",
       {"bitmode 0x1F mode 0x04"},
       true},
      // The tool's map and the programmer disagree: clock and data swapped.
      {"map not the wiring",
       "ftdi:,data=5,clock=3,read=0,reset=6,power=7,input=1",
       "",
       "",
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(log_path().c_str());
    std::remove(file("out.hex").c_str());
    // The stand-in's chip memory is the raw image: program word 0 is 0x1234.
    memory_image image;
    fill_blank(image);
    image.program_memory[0] = 0x1234;
    write_file(file("ftdi.chip"), std::string(reinterpret_cast<const char*>(&image), sizeof image));
    std::vector<std::string> env;
    if (!c.wiring.empty()) env.push_back("FTDI_STANDIN_PINS=" + c.wiring);
    if (!c.devices.empty()) env.push_back("FTDI_STANDIN_DEVICES=" + c.devices);
    const ToolResult r = run(c.setting, {"/1", "-r", file("out.hex")}, "\r", env);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> log = this->log();
    for (const std::string& e : c.expect) EXPECT_TRUE(has_line(log, e)) << e;
    const std::string out = read_file(file("out.hex"));
    EXPECT_EQ(out.rfind(":100000003412FF3FFF3FFF3F", 0) == 0, c.reads_back) << out.substr(0, 50);
  }
}

TEST_F(Ftdi, OpeningErrorsWithTheirHints) {
  // The hint's own cases are in access_hint_test.cc; this machine's rules
  // decide which one the tool gives.
  const std::string UDEV = ftdi_access_hint(find_installed_ftdi_rules()) + "\n";
  const struct {
    const char* name;
    std::string setting;
    std::vector<std::string> env;
    std::string message;  // after "Cannot open LPT1 (SETTING): "
    bool touches_bus = true;
  } cases[] = {
      {"no chip at all",
       "ftdi:",
       {"FTDI_STANDIN_DEVICES="},
       "no FTDI chip found!\nHint: plug in the USB chip (0403:6001, 6010, 6011, 6014 or 6015), or "
       "set FERNWICK_LPT1=sim:chip.hex for the simulated programmer.\n"},
      {"the named chip is not there",
       "ftdi:s:0x0403:0x6001:NOPE",
       {"FTDI_STANDIN_DEVICES=6001:FTSIM1,6014:FTH3"},
       "no FTDI chip 's:0x0403:0x6001:NOPE' found!\nHint: FTDI chips found: FT232R USB UART "
       "(serial FTSIM1), Single RS232-HS (serial FTH3); name one of them in FERNWICK_LPT1 "
       "(ftdi:s:VID:PID:SERIAL), or leave the device out for the first.\n"},
      {"no permission",
       "ftdi:",
       {"FTDI_STANDIN_FAIL=libusb_open:1"},
       "libusb_open() failed!\n" + UDEV},
      // libftdi1 reads the string before it looks at the bus.
      {"device string",
       "ftdi:x:1",
       {},
       "invalid device 'x:1' (i:VID:PID[:INDEX], "
       "s:VID:PID:SERIAL or d:BUS/DEV)!\n",
       false},
      {"rate too high",
       "ftdi:,rate=2000000",
       {},
       "invalid rate '2000000' (patterns a second, 4000 to 1000000)!\n",
       false},
      // Below what every chip's slowest tick makes.
      {"rate too low",
       "ftdi:,rate=3999",
       {},
       "invalid rate '3999' (patterns a second, 4000 to 1000000)!\n",
       false},
      // Shares its IDs with the FT231X; only TXD, RXD, RTS and CTS are there.
      {"FT230X",
       "ftdi:",
       {"FTDI_STANDIN_DEVICES=6015:FTX1:FT230X Basic UART"},
       "pin 5 (DSR) is not brought out on an FT230X!\nHint: the FT230X has only TXD, RXD, RTS "
       "and CTS, too few for the programmer's six lines; use an FT231X, FT232R or FT232H.\n"},
      {"interface", "ftdi:,interface=E", {}, "invalid interface 'E' (A, B, C or D)!\n", false},
      {"unknown option",
       "ftdi:,fast",
       {},
       "unknown option 'fast'!\nHint: the options for ftdi: are interface=A-D, rate=HZ, data=P, "
       "clock=P, read=P, reset=P, power=P, input=P and vpp=P.\n",
       false},
      // libftdi's -3 means "not found" only for a device string: the first
      // chip was found and could not be set up, and libftdi says why.
      {"the chip found cannot be set up",
       "ftdi:",
       {"FTDI_STANDIN_UNCONFIGURED=1", "FTDI_STANDIN_FAIL=libusb_set_configuration:1"},
       "unable to set usb configuration. Make sure the default FTDI driver is not in use!\n"},
      {"a device with a blank",
       "ftdi: s:0x0403:0x6001:X",
       {},
       "' s:0x0403:0x6001:X' begins with a space!\nHint: remove it from FERNWICK_LPT1.\n",
       false},
      {"the named chip, and none at all",
       "ftdi:s:0x0403:0x6001:NOPE",
       {"FTDI_STANDIN_DEVICES="},
       "no FTDI chip 's:0x0403:0x6001:NOPE' found!\nHint: no FTDI chip was found at all: plug it "
       "in "
       "(lsusb lists it as 0403:...) and check its udev rule (README, \"USB chip\"), or set "
       "FERNWICK_LPT1=sim:chip.hex for the simulated programmer.\n"},
      {"pin that is not there",
       "ftdi:,data=8",
       {},
       "pin 8 is not an output pin of an FTDI chip (outputs: 0-7, D0-D7, ADBUS0-ADBUS7, TXD, RXD, "
       "RTS, CTS, DTR, DSR, DCD, RI)!\n",
       false},
      {"bit-bang refused",
       "ftdi:",
       // The third request: after libftdi's reset and 9600 baud at opening.
       {"FTDI_STANDIN_FAIL=libusb_control_transfer:3"},
       "unable to configure bitbang mode. Perhaps not a BM/2232C type chip?!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(log_path().c_str());
    const std::string hex = file("keep.hex");
    write_file(hex, "the user's file\n");
    const ToolResult r = run(c.setting, {"/1", "-r", hex}, "\r", c.env);
    EXPECT_EQ(r.out, BANNER + BEL + "Error: Cannot open LPT1 (" + c.setting + "): " + c.message);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(hex), "the user's file\n");
    // The options are checked before the bus is touched.
    EXPECT_EQ(file_exists(log_path()), c.touches_bus);
  }
}

// No stand-in: libftdi1 itself, on a machine with no FTDI chip.
TEST(FtdiMachine, WithoutTheChipGetsTheErrorAndTheHint) {
  TempDir dir;
  const std::string hex = dir.file("new.hex");
  ToolOptions options;
  options.env = {"FERNWICK_LPT1=ftdi:", "FERNWICK_TRACE="};
  options.input = "\r";
  const ToolResult r = run_tool({"/1", "-r", hex}, options);
  const std::string opening = BANNER + BEL + "Error: Cannot open LPT1 (ftdi:): ";
  if (r.out.find("no FTDI chip found") == std::string::npos && FERNWICK_HAVE_LIBFTDI) {
    GTEST_SKIP() << "this machine may have an FTDI chip: " << r.out;
  }
  EXPECT_EQ(r.out,
            opening + (FERNWICK_HAVE_LIBFTDI
                           ? "no FTDI chip found!\nHint: plug in the USB chip (0403:6001, 6010, "
                             "6011, 6014 or 6015), or set FERNWICK_LPT1=sim:chip.hex for the "
                             "simulated programmer.\n"
                           : "this fernwick is built without libftdi1!\nHint: build it with "
                             "libftdi1 (Debian package libftdi1-dev) for ftdi: ports.\n"));
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(file_exists(hex)) << "the read job's new file must not appear";
}

TEST_F(Ftdi, SecondRunOnTheSameChipIsRefused) {
  // The stand-in's claim of the interface is a lock beside its memory file;
  // this test holds it as a first run would.
  const int fd = ::open((file("ftdi.chip") + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const ToolResult r = run("ftdi:", {"/1", "-r", file("out.hex")}, "\r");
  ::close(fd);
  EXPECT_EQ(r.out, BANNER + BEL +
                       "Error: Cannot open LPT1 (ftdi:): in use by another run!\n"
                       "Hint: if no other run is going, another program holds the USB chip: end "
                       "it, or unplug the chip and plug it in again.\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(file_exists(file("out.hex")));
}

// A chip that goes away, a transfer that fails and a chip that stops
// answering each end the run with status 2 and the text of what happened,
// the old file intact, and power off on the pins where the chip still
// takes a byte.
TEST_F(Ftdi, FailedTransfersEndTheRunWithTheOldFileIntact) {
  const struct {
    const char* name;
    std::vector<std::string> env;
    std::string reason;
    bool released;  // the chip is still there to take the release
  } cases[] = {
      {"unplugged", {"FTDI_STANDIN_UNPLUG_AFTER=20000"}, "No such device", false},
      {"a transfer fails", {"FTDI_STANDIN_FAIL=transfer:30"}, "Input/Output Error", true},
      {"the 4th submit fails",
       {"FTDI_STANDIN_FAIL=libusb_submit_transfer:4"},
       "Input/Output Error",
       true},
      {"the 5th submit fails",
       {"FTDI_STANDIN_FAIL=libusb_submit_transfer:5"},
       "Input/Output Error",
       true},
      {"the 10th submit fails",
       {"FTDI_STANDIN_FAIL=libusb_submit_transfer:10"},
       "Input/Output Error",
       true},
      {"the 40th submit fails",
       {"FTDI_STANDIN_FAIL=libusb_submit_transfer:40"},
       "Input/Output Error",
       true},
      {"the chip hangs", {"FTDI_STANDIN_HANG_AFTER=20000"}, "Operation timed out", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hex = file("prog.hex");
    write_file(hex, "the user's file\n");
    std::vector<std::string> env = c.env;
    env.push_back("FTDI_STANDIN_PINLOG=" + file("pins.log"));
    const ToolResult r = run("ftdi:", {"/1", "-r", hex}, "\r", env);
    // An early failure comes before the job's first text.
    // The release is confirmed where the chip is still there to take it;
    // elsewhere the run says that the chip may still be powered.
    const std::string error = BEL + "Error: LPT1 stopped answering: " + c.reason + "!\n" +
                              (c.released ? "" : STILL_POWERED);
    EXPECT_TRUE(r.out == BANNER + PROMPT + "\nReading PIC memory... " + error ||
                r.out == BANNER + PROMPT + error)
        << r.out;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(hex), "the user's file\n");
    if (c.released) {
      const PinLog pins = read_pin_log(file("pins.log"));
      ASSERT_FALSE(pins.changes.empty());
      EXPECT_EQ(pins.changes.back().lines, 0u) << "the release reached the pins";
    }
  }
}

TEST_F(Ftdi, BreakMidRunLeavesThePinsLowAndTheChipInBitBang) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  const std::string hex = file("out.hex");
  const ToolResult r = run("ftdi:", {"/1", "-r", hex}, "\r", {"FERNWICK_TEST_SIGNAL=SIGINT@3000"});
  EXPECT_EQ(r.out, BANNER + PROMPT + "\nReading PIC memory... " + BREAK + RELEASE);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(file_exists(hex));
  EXPECT_TRUE(has_line(log(), "close pins 0x00 lines 0x00 syncbb")) << read_file(log_path());
}

// A break before the port is open (here as the run starts) gives its texts
// and status, and no libusb call reaches the chip: nothing enumerated,
// nothing claimed, the serial driver left bound.
TEST_F(Ftdi, BreakBeforeThePortIsOpenClaimsNoChip) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  const ToolResult r =
      run("ftdi:", {"/1", "-r", file("out.hex")}, "\r", {"FERNWICK_TEST_SIGNAL=SIGINT@0"});
  EXPECT_EQ(r.out, BREAK + RELEASE);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(log(), std::vector<std::string>{}) << read_file(log_path());
  EXPECT_FALSE(file_exists(file("out.hex")));
}

// The VCD's value changes in order, without their time stamps.
std::vector<std::string> changes(const std::string& vcd) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(vcd))
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

TEST_F(Ftdi, TraceShowsTheSimulatorsLinesAndSamplesAtThePinTimes) {
  // Each sample on the chip is taken one byte after its pattern: a backend
  // that took the byte's own sample would see the chip still driving the
  // stop bit after the last falling edge of every read frame.
  const ToolResult sim = run("sim:" + file("sim.hex"), {"/1", "-r", file("a.hex")}, "\r",
                             {"FERNWICK_TRACE=" + file("sim.vcd")});
  const ToolResult ftdi =
      run("ftdi:", {"/1", "-r", file("b.hex")}, "\r", {"FERNWICK_TRACE=" + file("ftdi.vcd")});
  ASSERT_EQ(sim.status, 0);
  ASSERT_EQ(ftdi.status, 0);
  const std::string vcd = read_file(file("ftdi.vcd"));
  const std::vector<std::string> want = changes(read_file(file("sim.vcd")));
  EXPECT_GT(want.size(), 50000u);
  EXPECT_TRUE(changes(vcd) == want) << "the ftdi trace differs from the simulator's";

  // Time stamps come from the rate (500 kHz: 2 us a byte): a clock pulse
  // stands exactly one byte, never less; the mode entry stands 10 ms.
  std::vector<std::pair<uint64_t, std::string>> stamped;
  uint64_t t = 0;
  for (const std::string& line : lines_of(vcd)) {
    if (!line.empty() && line[0] == '#') {
      t = std::strtoull(line.c_str() + 1, nullptr, 10);
    } else if (t > 0) {
      stamped.push_back({t, line});
    }
  }
  size_t pulses = 0, exact = 0;
  uint64_t rise = 0, powered = 0, entered = 0;
  for (const auto& [time, change] : stamped) {
    if (change == "1\"") rise = time;
    if (change == "0\"" && rise) {
      ++pulses;
      EXPECT_GE(time - rise, 2000u);
      exact += time - rise == 2000;
      rise = 0;
    }
    if (change == "1%" && powered == 0) powered = time;         // 0x18: powered, in reset
    if (change == "0$" && powered && !entered) entered = time;  // 0x10: program mode
  }
  EXPECT_GT(pulses, 20000u);
  EXPECT_GT(exact, pulses * 9 / 10);
  EXPECT_GE(entered - powered, 10000000u);
}

// The trace and the test hook pass the ftdi port's runs on as runs: a read
// job wrapped in either makes as few USB transfers as one without them.
TEST_F(Ftdi, WrappersKeepTheBatching) {
  const auto transfers = [&](const std::vector<std::string>& wrappers) {
    std::remove(log_path().c_str());
    std::vector<std::string> env = {"FTDI_STANDIN_MODE=instant"};
    env.insert(env.end(), wrappers.begin(), wrappers.end());
    const ToolResult r = run("ftdi:", {"/1", "-r", file("out.hex")}, "\r", env);
    EXPECT_EQ(r.status, 0) << r.out;
    long writes = -1, reads = -1;
    for (const std::string& l : log())
      if (l.rfind("transfers ", 0) == 0)
        std::sscanf(l.c_str(), "transfers write %ld read %ld", &writes, &reads);
    return std::make_pair(writes, reads);
  };
  const auto plain = transfers({});
  ASSERT_GT(plain.first, 0);
  for (const std::vector<std::string>& wrappers :
       {std::vector<std::string>{"FERNWICK_TRACE=" + file("run.vcd")},
        std::vector<std::string>{"FERNWICK_TEST_SIGNAL=SIGHUP@999999999"},
        std::vector<std::string>{"FERNWICK_TRACE=" + file("run.vcd"),
                                 "FERNWICK_TEST_SIGNAL=SIGHUP@999999999"}}) {
    SCOPED_TRACE(wrappers.back());
    const auto wrapped = transfers(wrappers);
    EXPECT_EQ(wrapped.first, plain.first);
    EXPECT_LE(wrapped.second, plain.second + plain.second / 10);
  }
}

struct TickCase {
  const char* name;  // the ctest name's last part
  std::string devices;
  std::string setting;
  bool write;
  double rate;
  const char* mode = "realtime";
};

const TickCase TICK_CASES[] = {
    {"WriteJobFT232R", "6001:FTSIM1", "ftdi:", true, FTDI_DEFAULT_RATE},
    {"WriteJobFT232H", "6014:FTH1", "ftdi:", true, FTDI_DEFAULT_RATE},
    {"ReadJobFT232RRate100000", "6001:FTSIM1", "ftdi:,rate=100000", false, 100000},
    // On the pins' own time line, without the host's stalls: every one of
    // the write job's 1097 cycles waits its time, at rates between two
    // divisors, the highest and the lowest.
    {"WriteJobFT232RInstant", "6001:FTSIM1", "ftdi:", true, FTDI_DEFAULT_RATE, "instant"},
    {"ReadJobFT232RRate350000Instant", "6001:FTSIM1", "ftdi:,rate=350000", false, 350000,
     "instant"},
    {"ReadJobFT232HRate1000000Instant", "6014:FTH1", "ftdi:,rate=1000000", false, 1000000,
     "instant"},
    {"ReadJobFT231XRate4000Instant", "6015:FTX2:FT231X USB UART", "ftdi:,rate=4000", false, 4000,
     "instant"},
};

// One case a test, so that ctest runs them side by side: two of them are
// real-time write jobs of some 17 s each.
class FtdiTick : public Ftdi, public ::testing::WithParamInterface<TickCase> {};

// The chip's timing as its pins show it, in real time on the stand-in's
// model of the chip (its tick as decoded from the divisor libftdi1 set):
// every wait after a programming command at least 15 ms, every mode entry
// 10 ms, 1 us between a command and its data, 100 ns of data setup and hold
// around each falling clock edge, and no pattern shorter than 1/rate.
TEST_P(FtdiTick, PinsHoldTheChipsTimesAtTheModelsTick) {
  const TickCase& c = GetParam();
  // A real-time write job programs for some 17 s without a word, longer on a
  // busy machine.
  silence_limit_s_ = 90;
  const std::string hex = file("in.hex"), pins = file("pins.log");
  write_file(hex, PROGRAM_HEX);
  const ToolResult r = run(c.setting, {"/1", c.write ? "-w" : "-r", c.write ? hex : file("o.hex")},
                           c.write ? "\ry" : "\r",
                           {std::string("FTDI_STANDIN_MODE=") + c.mode,
                            "FTDI_STANDIN_DEVICES=" + c.devices, "FTDI_STANDIN_PINLOG=" + pins});
  EXPECT_EQ(r.status, 0) << r.out;
  const PinTiming t = pin_timing(read_pin_log(pins));
  EXPECT_GT(t.commands, c.write ? 100u : 2000u);
  if (c.write) {
    EXPECT_EQ(t.program_waits, 1097u);
    EXPECT_GE(t.shortest_program_wait, 15000000u);
  } else {
    EXPECT_EQ(t.program_waits, 0u);
  }
  EXPECT_GE(t.mode_entries, 1u);
  EXPECT_GE(t.shortest_mode_entry, 10000000u);
  EXPECT_GE(t.shortest_command_gap, 1000u);
  EXPECT_GE(t.shortest_setup, 100u);
  EXPECT_GE(t.shortest_hold, 100u);
  // The chip's tick is counted in whole ns, the rest carried.
  EXPECT_GE(static_cast<double>(t.shortest_pattern), 1e9 / c.rate - 1);
}

INSTANTIATE_TEST_SUITE_P(Ftdi, FtdiTick, ::testing::ValuesIn(TICK_CASES),
                         [](const ::testing::TestParamInfo<TickCase>& info) {
                           return std::string(info.param.name);
                         });

// A break at any moment: the power line is low on the pins within 20 ms of
// pin time after the signal, at the default rate and at the lowest. In
// instant mode, so the model's time at the signal is exact.
TEST_F(Ftdi, BreakPutsThePowerLowWithin20msOfPinTime) {
  if (const std::string why = missing_test_hooks(); !why.empty()) GTEST_SKIP() << why;
  for (const unsigned rate : {FTDI_DEFAULT_RATE, FTDI_MIN_RATE}) {
    for (const unsigned call : {900u, 7919u, 41011u}) {
      SCOPED_TRACE(::testing::Message() << "rate " << rate << ", signal at call " << call);
      const std::string pins = file("pins.log");
      std::remove(pins.c_str());
      const ToolResult r =
          run("ftdi:,rate=" + std::to_string(rate), {"/1", "-r", file("out.hex")}, "\r",
              {"FTDI_STANDIN_MODE=instant", "FTDI_STANDIN_PINLOG=" + pins,
               "FERNWICK_TEST_SIGNAL=SIGINT@" + std::to_string(call)});
      EXPECT_EQ(r.out, BANNER + PROMPT + "\nReading PIC memory... " + BREAK + RELEASE);
      const PinLog log = read_pin_log(pins);
      uint64_t signal = 0;
      for (const PinNote& n : log.notes)
        if (n.text == "signal 2") signal = n.ns;
      ASSERT_GT(signal, 0u) << "no signal in the pin log";
      uint64_t low = 0;
      bool powered = false;
      for (const PinChange& change : log.changes) {
        if (change.ns <= signal) {
          powered = change.lines & LINE_POWER;
        } else if (!(change.lines & LINE_POWER) && powered && low == 0) {
          low = change.ns;
        }
      }
      ASSERT_TRUE(powered) << "the chip was not powered at the signal";
      ASSERT_GT(low, 0u) << "the power line never went low";
      EXPECT_LE(low - signal, 20000000u);
      ASSERT_FALSE(log.changes.empty());
      EXPECT_EQ(log.changes.back().lines, 0x00);
    }
  }
}

}  // namespace
}  // namespace fernwick::testing

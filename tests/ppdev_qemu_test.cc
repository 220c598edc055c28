// The ppdev backend through the kernel's own parport, parport_pc and ppdev
// drivers: Debian's kernel boots in QEMU (software emulation), and the tool
// runs in the guest on /dev/parport0. QEMU's ISA parallel port, in its
// hardware mode, turns each register access of the guest's driver into a
// ppdev ioctl on the host, where the ppdev stand-in takes it and the
// simulated chip sits in its socket (tests/qemu_guest.sh). So the chip on the
// host answers what the real drivers put on the port.
//
// QEMU passes a register write on only when the value changes, so the host's
// log shows each new value of the data and control registers, in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/qemu_kernel.h"
#include "support/run_tool.h"
#include "support/socket_runs.h"
#include "support/texts.h"

namespace fernwick::testing {
namespace {

const std::string BLINK = std::string(FERNWICK_SOURCE_DIR) + "/examples/blink.hex";

struct Guest {
  std::string dir;
  std::string file(const std::string& name) const { return read_file(dir + "/guest/" + name); }
  std::vector<std::string> log() const { return lines_of(read_file(dir + "/ppdev.log")); }
};

class PpdevQemu : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "runs in the plain build (the guest would run the sanitizer build slowly)";
#endif
    const std::string why = missing_qemu_guest({"parport", "parport_pc", "ppdev"}, kernel_);
    if (!why.empty()) GTEST_SKIP() << why;
  }

  // Boots the guest with FERNWICK_LPT1=`port` (empty: unset) and the socket
  // wired as `pins` (empty: the default map).
  Guest boot(const std::string& port, const std::string& pins) {
    Guest guest{dir_.path()};
    std::string out;
    const int status =
        shell("PPDEV_STANDIN_PINS='" + pins + "' bash " + FERNWICK_SOURCE_DIR +
                  "/tests/qemu_guest.sh " + dir_.path() + " " + kernel_ + " " + FERNWICK_BIN + " " +
                  FERNWICK_PPDEV_STANDIN + " " + BLINK + " '" + port + "' 2>&1",
              &out);
    EXPECT_EQ(status, 0) << out;
    return guest;
  }

  // The jobs in the guest against the same jobs on the simulator: console
  // bytes, statuses, the read-back file, the chip on the host; and the second
  // run, while the read job holds the port, refused.
  void expect_jobs_as_on_the_simulator(const Guest& guest, const std::string& port_text) {
    TempDir reference;
    const SimulatorRuns ref = simulator_runs(BLINK, reference.path());
    EXPECT_EQ(guest.file("write.status"), "0\n") << guest.file("write.err");
    EXPECT_EQ(guest.file("write.out"), ref.write_out);
    EXPECT_EQ(guest.file("read.status"), "0\n") << guest.file("read.err");
    EXPECT_EQ(guest.file("read.out"), ref.read_out);
    EXPECT_EQ(guest.file("read.hex"), ref.read_file);
    EXPECT_TRUE(socket_holds(BLINK, guest.dir + "/socket.txt", guest.dir))
        << "the chip on the host does not hold blink.hex";
    EXPECT_EQ(guest.file("second.out"), BANNER + BEL + "Error: Cannot open LPT1 (" + port_text +
                                            "): in use by another run!\n");
    EXPECT_EQ(guest.file("second.status"), "2\n");
    EXPECT_EQ(guest.file("second.err"), "");
  }

  // The kernel's claim as the port sees it: parport_pc restores the new
  // claimant's initial control state, 0x0C with the interrupt bit (0x10) for
  // ppdev on a port with an IRQ. Returns the index in `log` of each.
  static std::vector<size_t> claims(const std::vector<std::string>& log) {
    std::vector<size_t> at;
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i] == "PPWCONTROL 0x1C") at.push_back(i);
    }
    return at;
  }

  TempDir dir_;
  std::string kernel_;
};

TEST_F(PpdevQemu, DefaultWiringThroughTheRealDriversWritesOnlyTheDataRegister) {
  const Guest guest = boot("", "");
  if (HasFailure()) return;
  EXPECT_NE(guest.file("drivers").find("parport0: PC-style at 0x378, irq 7"), std::string::npos)
      << guest.file("drivers");
  expect_jobs_as_on_the_simulator(guest, "/dev/parport0");

  // The first claim sets control 0x1C; the second restores the same value,
  // which QEMU does not pass on. From the first claim on the control
  // register stays as the claim left it: pins 1, 14 and 16 high, 17 low.
  const std::vector<std::string> log = guest.log();
  const std::vector<size_t> claimed = claims(log);
  ASSERT_EQ(claimed.size(), 1u);
  size_t data_writes = 0;
  for (size_t i = claimed[0] + 1; i < log.size(); ++i) {
    if (log[i].rfind("PPWDATA ", 0) == 0) ++data_writes;
    EXPECT_NE(log[i].rfind("PPWCONTROL ", 0), 0u) << "line " << i + 1 << ": " << log[i];
  }
  EXPECT_GT(data_writes, 100000u);
}

TEST_F(PpdevQemu, ControlPinsThroughTheRealDriversAndTheClaimMoment) {
  // Reset on pin 14 and power on pin 16 through an inverting driver: the
  // claim's 0x0C puts both pins high, reset on and power off. Clock on an
  // inverted data pin, the input on Busy.
  const std::string map = "data=7,clock=~3,read=4,reset=14,power=~16,input=11";
  const Guest guest = boot("/dev/parport0," + map, map);
  if (HasFailure()) return;
  EXPECT_NE(guest.file("drivers").find("parport0: PC-style at 0x378, irq 7"), std::string::npos)
      << guest.file("drivers");
  expect_jobs_as_on_the_simulator(guest, "/dev/parport0," + map);

  // Two claims, the write job's and the read job's (the refused run never
  // reached the kernel).
  const std::vector<std::string> log = guest.log();
  const std::vector<size_t> claimed = claims(log);
  ASSERT_EQ(claimed.size(), 2u);
  // What reaches the control register from each claim to the next (QEMU
  // passes on the changes only). At once after the claim, before any data
  // write: every line off (pins 1, 14 and 17 low, pin 16 high). Then the
  // insertion pattern (reset on, pin 14 high), powered in reset (pin 16
  // low), program mode (reset off); at the end every line off again. Each
  // value keeps the data lines forward and the interrupt bit, which
  // PPWCONTROL cannot clear: the tool writes it clear, the kernel keeps it.
  for (size_t c = 0; c < claimed.size(); ++c) {
    const size_t end = c + 1 < claimed.size() ? claimed[c + 1] : log.size();
    ASSERT_LT(claimed[c] + 1, end);
    EXPECT_EQ(log[claimed[c] + 1], "PPWCONTROL 0x1F") << "line " << claimed[c] + 2;
    std::vector<std::string> controls;
    for (size_t i = claimed[c] + 1; i < end; ++i) {
      if (log[i].rfind("PPWCONTROL ", 0) == 0) controls.push_back(log[i].substr(11));
    }
    ASSERT_GE(controls.size(), 5u) << "claim " << c + 1;
    EXPECT_EQ(std::vector<std::string>(controls.begin(), controls.begin() + 4),
              (std::vector<std::string>{"0x1F", "0x1D", "0x19", "0x1B"}))
        << "claim " << c + 1;
    EXPECT_EQ(controls.back(), "0x1F") << "claim " << c + 1;
    for (const std::string& value : controls) {
      EXPECT_EQ(std::strtoul(value.c_str(), nullptr, 16) & 0xF0, 0x10u) << value;
    }
  }
}

}  // namespace
}  // namespace fernwick::testing

// The libftdi stand-in itself, driven through libftdi's own calls as a
// program would: what it models of the chip must hold whatever backend uses
// it. The cases run in a child of this test binary with the stand-in
// preloaded.
#if FERNWICK_HAVE_LIBFTDI
#include <dlfcn.h>
#include <ftdi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/run_tool.h"

namespace fernwick::testing {
namespace {

constexpr const char* CHILD_VARIABLE = "FTDI_STANDIN_TEST_CHILD";

// Runs the current test again in a child with the stand-in loaded; true in
// that child.
bool in_child_with_standin() {
  if (getenv(CHILD_VARIABLE)) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(length, 0);
  self[length > 0 ? length : 0] = '\0';
  ToolOptions options;
  options.env = {std::string(CHILD_VARIABLE) + "=1",
                 "FTDI_STANDIN_IDLE=1",
                 "FTDI_STANDIN_LOG=",
                 "FTDI_STANDIN_CHIP=",
                 "FTDI_STANDIN_FAIL=",
                 "FTDI_STANDIN_DEVICES=6001:T1"};
  options.preload = FERNWICK_FTDI_STANDIN;
  const ToolResult r = run_program(self, {"--gtest_filter=" + name, "--gtest_color=no"}, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[       OK ] " + name), std::string::npos) << r.out << r.err;
  return false;
}

// An FT232R in synchronous bit-bang mode, the programmer's idle wiring on
// its pins: data on bit 3, read on bit 0, the input on bit 1.
class FtdiStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(FERNWICK_FTDI_STANDIN).empty()) GTEST_SKIP() << "built without libftdi1";
    if (!in_child_with_standin()) {
      child_ = false;
      return;
    }
    ftdi_ = ftdi_new();
    ASSERT_EQ(ftdi_usb_open_string(ftdi_, "s:0x0403:0x6001:T1"), 0);
    ASSERT_EQ(ftdi_set_bitmode(ftdi_, 0xE9, BITMODE_SYNCBB), 0);
    ASSERT_EQ(ftdi_set_baudrate(ftdi_, 100000), 0);
    ASSERT_EQ(ftdi_set_latency_timer(ftdi_, 1), 0);
    clocked_ = reinterpret_cast<long long (*)()>(dlsym(RTLD_DEFAULT, "ftdi_standin_clocked"));
    ASSERT_TRUE(clocked_);
  }
  void TearDown() override {
    if (ftdi_) ftdi_free(ftdi_);
  }
  // Writes `bytes` and reads as many samples back, both queued at once.
  std::vector<uint8_t> exchange(std::vector<uint8_t> bytes) {
    std::vector<uint8_t> in(bytes.size());
    auto* w = ftdi_write_data_submit(ftdi_, bytes.data(), static_cast<int>(bytes.size()));
    auto* r = ftdi_read_data_submit(ftdi_, in.data(), static_cast<int>(in.size()));
    EXPECT_TRUE(w && r);
    EXPECT_EQ(ftdi_transfer_data_done(w), static_cast<int>(bytes.size()));
    EXPECT_EQ(ftdi_transfer_data_done(r), static_cast<int>(in.size()));
    return in;
  }

  bool child_ = true;
  ftdi_context* ftdi_ = nullptr;
  long long (*clocked_)() = nullptr;
};

constexpr uint8_t DATA = 0x08, READ = 0x01, INPUT = 0x02;

TEST_F(FtdiStandin, EachSampleIsTakenJustBeforeItsByteIsApplied) {
  if (!child_) return;
  // The input follows the data line (or the pull-up while read is set).
  const std::vector<uint8_t> in = exchange({0x00, DATA, 0x00, 0x00, READ, 0x00, DATA});
  std::vector<int> levels;
  for (uint8_t sample : in) levels.push_back((sample & INPUT) != 0);
  // Sample k shows the pins after byte k - 1; the first, the pins before.
  EXPECT_EQ(levels, (std::vector<int>{0, 0, 1, 0, 0, 1, 0}));
  // Output pins read back as driven.
  EXPECT_EQ(in[2] & DATA, DATA);
}

TEST_F(FtdiStandin, ChipStopsClockingWhileItsReceiveBufferIsFull) {
  if (!child_) return;
  std::vector<uint8_t> out(1000, 0x00);
  auto* w = ftdi_write_data_submit(ftdi_, out.data(), static_cast<int>(out.size()));
  ASSERT_TRUE(w);
  // 1000 bytes take 10 ms at 100 kHz; with no read pending, nothing drains
  // the 256-byte receive buffer.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(clocked_(), 256);
  std::vector<uint8_t> in(out.size());
  auto* r = ftdi_read_data_submit(ftdi_, in.data(), static_cast<int>(in.size()));
  ASSERT_TRUE(r);
  EXPECT_EQ(ftdi_transfer_data_done(w), 1000);
  EXPECT_EQ(ftdi_transfer_data_done(r), 1000);
  EXPECT_EQ(clocked_(), 1000);
}

TEST_F(FtdiStandin, RefusesDataOutsideBitBangAndASecondOpen) {
  if (!child_) return;
  ftdi_context* other = ftdi_new();
  EXPECT_EQ(ftdi_usb_open_string(other, "s:0x0403:0x6001:T1"), -5);
  ftdi_free(other);
  ASSERT_EQ(ftdi_set_bitmode(ftdi_, 0x00, BITMODE_RESET), 0);
  uint8_t byte = 0;
  EXPECT_EQ(ftdi_write_data_submit(ftdi_, &byte, 1), nullptr);
}

}  // namespace
}  // namespace fernwick::testing
#endif  // FERNWICK_HAVE_LIBFTDI

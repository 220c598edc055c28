// The USB stand-in for the FTDI chip, driven through the real libftdi1 as a
// program would: what it models of the chip must hold whatever backend uses
// it. Each case runs in a child of this test binary with the stand-in
// preloaded (libftdi1's calls into libusb then reach the model).
#if FERNWICK_HAVE_LIBFTDI
#include <dlfcn.h>
#include <ftdi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/run_tool.h"

namespace fernwick::testing {
namespace {

constexpr const char* CHILD_VARIABLE = "FTDI_USB_STANDIN_TEST_CHILD";

// Runs the current test again in a child with the stand-in loaded and `env`
// set, and gives what it printed and its status.
std::string current_test();

ToolResult run_child(std::vector<std::string> env) {
  const std::string name = current_test();
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(length, 0);
  self[length > 0 ? length : 0] = '\0';
  ToolOptions options;
  options.env = {std::string(CHILD_VARIABLE) + "=1",
                 "FTDI_STANDIN_IDLE=1",
                 "FTDI_STANDIN_LOG=",
                 "FTDI_STANDIN_PINLOG=",
                 "FTDI_STANDIN_CHIP=",
                 "FTDI_STANDIN_FAIL=",
                 "FTDI_STANDIN_UNPLUG_AFTER=",
                 "FTDI_STANDIN_HANG_AFTER=",
                 "FTDI_STANDIN_MODE=instant",
                 "FTDI_STANDIN_UNCONFIGURED=",
                 "FTDI_STANDIN_DEVICES=6001:T1,6014:T2,6010:T3,6011:T4,6015:T5:FT230X Basic UART"};
  options.env.insert(options.env.end(), env.begin(), env.end());
  options.preload = FERNWICK_FTDI_STANDIN;
  return run_program(self, {"--gtest_filter=" + name, "--gtest_color=no"}, options);
}

std::string current_test() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Runs the current test again in a child (above); true in that child. The
// child's case must pass.
bool in_child_with_standin(std::vector<std::string> env = {}) {
  if (getenv(CHILD_VARIABLE)) return true;
  const ToolResult r = run_child(std::move(env));
  const std::string name = current_test();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[       OK ] " + name), std::string::npos) << r.out << r.err;
  return false;
}

template <typename F>
F hook(const char* name) {
  auto f = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  EXPECT_TRUE(f) << name;
  return f;
}

// A chip opened through libftdi in synchronous bit-bang mode, the
// programmer's idle wiring on its pins: data on bit 3, read on bit 0, the
// input on bit 1 (it follows data, or reads high while read is set).
class FtdiUsbStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(FERNWICK_FTDI_STANDIN).empty()) GTEST_SKIP() << "built without libftdi1";
  }
  void TearDown() override {
    if (ftdi_) ftdi_free(ftdi_);
  }
  // Opens `device`; `rate` for ftdi_set_baudrate in bit-bang mode.
  void open(const char* device = "s:0x0403:0x6001:T1", int rate = 2000, int latency = 1) {
    ftdi_ = ftdi_new();
    ASSERT_TRUE(ftdi_);
    ASSERT_EQ(ftdi_usb_open_string(ftdi_, device), 0) << ftdi_get_error_string(ftdi_);
    ASSERT_EQ(ftdi_set_bitmode(ftdi_, 0xE9, BITMODE_SYNCBB), 0);
    ASSERT_EQ(ftdi_set_baudrate(ftdi_, rate), 0) << ftdi_get_error_string(ftdi_);
    ASSERT_EQ(ftdi_set_latency_timer(ftdi_, static_cast<unsigned char>(latency)), 0);
    ASSERT_EQ(ftdi_tcioflush(ftdi_), 0);
  }
  // Writes `bytes` and reads as many samples back, one read at a time.
  std::vector<uint8_t> exchange(std::vector<uint8_t> bytes) {
    std::vector<uint8_t> in(bytes.size());
    auto* w = ftdi_write_data_submit(ftdi_, bytes.data(), static_cast<int>(bytes.size()));
    auto* r = ftdi_read_data_submit(ftdi_, in.data(), static_cast<int>(in.size()));
    EXPECT_TRUE(w && r);
    if (!w || !r) return {};
    EXPECT_EQ(ftdi_transfer_data_done(w), static_cast<int>(bytes.size()));
    EXPECT_EQ(ftdi_transfer_data_done(r), static_cast<int>(in.size()));
    return in;
  }

  ftdi_context* ftdi_ = nullptr;
};

constexpr uint8_t DATA = 0x08, READ = 0x01, INPUT = 0x02;

TEST_F(FtdiUsbStandin, ChipTypeAndPacketSizeFollowTheDescriptors) {
  if (!in_child_with_standin()) return;
  const struct {
    const char* device;
    ftdi_chip_type type;
    unsigned packet;
    const char* product;
  } cases[] = {
      {"s:0x0403:0x6001:T1", TYPE_R, 64, "FT232R USB UART"},
      {"s:0x0403:0x6014:T2", TYPE_232H, 512, "Single RS232-HS"},
      {"s:0x0403:0x6010:T3", TYPE_2232H, 512, "Dual RS232-HS"},
      {"s:0x0403:0x6011:T4", TYPE_4232H, 512, "Quad RS232-HS"},
      // An FT230X shares its product ID and bcdDevice with the FT231X.
      {"s:0x0403:0x6015:T5", TYPE_230X, 64, "FT230X Basic UART"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    ftdi_context* ftdi = ftdi_new();
    ASSERT_EQ(ftdi_usb_open_string(ftdi, c.device), 0) << ftdi_get_error_string(ftdi);
    EXPECT_EQ(ftdi->type, c.type);
    EXPECT_EQ(ftdi->max_packet_size, c.packet);
    ftdi_free(ftdi);
    // The product string is what tells an FT230X from an FT231X.
    ftdi = ftdi_new();
    ftdi_device_list* list = nullptr;
    ASSERT_EQ(ftdi_usb_find_all(ftdi, &list, 0x0403, std::stoi(c.device + 9, nullptr, 16)), 1);
    char product[64] = "";
    EXPECT_EQ(
        ftdi_usb_get_strings(ftdi, list->dev, nullptr, 0, product, sizeof product, nullptr, 0), 0);
    EXPECT_STREQ(product, c.product);
    ftdi_list_free(&list);
    ftdi_free(ftdi);
  }
}

TEST_F(FtdiUsbStandin, AnFt230XHasOnlyFourBitBangPins) {
  if (!in_child_with_standin({"FTDI_STANDIN_DEVICES=6015:X0:FT230X Basic UART,6015:X1"})) return;
  const struct {
    const char* device;
    uint8_t high_pins;  // bits 4-7 as read back after 0xFF
  } cases[] = {{"s:0x0403:0x6015:X0", 0x00}, {"s:0x0403:0x6015:X1", 0xF0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    ftdi_ = ftdi_new();
    ASSERT_EQ(ftdi_usb_open_string(ftdi_, c.device), 0);
    ASSERT_EQ(ftdi_set_bitmode(ftdi_, 0xFF, BITMODE_SYNCBB), 0);
    ASSERT_EQ(ftdi_set_baudrate(ftdi_, 2000), 0);
    const std::vector<uint8_t> in = exchange({0xFF, 0xFF});
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[1] & 0xF0, c.high_pins);
    EXPECT_EQ(in[1] & 0x0F, 0x0F);
    ftdi_free(ftdi_);
    ftdi_ = nullptr;
  }
}

// The time between pattern changes in the pin log, each byte toggling data.
std::vector<double> periods_ns(const std::string& pinlog) {
  std::vector<double> out;
  unsigned long long last = 0;
  for (const std::string& line : lines_of(read_file(pinlog))) {
    if (line.empty() || line[0] == '#') continue;
    const unsigned long long t = std::strtoull(line.c_str(), nullptr, 10);
    if (last) out.push_back(static_cast<double>(t - last));
    last = t;
  }
  return out;
}

TEST_F(FtdiUsbStandin, TickIsTheDecodedDivisorTimesTheChipsRatio) {
  TempDir dir;
  if (!in_child_with_standin({"FTDI_STANDIN_PINLOG=" + dir.file("pins")})) return;
  const std::string pinlog = getenv("FTDI_STANDIN_PINLOG");
  const struct {
    const char* device;
    int rate;          // given to ftdi_set_baudrate; libftdi programs 4 x
    double period_ns;  // of the tick the chip decodes from the divisor
  } cases[] = {
      // 3 MHz / 8000 baud = 375; 16 ticks a baud: 48 MHz / 375.
      {"s:0x0403:0x6001:T1", 2000, 1e9 * 375 / 48e6},
      // 3 MHz / 28000 = 107.14, set as 107 1/8: 48 MHz / 107.125.
      {"s:0x0403:0x6001:T1", 7000, 1e9 * 107.125 / 48e6},
      // H chips: 12 MHz / 100000 = 120; 5 ticks a baud: 60 MHz / 120.
      {"s:0x0403:0x6014:T2", 25000, 1e9 * 120 / 60e6},
      // Below about 730 baud the 3 MHz reference: 3 MHz / 600 = 5000.
      {"s:0x0403:0x6010:T3", 150, 1e9 * 5000 / 48e6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.device << " rate " << c.rate);
    open(c.device, c.rate);
    if (HasFatalFailure()) return;
    std::vector<uint8_t> out;
    for (int i = 0; i < 200; ++i) out.push_back(i % 2 ? DATA : 0);
    exchange(out);
    ftdi_free(ftdi_);
    ftdi_ = nullptr;
    const std::vector<double> periods = periods_ns(pinlog);
    ASSERT_GT(periods.size(), 150u);
    // Every byte one tick after the one before, to the nanosecond (ticks
    // are counted in whole ns with the rest carried).
    double sum = 0;
    for (size_t i = periods.size() - 150; i < periods.size(); ++i) {
      EXPECT_NEAR(periods[i], c.period_ns, 1.0) << i;
      sum += periods[i];
    }
    EXPECT_NEAR(sum / 150, c.period_ns, 0.01);
  }
}

TEST_F(FtdiUsbStandin, EachSampleIsTakenJustBeforeItsByteIsApplied) {
  if (!in_child_with_standin()) return;
  open();
  const std::vector<uint8_t> in = exchange({0x00, DATA, 0x00, 0x00, READ, 0x00, DATA});
  ASSERT_EQ(in.size(), 7u);
  std::vector<int> levels;
  for (uint8_t sample : in) levels.push_back((sample & INPUT) != 0);
  // Sample k shows the pins after byte k - 1; the first, the pins before.
  EXPECT_EQ(levels, (std::vector<int>{0, 0, 1, 0, 0, 1, 0}));
  EXPECT_EQ(in[2] & DATA, DATA);  // output pins read back as driven
}

TEST_F(FtdiUsbStandin, ChipStopsClockingWhileItsReceiveBufferIsFull) {
  // In real time: the chip runs while this process sleeps.
  if (!in_child_with_standin({"FTDI_STANDIN_MODE=realtime"})) return;
  open("s:0x0403:0x6001:T1", 25000);  // 1.6 MHz ticks: 1000 bytes well under 30 ms
  auto clocked = hook<long long (*)()>("ftdi_standin_clocked");
  ASSERT_TRUE(clocked);
  std::vector<uint8_t> out(1000, 0x00);
  auto* w = ftdi_write_data_submit(ftdi_, out.data(), static_cast<int>(out.size()));
  ASSERT_TRUE(w);
  // No read is pending: nothing drains the 256-byte receive buffer.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(clocked(), 256);
  std::vector<uint8_t> in(out.size());
  auto* r = ftdi_read_data_submit(ftdi_, in.data(), static_cast<int>(in.size()));
  ASSERT_TRUE(r);
  EXPECT_EQ(ftdi_transfer_data_done(w), 1000);
  EXPECT_EQ(ftdi_transfer_data_done(r), 1000);
  EXPECT_EQ(clocked(), 1000);
}

TEST_F(FtdiUsbStandin, ShortPacketWaitsForTheLatencyTimer) {
  if (!in_child_with_standin()) return;
  const struct {
    int latency_ms;
    double at_least_ms, below_ms;  // from the submit to the last sample, model time
  } cases[] = {{1, 1, 4}, {16, 16, 19}};
  auto now = hook<unsigned long long (*)()>("ftdi_standin_now_ns");
  ASSERT_TRUE(now);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latency_ms);
    open("s:0x0403:0x6001:T1", 25000, c.latency_ms);
    if (HasFatalFailure()) return;
    // 100 samples: a full packet of 62 at once, the other 38 short, once
    // the timer has run out after it.
    const unsigned long long start = now();
    EXPECT_EQ(exchange(std::vector<uint8_t>(100, 0)).size(), 100u);
    const double ms = static_cast<double>(now() - start) / 1e6;
    EXPECT_GE(ms, c.at_least_ms);
    EXPECT_LT(ms, c.below_ms);
    // With nothing waiting a read gets a status-only packet: no data.
    unsigned char buf[16];
    EXPECT_EQ(ftdi_read_data(ftdi_, buf, sizeof buf), 0);
    ftdi_free(ftdi_);
    ftdi_ = nullptr;
  }
}

// Pseudo-random patterns on the data pin; the input follows it one byte late.
std::vector<uint8_t> patterns(size_t n) {
  std::vector<uint8_t> out(n);
  uint32_t x = 12345;
  for (uint8_t& b : out) {
    x = x * 1103515245 + 12345;
    b = (x >> 16) & 1 ? DATA : 0;
  }
  return out;
}

// Checks that every sample after the first shows the data of the byte before.
size_t wrong_samples(const std::vector<uint8_t>& out, const std::vector<uint8_t>& in) {
  size_t wrong = 0;
  for (size_t i = 1; i < out.size(); ++i)
    wrong += ((in[i] & INPUT) != 0) != ((out[i - 1] & DATA) != 0);
  return wrong;
}

TEST_F(FtdiUsbStandin, OneReadInFlightGetsEverySample) {
  if (!in_child_with_standin()) return;
  const struct {
    const char* device;
    int rate;
  } cases[] = {{"s:0x0403:0x6001:T1", 7812}, {"s:0x0403:0x6014:T2", 100000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    open(c.device, c.rate);
    if (HasFatalFailure()) return;
    constexpr size_t CHUNK = 4096, CHUNKS = 8;
    const std::vector<uint8_t> out = patterns(CHUNK * CHUNKS);
    std::vector<uint8_t> in(out.size());
    // Every write queued at once, the reads one after the other.
    std::vector<ftdi_transfer_control*> writes;
    for (size_t k = 0; k < CHUNKS; ++k) {
      writes.push_back(ftdi_write_data_submit(ftdi_, const_cast<uint8_t*>(&out[k * CHUNK]), CHUNK));
      ASSERT_TRUE(writes.back());
    }
    for (size_t k = 0; k < CHUNKS; ++k) {
      auto* r = ftdi_read_data_submit(ftdi_, &in[k * CHUNK], CHUNK);
      ASSERT_TRUE(r);
      EXPECT_EQ(ftdi_transfer_data_done(r), static_cast<int>(CHUNK));
    }
    for (auto* w : writes) EXPECT_EQ(ftdi_transfer_data_done(w), static_cast<int>(CHUNK));
    EXPECT_EQ(wrong_samples(out, in), 0u);
    ftdi_free(ftdi_);
    ftdi_ = nullptr;
  }
}

// libftdi1 reads into its context's one buffer and keeps what is beyond a
// read's size for the next submit; a read that has not got enough resubmits
// behind the later ones. With several reads in flight the samples land in
// the wrong reads. Shown here as what the library does on this model.
TEST_F(FtdiUsbStandin, SeveralLibftdiReadsInFlightMixUpTheSamples) {
  if (!getenv(CHILD_VARIABLE)) {
    // On this model libftdi 1.5 crashes (its status-stripping memmove runs
    // past its buffer); a child that lives finds samples in the wrong reads.
    const ToolResult r = run_child({});
    const bool crashed = r.status > 128;
    const bool mixed = r.out.find("[       OK ] " + current_test()) != std::string::npos;
    EXPECT_TRUE(crashed || mixed) << r.status << "\n" << r.out << r.err;
    return;
  }
  open("s:0x0403:0x6001:T1", 7812);
  constexpr size_t CHUNK = 1000, CHUNKS = 4;
  const std::vector<uint8_t> out = patterns(CHUNK * CHUNKS);
  std::vector<uint8_t> in(out.size(), 0xFF);
  std::vector<ftdi_transfer_control*> writes, reads;
  for (size_t k = 0; k < CHUNKS; ++k) {
    writes.push_back(ftdi_write_data_submit(ftdi_, const_cast<uint8_t*>(&out[k * CHUNK]), CHUNK));
    reads.push_back(ftdi_read_data_submit(ftdi_, &in[k * CHUNK], CHUNK));
    ASSERT_TRUE(writes.back() && reads.back());
  }
  // More patterns after them, so that every read can end even when others
  // took its samples.
  std::vector<uint8_t> more(8 * CHUNK, 0);
  auto* extra = ftdi_write_data_submit(ftdi_, more.data(), static_cast<int>(more.size()));
  ASSERT_TRUE(extra);
  std::vector<int> got;
  for (size_t k = 0; k < CHUNKS; ++k) {
    EXPECT_EQ(ftdi_transfer_data_done(writes[k]), static_cast<int>(CHUNK));
    got.push_back(ftdi_transfer_data_done(reads[k]));
  }
  EXPECT_GT(wrong_samples(out, in), 0u);
}

TEST_F(FtdiUsbStandin, InjectedFailuresReachTheCaller) {
  const struct {
    const char* name;
    std::vector<std::string> env;
  } cases[] = {
      {"open refused", {"FTDI_STANDIN_FAIL=libusb_open:1"}},
      {"claim refused", {"FTDI_STANDIN_FAIL=libusb_claim_interface:1"}},
      {"submit fails", {"FTDI_STANDIN_FAIL=libusb_submit_transfer:2"}},
      {"transfer ends in error", {"FTDI_STANDIN_FAIL=transfer:1"}},
      {"unplugged", {"FTDI_STANDIN_UNPLUG_AFTER=100"}},
      {"hung", {"FTDI_STANDIN_HANG_AFTER=100"}},
  };
  const char* which = getenv("FTDI_USB_STANDIN_CASE");
  if (!getenv(CHILD_VARIABLE)) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<std::string> env = c.env;
      env.push_back(std::string("FTDI_USB_STANDIN_CASE=") + c.name);
      in_child_with_standin(env);
    }
    return;
  }
  ASSERT_TRUE(which);
  const std::string name = which;
  ftdi_ = ftdi_new();
  const int opened = ftdi_usb_open_string(ftdi_, "s:0x0403:0x6001:T1");
  if (name == "open refused") {
    EXPECT_EQ(opened, -4);
    EXPECT_STREQ(ftdi_get_error_string(ftdi_), "usb_open() failed");
    return;
  }
  if (name == "claim refused") {
    EXPECT_EQ(opened, -5);
    EXPECT_STREQ(ftdi_get_error_string(ftdi_),
                 "unable to claim usb device. Make sure the default FTDI driver is not in use");
    return;
  }
  ASSERT_EQ(opened, 0);
  ASSERT_EQ(ftdi_set_bitmode(ftdi_, 0xE9, BITMODE_SYNCBB), 0);
  ASSERT_EQ(ftdi_set_baudrate(ftdi_, 2000), 0);
  std::vector<uint8_t> out(64, 0), in(64);
  if (name == "submit fails") {
    auto* first = ftdi_write_data_submit(ftdi_, out.data(), 64);  // call 1
    ASSERT_TRUE(first);
    EXPECT_FALSE(ftdi_write_data_submit(ftdi_, out.data(), 64));
    EXPECT_EQ(ftdi_transfer_data_done(first), 64);
    return;
  }
  if (name == "transfer ends in error") {
    auto* w = ftdi_write_data_submit(ftdi_, out.data(), 64);
    ASSERT_TRUE(w);
    EXPECT_EQ(ftdi_transfer_data_done(w), -1);
    return;
  }
  // The chip goes away or stops after 100 bytes, long before it has taken
  // these (it takes 128 and the 256 the receive buffer holds, with no read).
  std::vector<uint8_t> big(1000, 0), back(200);
  EXPECT_LT(ftdi_write_data(ftdi_, big.data(), 1000), 0);
  auto clocked = hook<long long (*)()>("ftdi_standin_clocked");
  EXPECT_EQ(clocked(), 100);
  if (name == "unplugged") {
    EXPECT_FALSE(ftdi_write_data_submit(ftdi_, out.data(), 64));
    EXPECT_LT(ftdi_set_latency_timer(ftdi_, 1), 0);
  } else {
    // A hung chip goes on sending IN packets: a read gets the samples of
    // the 100 bytes it clocked, and no error; a request times out.
    EXPECT_EQ(ftdi_read_data(ftdi_, back.data(), 200), 100);
    EXPECT_LT(ftdi_set_latency_timer(ftdi_, 1), 0);
  }
}

}  // namespace
}  // namespace fernwick::testing
#endif  // FERNWICK_HAVE_LIBFTDI

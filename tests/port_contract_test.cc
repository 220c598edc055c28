// What every port backend promises, as one table of cases run against every
// backend:
//
//   a pattern stands before the next sample or wait
//   a sample gives the input level in the BIOS status form
//   a wait is never early, on the port's own clock
//   a break that lands within a wait ends the wait
//   a failure is noted once: the way out (release, close) that goes on
//     using the port after it keeps the first reason
//   a second open of the same port is refused: "in use by another run"
//   close twice is harmless, and the port can be opened again afterwards
//   the release reaches the pins, and says so
//   no call is entered while another call of the port is on the stack, with
//     a break at a random moment of either job and the way out after it
//   a batching port's clock gives each step at least one tick of the pins'
//     rate, however late after a step the clock is read
//   a port says whether its map has a VPP line; with one, LINE_VPP stands
//     on the pins as any line, and the release drops VPP before VDD
//
// Each backend is opened as the tool opens it (through the factory, with
// FERNWICK_LPT1 set) on a bench that can see its pins: the stand-in for the
// kernel interface or library that the backend calls, or the model behind
// it. The pins are wired as the programmer wires them to a chip that is not
// in program/verify mode: nAck follows LINE_DATA, or the pull-up while
// LINE_READ releases the data line, in a status register that otherwise
// reads 0x80. So a sample shows which pattern stood when it was taken.
//
// Adding a backend (gpio, ftdi, ...):
//   1. A Bench subclass. Its constructor sets up the backend's world: a
//      temporary folder (dir_), FERNWICK_LPT1 and the stand-in's variables
//      (env_, restored when the bench goes). open() opens the port; pins()
//      tells the pattern on the pins now; stood_ns(), where the bench can
//      tell, when that pattern began to stand, on the port's clock;
//      fail_from_now() makes the device of the open port go away (every
//      later call fails), where the bench can.
//   2. A row in BACKENDS with its traits, e.g.
//        {.name = "ftdi", .bench = [] { return std::make_unique<FtdiBench>(); },
//         .preload = FERNWICK_FTDI_STANDIN, .batching = true, .break_ns = 20 * MS}
//      `preload`: a stand-in library to preload; each case then runs in a
//      child of this test binary (itself again, filtered to that one case)
//      that has it loaded after the sanitizer runtime. `batching`: the
//      backend may hold patterns until the next sample or wait. `break_ns`:
//      how much of the port's clock may pass between a break landing in a
//      wait and the wait's end (1 ms; a batching backend up to 20 ms). `tick_ns`: a batching
//      backend's shortest step, 1/rate. `real_clock`: waits take real time; the bound is then not
//      asserted (a loaded machine may be late), only that the break ends
//      the wait. `quick`: a whole job takes little time on the backend, so
//      a break may land anywhere in it (else within its first calls). `not_exclusive`,
//      `cannot_fail`: why a case cannot apply to the backend; the case is then skipped as one that
//      does not apply, with that reason.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "device/read_device.h"
#include "device/write_device.h"
#include "image/memory_image.h"
#include "link/link.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "ports/factory.h"
#include "ports/sim/chip.h"
#include "ports/sim/sim_port.h"
#include "ports/trace/trace_port.h"
#include "support/fake_port.h"
#include "support/run_tool.h"

namespace fernwick::testing {
namespace {

constexpr uint64_t MS = 1000000;
// Set in the child that runs the cases of a backend with a preloaded stand-in.
constexpr const char* CHILD_VARIABLE = "FERNWICK_CONTRACT_CHILD";

// Environment variables set for a bench's lifetime.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) {
        setenv(it->name.c_str(), it->value.c_str(), 1);
      } else {
        unsetenv(it->name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    unsetenv(name.c_str());
  }

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  void save(const std::string& name) {
    const char* old = getenv(name.c_str());
    saved_.push_back({name, old != nullptr, old ? old : ""});
  }
  std::vector<Saved> saved_;
};

// A backend's port and the world around it.
class Bench {
 public:
  virtual ~Bench() = default;
  // Opens the port as the tool does; the same port each time.
  virtual PortChoice open() = 0;
  // The pattern on the pins of `port` now.
  virtual uint8_t pins(Port& port) = 0;
  // When that pattern began to stand, on the port's clock; 0: not known.
  virtual uint64_t stood_ns(Port&) { return 0; }
  // Every later call of `port` fails, as when its device went away; false
  // when the bench cannot do that.
  virtual bool fail_from_now(Port&) { return false; }
  // The time on the pins now, on the clock of stood_ns().
  virtual uint64_t pins_now_ns(Port& port) { return port.now_ns(); }
  // The last patterns the pins showed, oldest first; false when the bench
  // cannot tell.
  virtual bool history(Port&, std::vector<uint8_t>& out) {
    (void)out;
    return false;
  }

 protected:
  // The port as the tool opens it, where the `name` stand-in `library` is
  // loaded in this process; else why not.
  static PortChoice open_through(const char* library, const char* name) {
    if (!dlopen(library, RTLD_NOW | RTLD_NOLOAD)) {
      PortChoice none;
      none.message = std::string("the ") + name + " stand-in is not loaded";
      return none;
    }
    return open_port(0, RunFiles{});
  }

  TempDir dir_;
  ScopedEnv env_;
};

// ppdev through the stand-in for the kernel's ppdev interface. The node is a
// path in the bench's folder, so a run without the stand-in cannot reach a
// real port.
class PpdevBench : public Bench {
 public:
  PpdevBench() : node_(dir_.file("parport0")), log_(dir_.file("ppdev.log")) {
    env_.set("FERNWICK_LPT1", node_);
    env_.unset("FERNWICK_TRACE");
    env_.set("PPDEV_STANDIN_NODE", node_);
    env_.set("PPDEV_STANDIN_LOG", log_);
    env_.set("PPDEV_STANDIN_TIMES", "1");
    env_.set("PPDEV_STANDIN_WIRING", "1");
    env_.set("PPDEV_STANDIN_STATUS", "0x80");
    for (const char* name :
         {"PPDEV_STANDIN_OPEN_ERRNO", "PPDEV_STANDIN_CLAIM_ERRNO", "PPDEV_STANDIN_WDATA_FAIL_AFTER",
          "PPDEV_STANDIN_FAIL_ERRNO", "PPDEV_STANDIN_CONSOLE"}) {
      env_.unset(name);
    }
  }
  PortChoice open() override { return open_through(FERNWICK_PPDEV_STANDIN, "ppdev"); }
  uint8_t pins(Port&) override { return last_write().first; }
  uint64_t stood_ns(Port&) override { return last_write().second; }
  bool fail_from_now(Port&) override {
    env_.set("PPDEV_STANDIN_FAIL_ERRNO", "EIO");
    return true;
  }

 private:
  // The data register as the last PPWDATA that went through left it, and when.
  std::pair<uint8_t, uint64_t> last_write() const {
    std::pair<uint8_t, uint64_t> last{0, 0};
    std::istringstream in(read_file(log_));
    for (std::string line; std::getline(in, line);) {
      unsigned value = 0;
      unsigned long long ns = 0;
      if (std::sscanf(line.c_str(), "PPWDATA 0x%x @%llu", &value, &ns) == 2) {
        last = {static_cast<uint8_t>(value), ns};
      }
    }
    return last;
  }
  std::string node_;
  std::string log_;
};

// A function of a preloaded stand-in, or null.
template <typename F>
F* standin_function(const char* name) {
  return reinterpret_cast<F*>(dlsym(RTLD_DEFAULT, name));
}

// The lines as a stand-in's socket sees them through its wiring, and since
// when (tests/standins/ppdev_standin.c, tests/standins/gpio_standin.c).
uint8_t socket_lines(const char* prefix) {
  auto* lines = standin_function<unsigned()>((std::string(prefix) + "_lines").c_str());
  return lines ? static_cast<uint8_t>(lines()) : 0xFF;
}
uint64_t socket_changed_ns(const char* prefix) {
  auto* changed =
      standin_function<unsigned long long()>((std::string(prefix) + "_changed_ns").c_str());
  return changed ? changed() : 0;
}
bool socket_history(const char* prefix, std::vector<uint8_t>& out) {
  auto* history = standin_function<int(unsigned*, int)>((std::string(prefix) + "_history").c_str());
  if (!history) return false;
  unsigned patterns[64];
  const int n = history(patterns, 64);
  out.assign(patterns, patterns + n);
  return true;
}

// ppdev with a pin map, through the same stand-in wired as the map says:
// clock inverted by the circuit, reset on nAutoFeed and power on nSelectIn
// (both inverted by the port, power by the circuit too), the input on Busy
// (inverted by the port); `vpp`: and VPP's line.
class MappedPpdevBench : public Bench {
 public:
  explicit MappedPpdevBench(const std::string& vpp = "") : node_(dir_.file("parport0")) {
    const std::string map = "data=7,clock=~3,read=4,reset=14,power=~17,input=11" + vpp;
    env_.set("FERNWICK_LPT1", node_ + "," + map);
    env_.unset("FERNWICK_TRACE");
    env_.set("PPDEV_STANDIN_NODE", node_);
    env_.set("PPDEV_STANDIN_PINS", map);
    env_.set("PPDEV_STANDIN_WIRING", "1");
    for (const char* name :
         {"PPDEV_STANDIN_LOG", "PPDEV_STANDIN_OPEN_ERRNO", "PPDEV_STANDIN_CLAIM_ERRNO",
          "PPDEV_STANDIN_WDATA_FAIL_AFTER", "PPDEV_STANDIN_FAIL_ERRNO", "PPDEV_STANDIN_CONSOLE",
          "PPDEV_STANDIN_CHIP", "PPDEV_STANDIN_STATUS"}) {
      env_.unset(name);
    }
  }
  PortChoice open() override { return open_through(FERNWICK_PPDEV_STANDIN, "ppdev"); }
  uint8_t pins(Port&) override { return socket_lines("ppdev_standin"); }
  uint64_t stood_ns(Port&) override { return socket_changed_ns("ppdev_standin"); }
  bool history(Port&, std::vector<uint8_t>& out) override {
    return socket_history("ppdev_standin", out);
  }
  bool fail_from_now(Port&) override {
    env_.set("PPDEV_STANDIN_FAIL_ERRNO", "EIO");
    return true;
  }

 private:
  std::string node_;
};

// gpio through the stand-in for the GPIO character device, its lines wired
// as the map says (`map`: line offsets of gpiochip0, for the stand-in;
// `port`: the same as the tool is given it).
class GpioBench : public Bench {
 public:
  GpioBench(const std::string& port, const std::string& map) {
    env_.set("FERNWICK_LPT1", "gpio:gpiochip0," + port);
    env_.unset("FERNWICK_TRACE");
    env_.set("GPIO_STANDIN_PINS", map);
    for (const char* name : {"GPIO_STANDIN_LOG", "GPIO_STANDIN_CHIP", "GPIO_STANDIN_FAIL",
                             "GPIO_STANDIN_USED", "GPIO_STANDIN_CONSOLE", "GPIO_STANDIN_RELEASE"}) {
      env_.unset(name);
    }
  }
  PortChoice open() override { return open_through(FERNWICK_GPIO_STANDIN, "gpio"); }
  uint8_t pins(Port&) override { return socket_lines("gpio_standin"); }
  uint64_t stood_ns(Port&) override { return socket_changed_ns("gpio_standin"); }
  bool history(Port&, std::vector<uint8_t>& out) override {
    return socket_history("gpio_standin", out);
  }
  bool fail_from_now(Port&) override {
    auto* fail = standin_function<void(int)>("gpio_standin_fail_from_now");
    if (!fail) return false;
    fail(EIO);
    return true;
  }
};

// The simulated programmer; its chip shows the pins.
class SimBench : public Bench {
 public:
  explicit SimBench(const std::string& options = "") {
    env_.set("FERNWICK_LPT1", "sim:" + dir_.file("chip.hex") + options);
    env_.unset("FERNWICK_TRACE");
  }
  PortChoice open() override { return open_port(0, RunFiles{}); }
  uint8_t pins(Port& port) override {
    const Chip* chip = sim_chip(port);
    return chip ? chip->lines() : 0xFF;
  }
};

// The trace wrapped around the shared fake port; `vpp_line`: a port with a
// VPP line.
class TraceBench : public Bench {
 public:
  explicit TraceBench(bool vpp_line = false) : vpp_line_(vpp_line) {}
  PortChoice open() override {
    auto fake = std::make_unique<FakePort>(FakePort::Options{.start_ns = MS, .call_ns = 1000});
    fake->vpp_line = vpp_line_;
    wirings_.push_back(std::make_unique<IdleWiring>());
    fake->wiring = wirings_.back().get();
    fake_ = fake.get();
    PortChoice choice;
    std::string error;
    choice.port = open_trace_port(std::move(fake), dir_.file("trace.vcd"), {}, error);
    if (!choice.port) choice.message = error;
    return choice;
  }
  uint8_t pins(Port&) override { return fake_->lines(); }
  uint64_t stood_ns(Port&) override { return fake_->stood_ns(); }
  bool fail_from_now(Port&) override {
    fake_->fail_from_now();
    return true;
  }
  bool history(Port&, std::vector<uint8_t>& out) override {
    out.clear();
    for (const FakePort::Call& call : fake_->calls()) {
      if (call.failed) continue;
      if (call.step.kind == 'w') out.push_back(static_cast<uint8_t>(call.step.value));
      if (call.step.kind == 'd') out.push_back(0x00);
    }
    return true;
  }

 private:
  bool vpp_line_;
  std::vector<std::unique_ptr<IdleWiring>> wirings_;
  FakePort* fake_ = nullptr;  // the one inside the port opened last
};

// ftdi on the real libftdi1, through the stand-in for the USB chip under
// libusb (tests/standins/ftdi_usb_standin.cc) in real time, with the idle wiring on
// its pins in place of the chip. The stand-in shows its pins to this
// process, on its own clock. `hang`: the chip stops answering in place of
// going away.
class FtdiBench : public Bench {
 public:
  // `pins`: the stand-in's wiring, for a map other than the default.
  explicit FtdiBench(const std::string& options = "", bool hang = false,
                     const std::string& pins = "")
      : hang_(hang) {
    env_.set("FERNWICK_LPT1", "ftdi:" + options);
    env_.unset("FERNWICK_TRACE");
    env_.set("FTDI_STANDIN_CHIP", dir_.file("ftdi.chip"));
    env_.set("FTDI_STANDIN_IDLE", "1");
    if (pins.empty()) {
      env_.unset("FTDI_STANDIN_PINS");
    } else {
      env_.set("FTDI_STANDIN_PINS", pins);
    }
    for (const char* name : {"FTDI_STANDIN_LOG", "FTDI_STANDIN_FAIL", "FTDI_STANDIN_UNPLUG_AFTER",
                             "FTDI_STANDIN_HANG_AFTER", "FTDI_STANDIN_DEVICES", "FTDI_STANDIN_MODE",
                             "FTDI_STANDIN_PINLOG"}) {
      env_.unset(name);
    }
  }
  PortChoice open() override {
    lines_ = standin_function<unsigned()>("ftdi_standin_lines");
    stood_ = standin_function<unsigned long long()>("ftdi_standin_stood_ns");
    now_ = standin_function<unsigned long long()>("ftdi_standin_now_ns");
    unplug_ = standin_function<void()>(hang_ ? "ftdi_standin_hang" : "ftdi_standin_unplug");
    if (!lines_ || !stood_ || !now_ || !unplug_) {
      PortChoice none;
      none.message = "the ftdi stand-in is not loaded";
      return none;
    }
    return open_port(0, RunFiles{});
  }
  uint8_t pins(Port&) override { return static_cast<uint8_t>(lines_()); }
  uint64_t stood_ns(Port&) override { return stood_(); }
  uint64_t pins_now_ns(Port&) override { return now_(); }
  bool fail_from_now(Port&) override {
    unplug_();
    return true;
  }
  bool history(Port&, std::vector<uint8_t>& out) override {
    auto* history = standin_function<int(unsigned*, int)>("ftdi_standin_history");
    if (!history) return false;
    unsigned patterns[64];
    const int n = history(patterns, 64);
    out.assign(patterns, patterns + n);
    return true;
  }

 private:
  bool hang_;
  unsigned (*lines_)() = nullptr;
  unsigned long long (*stood_)() = nullptr;
  unsigned long long (*now_)() = nullptr;
  void (*unplug_)() = nullptr;
};

struct Backend {
  std::string name;
  std::function<std::unique_ptr<Bench>()> bench;
  const char* preload = nullptr;
  bool batching = false;
  uint64_t break_ns = MS;
  uint64_t tick_ns = 0;
  bool real_clock = false;
  bool quick = false;
  bool vpp_line = false;                // the map has a VPP line
  const char* not_exclusive = nullptr;  // why a second open cannot be refused
  const char* cannot_fail = nullptr;    // why the port cannot fail
};

const std::vector<Backend> BACKENDS = {
    {.name = "ppdev",
     .bench = [] { return std::make_unique<PpdevBench>(); },
     .preload = FERNWICK_PPDEV_STANDIN,
     .real_clock = true},
    {.name = "ppdev_mapped",
     .bench = [] { return std::make_unique<MappedPpdevBench>(); },
     .preload = FERNWICK_PPDEV_STANDIN,
     .real_clock = true},
    // VPP on a data pin beside the control pins.
    {.name = "ppdev_vpp",
     .bench = [] { return std::make_unique<MappedPpdevBench>(",vpp=8"); },
     .preload = FERNWICK_PPDEV_STANDIN,
     .real_clock = true,
     .vpp_line = true},
    {.name = "gpio",
     .bench =
         [] {
           return std::make_unique<GpioBench>(
               "data=GPIO17,clock=~27,read=22,reset=~23,power=24,input=~GPIO25",
               "data=17,clock=~27,read=22,reset=~23,power=24,input=~25");
         },
     .preload = FERNWICK_GPIO_STANDIN,
     .real_clock = true},
    {.name = "gpio_vpp",
     .bench =
         [] {
           return std::make_unique<GpioBench>(
               "data=17,clock=27,read=22,reset=23,power=24,input=25,vpp=~GPIO5",
               "data=17,clock=27,read=22,reset=23,power=24,input=25,vpp=~5");
         },
     .preload = FERNWICK_GPIO_STANDIN,
     .real_clock = true,
     .vpp_line = true},
    // One line to RB7 for data and the input, switched in direction.
    {.name = "gpio_bidirectional",
     .bench =
         [] {
           return std::make_unique<GpioBench>("data=17,clock=27,reset=~23,power=24,input=17",
                                              "data=17,clock=27,reset=~23,power=24,input=17");
         },
     .preload = FERNWICK_GPIO_STANDIN,
     .real_clock = true},
    {.name = "sim",
     .bench = [] { return std::make_unique<SimBench>(); },
     .quick = true,
     .cannot_fail = "the simulated programmer has no device that could go away"},
    {.name = "sim_vpp",
     .bench = [] { return std::make_unique<SimBench>(",vpp"); },
     .quick = true,
     .vpp_line = true,
     .cannot_fail = "the simulated programmer has no device that could go away"},
    {.name = "sim_realtime",
     .bench = [] { return std::make_unique<SimBench>(",realtime"); },
     .real_clock = true,
     .cannot_fail = "the simulated programmer has no device that could go away"},
#if FERNWICK_HAVE_LIBFTDI
    {.name = "ftdi",
     .bench = [] { return std::make_unique<FtdiBench>(); },
     .preload = FERNWICK_FTDI_STANDIN,
     .batching = true,
     .break_ns = 20 * MS,
     .tick_ns = 2000},  // 500 kHz
    // The lowest rate, where 20 ms of pin time is the fewest bytes; a chip
    // that hangs in place of going away.
    {.name = "ftdi_lowest_rate",
     .bench = [] { return std::make_unique<FtdiBench>(",rate=4000"); },
     .preload = FERNWICK_FTDI_STANDIN,
     .batching = true,
     .break_ns = 20 * MS,
     .tick_ns = 250000},
    // The default map with VPP on RTS.
    {.name = "ftdi_vpp",
     .bench =
         [] {
           return std::make_unique<FtdiBench>(
               ",vpp=RTS", false, "data=3,clock=5,read=0,reset=6,power=7,input=1,vpp=2");
         },
     .preload = FERNWICK_FTDI_STANDIN,
     .batching = true,
     .break_ns = 20 * MS,
     .tick_ns = 2000,
     .vpp_line = true},
    {.name = "ftdi_hung",
     .bench = [] { return std::make_unique<FtdiBench>("", true); },
     .preload = FERNWICK_FTDI_STANDIN,
     .batching = true,
     .break_ns = 20 * MS,
     .tick_ns = 2000},
#endif
    {.name = "trace",
     .bench = [] { return std::make_unique<TraceBench>(); },
     .quick = true,
     .not_exclusive = "the trace holds no device: the port it wraps refuses a second run"},
    {.name = "trace_vpp",
     .bench = [] { return std::make_unique<TraceBench>(true); },
     .quick = true,
     .vpp_line = true,
     .not_exclusive = "the trace holds no device: the port it wraps refuses a second run"},
};

// ---- The cases ----

void pattern_stands_before_the_next_sample_or_wait(const Backend& b, Bench& bench) {
  PortChoice choice = bench.open();
  ASSERT_TRUE(choice.port) << choice.message;
  Port& port = *choice.port;
  // Each pattern changes the input the wiring gives from the one before, so
  // a sample taken before the pattern stood shows the old level.
  const uint8_t patterns[] = {0x08, 0x09, 0x18, 0x1C, 0x10, 0x11, 0x00, 0x04, 0x02, 0x03, 0x1A};
  for (size_t i = 0; i < sizeof patterns; ++i) {
    const uint8_t p = patterns[i];
    SCOPED_TRACE(::testing::Message() << "pattern 0x" << std::hex << unsigned{p});
    port.set_lines(p);
    if (!b.batching) {
      EXPECT_EQ(bench.pins(port), p) << "set_lines returned before it stood";
    }
    if (i % 2 == 0) {
      EXPECT_EQ(port.read_status(), idle_wiring_status(p)) << "sampled before the pattern stood";
    } else {
      port.wait_ms(1);
    }
    EXPECT_EQ(bench.pins(port), p);
  }
}

void samples_give_the_input_level(const Backend&, Bench& bench) {
  PortChoice choice = bench.open();
  ASSERT_TRUE(choice.port) << choice.message;
  Port& port = *choice.port;
  // BIOS form of a register reading 0x80 with nAck low (0xC8: ACK set) and
  // with nAck high (0x88: ACK clear, the chip sends a 1).
  const struct {
    uint8_t pattern;
    uint8_t status;
  } cases[] = {
      {0x00, 0xC8},
      {LINE_DATA, 0x88},
      {LINE_READ, 0x88},  // released to the pull-up
      {LINE_READ | LINE_DATA, 0x88},
      {LINE_RESET, 0xC8},
      {LINE_RESET | LINE_DATA, 0x88},
      {LINE_POWER | LINE_RESET | LINE_CLOCK, 0xC8},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      port.set_lines(c.pattern);
      EXPECT_EQ(port.read_status(), c.status) << std::hex << "pattern 0x" << unsigned{c.pattern};
      EXPECT_EQ(port.read_status(), c.status)
          << std::hex << "again, pattern 0x" << unsigned{c.pattern};
    }
  }
}

// A batching port's wait is pin time, which only the pins can show: from
// when the pattern began to stand to when the next one did, on the bench's
// clock (the sample after each pattern puts it on the pins).
void wait_is_never_early(const Backend& b, Bench& bench) {
  PortChoice choice = bench.open();
  ASSERT_TRUE(choice.port) << choice.message;
  Port& port = *choice.port;
  for (unsigned ms : {1u, 2u, 5u, 10u, 1u}) {
    const uint8_t pattern = ms & 1 ? 0x18 : 0x08;
    port.set_lines(pattern);
    if (b.batching) {
      port.read_status();
      const uint64_t from = bench.stood_ns(port);
      port.wait_ms(ms);
      port.set_lines(pattern ^ LINE_DATA);
      port.read_status();
      EXPECT_GE(bench.stood_ns(port) - from, ms * MS) << ms << " ms";
      continue;
    }
    const uint64_t returned = port.now_ns();
    port.wait_ms(ms);
    const uint64_t after = port.now_ns();
    // From when the pattern stood, or the later moment set_lines returned.
    const uint64_t from = std::max(returned, bench.stood_ns(port));
    EXPECT_GE(after - from, ms * MS) << ms << " ms";
  }
}

// The break case runs in a child: the break is taken there.
struct BreakProbe {
  Port* port = nullptr;
  struct sigaction recorder = {};  // the tool's own handler
  volatile uint64_t landed = 0;
};
BreakProbe g_probe;

extern "C" void note_landing(int signal_number) {
  g_probe.landed = g_probe.port->now_ns();
  g_probe.recorder.sa_handler(signal_number);
}

void wait_with_a_break_landing(const Backend& b, Bench& bench) {
  PortChoice choice = bench.open();
  if (!choice.port) {
    std::fprintf(stderr, "%s\n", choice.message.c_str());
    _exit(1);
  }
  Port& port = *choice.port;
  g_probe.port = &port;
  install_signal_handlers();
  sigaction(SIGINT, nullptr, &g_probe.recorder);
  struct sigaction landing = {};
  landing.sa_handler = note_landing;
  sigemptyset(&landing.sa_mask);
  sigaction(SIGINT, &landing, nullptr);

  port.set_lines(LINE_POWER | LINE_RESET);
  // A real clock waits 10 s; a virtual one as long as it can, which takes
  // far longer in real time than the signal takes to come.
  const unsigned ms = b.real_clock ? 10000 : UINT_MAX;
  std::atomic<bool> waiting{false};
  const pthread_t waiter = pthread_self();
  std::thread sender([&] {
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pthread_kill(waiter, SIGINT);
  });
  const uint64_t start = port.now_ns();
  waiting = true;
  const bool whole = port.wait_ms(ms);
  const uint64_t now = port.now_ns();
  sender.join();
  const uint64_t landed = g_probe.landed;
  if (whole || landed == 0 || landed < start) {
    std::fprintf(stderr, "the wait of %u ms ended without the break\n", ms);
    _exit(1);
  }
  const uint64_t late = now - landed;
  if (now >= start + ms * MS || (!b.real_clock && late > b.break_ns) || take_break() != SIGINT) {
    std::fprintf(stderr, "the wait ended only %llu ns after the break landed\n",
                 static_cast<unsigned long long>(late));
    _exit(1);
  }
  std::fprintf(stderr, "the wait ended %llu ns after the break landed\n",
               static_cast<unsigned long long>(late));
  _exit(0);
}

void a_break_ends_a_wait(const Backend& b, Bench& bench) {
  EXPECT_EXIT(wait_with_a_break_landing(b, bench), ::testing::ExitedWithCode(0), "the wait ended");
}

// The way out goes on using the port after the failure: its last release,
// twice, and its close, twice. The first reason stays.
void port_that_fails(const Backend& b, Bench& bench, bool first_a_sample) {
  PortChoice choice = bench.open();
  if (!choice.port) {
    std::fprintf(stderr, "%s\n", choice.message.c_str());
    _exit(1);
  }
  Port& port = *choice.port;
  port.set_lines(0x18);
  port.read_status();
  if (!port.failure().empty() || !bench.fail_from_now(port)) _exit(1);
  // A batching port may learn of a hung device only once it waits for it:
  // at the next sample.
  if (first_a_sample) {
    port.read_status();
  } else {
    port.set_lines(0x10);
    if (b.batching) port.read_status();
  }
  const std::string reason = port.failure();
  if (reason.empty()) {
    std::fprintf(stderr, "the failing call returned without noting it\n");
    _exit(1);
  }
  port.release();
  port.release();
  port.close();
  port.close();
  if (port.failure() != reason) {
    std::fprintf(stderr, "the failure changed from %s to %s\n", reason.c_str(),
                 port.failure().c_str());
    _exit(1);
  }
  std::fprintf(stderr, "failure noted once (%s)\n", reason.c_str());
  _exit(0);
}

void failure_is_noted_once(const Backend& b, Bench& bench) {
  for (bool first_a_sample : {false, true}) {
    SCOPED_TRACE(first_a_sample ? "a sample fails first" : "a pattern fails first");
    EXPECT_EXIT(port_that_fails(b, bench, first_a_sample), ::testing::ExitedWithCode(0),
                "failure noted once \\(.+\\)");
  }
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void second_open_is_refused(const Backend&, Bench& bench) {
  PortChoice first = bench.open();
  ASSERT_TRUE(first.port) << first.message;
  Port& port = *first.port;
  port.set_lines(0x18);
  // A refusal leaves the holder's claim as it was: the next one is refused too.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(::testing::Message() << "attempt " << attempt);
    const PortChoice second = bench.open();
    EXPECT_FALSE(second.port);
    EXPECT_EQ(second.message.rfind("\aError: Cannot open LPT1 (", 0), 0u) << second.message;
    EXPECT_TRUE(ends_with(second.message, "): in use by another run!\n")) << second.message;
  }
  port.set_lines(0x19);
  EXPECT_EQ(port.read_status(), idle_wiring_status(0x19));
  EXPECT_EQ(bench.pins(port), 0x19);
}

void close_twice_is_harmless(const Backend&, Bench& bench) {
  {
    PortChoice choice = bench.open();
    ASSERT_TRUE(choice.port) << choice.message;
    Port& port = *choice.port;
    port.set_lines(0x08);
    port.read_status();
    port.close();
    const uint8_t closed = bench.pins(port);
    port.close();
    EXPECT_EQ(bench.pins(port), closed) << "the second close changed the lines";
  }
  PortChoice again = bench.open();
  ASSERT_TRUE(again.port) << again.message;
  Port& port = *again.port;
  port.set_lines(0x09);
  EXPECT_EQ(port.read_status(), idle_wiring_status(0x09));
  EXPECT_EQ(bench.pins(port), 0x09);
}

void release_reaches_the_pins(const Backend&, Bench& bench) {
  const struct {
    const char* way;
    void (*release)(Port&);
  } ways[] = {
      {"release", [](Port& p) { EXPECT_TRUE(p.release()); }},
      {"release, then close",
       [](Port& p) {
         EXPECT_TRUE(p.release());
         p.close();
       }},
      {"set_lines(0), release",
       [](Port& p) {
         p.set_lines(0x00);
         EXPECT_TRUE(p.release());
       }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    PortChoice choice = bench.open();
    ASSERT_TRUE(choice.port) << choice.message;
    Port& port = *choice.port;
    // A frame's worth of patterns after the last sample, as a run that ends
    // inside a job leaves them.
    port.set_lines(0x18);
    port.read_status();
    for (uint8_t p : {0x10, 0x13, 0x11, 0x12}) port.set_lines(p);
    w.release(port);
    EXPECT_EQ(bench.pins(port), 0x00);
  }
}

// A break that lands while the port has pin time queued: the run's release
// (at the top, once the wait or frame has returned) takes the place of the queue, and
// the power line is low on the pins within break_ns of pin time from the
// moment the break landed. The moment is drawn at random; the child prints
// it.
struct QueuedBreak {
  Port* port = nullptr;
  Bench* bench = nullptr;
  uint64_t landed_ns = 0;  // on the pins' clock
  uint64_t break_ns = 0;
};
QueuedBreak g_queued;

void release_on_break() {
  Port& port = *g_queued.port;
  take_break();
  if (!port.release()) std::fprintf(stderr, "the release was not confirmed\n");
  port.close();
  const uint8_t pins = g_queued.bench->pins(port);
  const uint64_t low = g_queued.bench->stood_ns(port);
  const uint64_t late = low > g_queued.landed_ns ? low - g_queued.landed_ns : 0;
  std::fprintf(stderr, "pins 0x%02x, power low %llu ns of pin time after the break\n", pins,
               static_cast<unsigned long long>(late));
  _exit(pins == 0 && late <= g_queued.break_ns ? 0 : 1);
}

void powered_frames_with_a_break(const Backend& b, Bench& bench, unsigned frames) {
  PortChoice choice = bench.open();
  if (!choice.port) {
    std::fprintf(stderr, "%s\n", choice.message.c_str());
    _exit(1);
  }
  Port& port = *choice.port;
  g_queued = {&port, &bench, 0, b.break_ns};
  install_signal_handlers();
  // Command frames as the link sends them, powered, with a program wait
  // after every fifth: the queue holds its full 20 ms most of the time.
  PortStep frame[14];
  for (int k = 0; k < 6; ++k) {
    frame[2 * k] = PortStep::put(LINE_POWER | LINE_CLOCK | (k & 1));
    frame[2 * k + 1] = PortStep::put(LINE_POWER | (k & 1));
  }
  frame[12] = frame[13] = PortStep::take();
  port.set_lines(LINE_POWER | LINE_RESET);
  port.wait_ms(10);
  for (unsigned i = 0;; ++i) {
    if (break_pending()) release_on_break();
    if (i == frames) {
      g_queued.landed_ns = bench.pins_now_ns(port);
      std::raise(SIGINT);
    }
    port.run(frame, 14, nullptr);
    if (i % 5 == 4) port.wait_ms(15);
    if (i > frames + 100) break;
  }
  std::fprintf(stderr, "the break was not acted on\n");
  _exit(1);
}

void break_takes_the_place_of_the_queue(const Backend& b, Bench& bench) {
  std::random_device device;
  for (int round = 0; round < 3; ++round) {
    const unsigned frames = std::uniform_int_distribution<unsigned>(0, 60)(device);
    SCOPED_TRACE(::testing::Message() << "break after " << frames << " frames");
    EXPECT_EXIT(powered_frames_with_a_break(b, bench, frames), ::testing::ExitedWithCode(0),
                "power low");
  }
}

// The trace stamps each step with the port's clock read just after it. The
// host may read it a little after the queue's last step has gone out to the
// pins, but before the queue has run dry: the stamp of the next step, one
// tick after that step, must still come a whole tick after the stamp read.
void each_step_stands_a_tick(const Backend& b, Bench& bench) {
  PortChoice choice = bench.open();
  ASSERT_TRUE(choice.port) << choice.message;
  Port& port = *choice.port;
  const uint64_t t = b.tick_ns;
  const uint64_t lags[] = {0, t / 4, t / 2, 3 * t / 4, t - t / 20, 2 * t, 2 * MS};
  uint8_t pattern = 0x08;
  for (const uint64_t lag : lags) {
    SCOPED_TRACE(::testing::Message() << "read " << lag << " ns after the step stood");
    for (int step = 0; step < 3; ++step) {
      port.set_lines(pattern ^= LINE_DATA);
      const uint64_t stands = port.now_ns();
      while (monotonic_ns() <= stands + lag) {
      }
      const uint64_t stamp = port.now_ns();
      port.set_lines(pattern ^= LINE_CLOCK);
      EXPECT_GE(port.now_ns() - stamp, t);
    }
  }
}

// A port left alone for a while, as at the insertion prompt, answers as
// before: an idle spell is not a device that stopped answering.
void idle_port_answers_as_before(const Backend&, Bench& bench) {
  PortChoice choice = bench.open();
  ASSERT_TRUE(choice.port) << choice.message;
  Port& port = *choice.port;
  port.set_lines(0x08);
  EXPECT_EQ(port.read_status(), idle_wiring_status(0x08));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  port.set_lines(0x19);
  EXPECT_EQ(port.read_status(), idle_wiring_status(0x19));
  port.wait_ms(1);
  EXPECT_EQ(bench.pins(port), 0x19);
}

// A port around another that counts its calls, raises SIGINT at the start
// of the `break_at`th, and fails the run when a call is entered while
// another call of it is on the stack.
class ReentryGuard : public ForwardingPort {
 public:
  ReentryGuard(std::unique_ptr<Port> inner, uint64_t break_at)
      : ForwardingPort(std::move(inner)), break_at_(break_at) {}

  void set_lines(uint8_t pattern) override {
    Entered e(*this, "set_lines");
    inner().set_lines(pattern);
  }
  uint8_t read_status() override {
    Entered e(*this, "read_status");
    return inner().read_status();
  }
  bool wait_ms(unsigned ms) override {
    Entered e(*this, "wait_ms");
    return inner().wait_ms(ms);
  }
  uint64_t now_ns() override {
    Entered e(*this, "now_ns");
    return inner().now_ns();
  }
  bool release() override {
    Entered e(*this, "release");
    return inner().release();
  }
  bool close() override {
    Entered e(*this, "close");
    return inner().close();
  }
  RunTicket run(const PortStep* steps, size_t count, uint8_t* samples) override {
    Entered e(*this, "run");
    return inner().run(steps, count, samples);
  }
  bool landed(RunTicket ticket) override {
    Entered e(*this, "landed");
    return inner().landed(ticket);
  }
  void collect() override {
    Entered e(*this, "collect");
    inner().collect();
  }

  Port& wrapped() { return inner(); }
  uint64_t calls() const { return calls_; }
  // The calls made by kind, in order: 'w' a wait, '.' any other.
  const std::string& kinds() const { return kinds_; }

 private:
  struct Entered {
    Entered(ReentryGuard& guard, const char* name) : guard_(guard) {
      if (guard_.on_stack_) {
        std::fprintf(stderr, "%s entered while %s is on the stack\n", name, guard_.on_stack_);
        _exit(1);
      }
      guard_.on_stack_ = name;
      guard_.kinds_ += name[0] == 'w' ? 'w' : '.';
      if (++guard_.calls_ == guard_.break_at_) std::raise(SIGINT);
    }
    ~Entered() { guard_.on_stack_ = nullptr; }
    ReentryGuard& guard_;
  };
  uint64_t break_at_;
  uint64_t calls_ = 0;
  const char* on_stack_ = nullptr;
  std::string kinds_;
};

// One job through the link on `port`, as run control starts it.
bool run_job(bool write, Port& port) {
  Link link(port);
  memory_image image;
  fill_blank(image);
  return link.set_lines(INSERTION_PATTERN) &&
         (write ? write_device(link, image, chip_without_id())
                : read_device(link, image, chip_without_id())) &&
         link.stopped() == LinkStop::kNone;
}

// The calls of each job at the guard, counted once on the fake port: the
// link makes the same calls on every backend.
const std::string& job_calls(bool write) {
  static const std::array<std::string, 2> kinds = [] {
    std::array<std::string, 2> out;
    for (bool w : {false, true}) {
      ReentryGuard guard(std::make_unique<FakePort>(), 0);
      run_job(w, guard);
      out[w] = guard.kinds();
    }
    return out;
  }();
  return kinds[write];
}

// A job with a break at call `at`, then the way out as run control takes
// it at the top of the stack: the break taken, the release, the close.
void job_with_a_break(Bench& bench, bool write, uint64_t at) {
  PortChoice choice = bench.open();
  if (!choice.port) {
    std::fprintf(stderr, "%s\n", choice.message.c_str());
    _exit(1);
  }
  install_signal_handlers();
  ReentryGuard guard(std::move(choice.port), at);
  run_job(write, guard);
  if (take_break() != SIGINT) {
    std::fprintf(stderr, "the job ran to its end without the break\n");
    _exit(1);
  }
  const uint64_t stopped = guard.calls();
  const bool released = guard.release();
  const uint8_t pins = bench.pins(guard.wrapped());
  guard.close();
  std::fprintf(stderr, "break at call %llu, stopped after %llu, released %d, pins 0x%02x\n",
               static_cast<unsigned long long>(at), static_cast<unsigned long long>(stopped),
               released, pins);
  _exit(released && pins == 0 ? 0 : 1);
}

// The moment is drawn at random among the job's calls (a backend in real
// time: among its first calls, up to half a second of pin time at a
// batching port's rate), once among all of them and once among its waits,
// where a break comes most of the time in real time; the child prints it.
void no_call_is_reentered(const Backend& b, Bench& bench) {
  constexpr size_t STEPS_A_CALL = 30;  // a frame, about
  const size_t first_calls =
      b.tick_ns ? std::min<size_t>(600, 500 * MS / (STEPS_A_CALL * b.tick_ns)) : 600;
  std::random_device device;
  for (bool write : {false, true}) {
    const std::string& kinds = job_calls(write);
    const size_t range = b.quick ? kinds.size() : std::min(kinds.size(), first_calls);
    std::vector<uint64_t> waits;
    for (size_t i = 0; i < range; ++i)
      if (kinds[i] == 'w') waits.push_back(i + 1);
    const uint64_t any = std::uniform_int_distribution<uint64_t>(1, range)(device);
    const uint64_t wait = waits[std::uniform_int_distribution<size_t>(0, waits.size() - 1)(device)];
    for (const uint64_t at : {any, wait}) {
      SCOPED_TRACE(::testing::Message() << (write ? "write" : "read") << " job, break at call "
                                        << at << " of " << kinds.size());
      EXPECT_EXIT(job_with_a_break(bench, write, at), ::testing::ExitedWithCode(0),
                  "released 1, pins 0x00");
    }
  }
}

// The port tells its VPP line. With one, each pattern of a VPP-first entry
// and of the frames stands on the pins with LINE_VPP as given, and the
// release from a powered chip drops VPP (MCLR pulled to 0 V, VDD still on)
// before VDD, on the pins, where the bench can show them in order.
void vpp_line_is_told_and_dropped_first(const Backend& b, Bench& bench) {
  PortChoice choice = bench.open();
  ASSERT_TRUE(choice.port) << choice.message;
  Port& port = *choice.port;
  EXPECT_EQ(port.has_vpp_line(), b.vpp_line);
  if (!b.vpp_line) return;
  for (uint8_t p : {0x08, 0x20, 0x30, 0x32, 0x31, 0x34, 0x36, 0x30}) {
    SCOPED_TRACE(::testing::Message() << "pattern 0x" << std::hex << unsigned{p});
    port.set_lines(p);
    port.read_status();
    EXPECT_EQ(bench.pins(port), p);
  }
  EXPECT_TRUE(port.release());
  EXPECT_EQ(bench.pins(port), 0x00);
  std::vector<uint8_t> history;
  if (!bench.history(port, history)) return;
  // After the last 0x30: MCLR held at 0 V with VDD on, then nothing at
  // all; VPP never on without VDD. (A backend that writes two registers
  // shows a pattern between, with VPP already off.)
  const auto from = std::find(history.rbegin(), history.rend(), 0x30);
  ASSERT_NE(from, history.rend());
  const std::vector<uint8_t> after(from.base(), history.end());
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), 0x00);
  EXPECT_NE(std::find(after.begin(), after.end(), LINE_POWER | LINE_RESET), after.end());
  for (uint8_t p : after) EXPECT_EQ(p & LINE_VPP, 0) << "VPP on after 0x30: " << unsigned{p};
  for (size_t i = 0; i + 1 < after.size(); ++i) EXPECT_NE(after[i] & LINE_POWER, 0) << i;
}

struct Case {
  std::string name;
  void (*run)(const Backend&, Bench&);
  enum { ANY, EXCLUSIVE, FAILING, BATCHING } needs = ANY;
};

const std::vector<Case> CASES = {
    {"PatternStandsBeforeTheNextSampleOrWait", pattern_stands_before_the_next_sample_or_wait},
    {"SamplesGiveTheInputLevelInTheBiosForm", samples_give_the_input_level},
    {"WaitIsNeverEarly", wait_is_never_early},
    {"BreakIsActedOnWithinAWait", a_break_ends_a_wait},
    {"FailureIsReportedOnce", failure_is_noted_once, Case::FAILING},
    {"SecondOpenIsRefused", second_open_is_refused, Case::EXCLUSIVE},
    {"CloseTwiceIsHarmless", close_twice_is_harmless},
    {"ReleaseReachesThePins", release_reaches_the_pins},
    {"IdlePortAnswersAsBefore", idle_port_answers_as_before},
    {"BreakTakesThePlaceOfTheQueue", break_takes_the_place_of_the_queue, Case::BATCHING},
    {"EachStepStandsATick", each_step_stands_a_tick, Case::BATCHING},
    {"NoCallIsReentered", no_call_is_reentered},
    {"VppLineIsToldAndDroppedFirst", vpp_line_is_told_and_dropped_first},
};

// Runs the current test again in a child of this binary with `library`
// preloaded, and takes its verdict.
void run_with_preload(const char* library) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  ToolOptions options;
  options.env = {std::string(CHILD_VARIABLE) + "=1"};
  options.preload = library;
  const ToolResult r = run_program(self, {"--gtest_filter=" + name, "--gtest_color=no"}, options);
  const size_t skipped = r.out.find("[  SKIPPED ] " + name);
  if (r.status == 0 && skipped != std::string::npos) {
    const size_t why = r.out.find("Skipped\n");
    GTEST_SKIP() << (why < skipped ? r.out.substr(why + 8, skipped - why - 8) : "");
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[       OK ] " + name), std::string::npos) << r.out << r.err;
}

void PrintTo(const Backend& backend, std::ostream* out) {
  *out << backend.name;
}
void PrintTo(const Case& contract_case, std::ostream* out) {
  *out << contract_case.name;
}

class PortContract : public ::testing::TestWithParam<std::tuple<Backend, Case>> {};

// A case that cannot apply to a backend is skipped with a reason that says
// so, "does not apply to BACKEND: WHY" (tools/test.sh lists these apart from
// the tests skipped for want of a tool).
TEST_P(PortContract, Holds) {
  const auto& [backend, contract_case] = GetParam();
  const char* why_not = contract_case.needs == Case::EXCLUSIVE ? backend.not_exclusive
                        : contract_case.needs == Case::FAILING ? backend.cannot_fail
                        : contract_case.needs == Case::BATCHING && !backend.batching
                            ? "the port queues nothing ahead of the pins"
                            : nullptr;
  if (why_not) GTEST_SKIP() << "does not apply to " << backend.name << ": " << why_not;
  if (backend.preload && !getenv(CHILD_VARIABLE)) {
    run_with_preload(backend.preload);
    return;
  }
  const std::unique_ptr<Bench> bench = backend.bench();
  contract_case.run(backend, *bench);
}

INSTANTIATE_TEST_SUITE_P(Backends, PortContract,
                         ::testing::Combine(::testing::ValuesIn(BACKENDS),
                                            ::testing::ValuesIn(CASES)),
                         [](const ::testing::TestParamInfo<PortContract::ParamType>& info) {
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace fernwick::testing

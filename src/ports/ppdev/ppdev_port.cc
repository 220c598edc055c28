#include "ports/ppdev/ppdev_port.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/ioctl.h"
#include "platform/path.h"
#include "platform/signals.h"
#include "ports/access_hint.h"
#include "ports/options.h"
#include "ports/pattern_delay.h"
#include "ports/pin_map.h"

namespace fernwick {

namespace {

constexpr const char* DEFAULT_MAP = "data=2,clock=3,read=4,reset=5,power=6,input=10";
constexpr unsigned PP_MAJOR = 99;  // the ppdev character devices

// Where a DB-25 pin sits in the port's registers.
enum class Reg { kData, kControl, kStatus };
struct PortPin {
  unsigned pin;
  const char* name;  // the DB-25 signal name
  Reg reg;
  unsigned bit;
  bool inverted;  // by the port itself: the register bit is the pin's level inverted
};
constexpr PortPin PORT_PINS[] = {
    {1, "nStrobe", Reg::kControl, 0, true},    {2, "D0", Reg::kData, 0, false},
    {3, "D1", Reg::kData, 1, false},           {4, "D2", Reg::kData, 2, false},
    {5, "D3", Reg::kData, 3, false},           {6, "D4", Reg::kData, 4, false},
    {7, "D5", Reg::kData, 5, false},           {8, "D6", Reg::kData, 6, false},
    {9, "D7", Reg::kData, 7, false},           {10, "nAck", Reg::kStatus, 6, false},
    {11, "Busy", Reg::kStatus, 7, true},       {12, "PaperOut", Reg::kStatus, 5, false},
    {13, "Select", Reg::kStatus, 4, false},    {14, "nAutoFeed", Reg::kControl, 1, true},
    {15, "nError", Reg::kStatus, 3, false},    {16, "nInit", Reg::kControl, 2, false},
    {17, "nSelectIn", Reg::kControl, 3, true},
};

const PortPin& port_pin(unsigned pin) {
  for (const PortPin& p : PORT_PINS) {
    if (p.pin == pin) return p;
  }
  return PORT_PINS[0];  // not reached: the map holds only pins of the table
}

PinTable parallel_port_pins() {
  std::vector<PinTableEntry> entries;
  for (const PortPin& p : PORT_PINS) {
    const bool output = p.reg != Reg::kStatus;
    entries.push_back({p.pin, {p.name}, output, !output, false});
  }
  return PinTable(std::move(entries), "a parallel port");
}

// The control register with every control pin low; bit 4 (interrupt) and
// bit 5 (data direction: reverse) stay clear.
constexpr uint8_t CONTROL_ALL_LOW = 0x0B;

// The register values of each pattern under a map, worked out once.
struct Wiring {
  uint8_t data[LINE_PATTERNS] = {};
  uint8_t control[LINE_PATTERNS] = {};
  bool uses_control = false;
  // The input is nAck, not inverted: the status register is passed on whole,
  // as with the default map.
  bool plain_input = true;
  PortPin input{};
  PinMap map;
};

Wiring wire(const PinMap& map) {
  Wiring w;
  w.map = map;
  for (unsigned pattern = 0; pattern < LINE_PATTERNS; ++pattern) {
    uint8_t data = 0, control = CONTROL_ALL_LOW;
    for (unsigned line = 0; line < MAP_OUTPUTS; ++line) {
      if (!map.output(line)) continue;
      const PortPin& p = port_pin(map.output(line)->pin.index);
      const bool bit = map.level(line, static_cast<uint8_t>(pattern)) != p.inverted;
      uint8_t& reg = p.reg == Reg::kData ? data : control;
      reg = static_cast<uint8_t>((reg & ~(1u << p.bit)) | (bit ? 1u << p.bit : 0u));
      if (p.reg == Reg::kControl) w.uses_control = true;
    }
    w.data[pattern] = data;
    w.control[pattern] = control;
  }
  w.input = port_pin(map.input().pin.index);
  w.plain_input = w.input.pin == 10 && !map.input().inverted;
  return w;
}

class PpdevPort : public Port {
 public:
  PpdevPort(int fd, uint64_t delay_ns, const Wiring& wiring)
      : fd_(fd), delay_(delay_ns), wiring_(wiring) {
    // Should the process fault, the registers get the every-line-off pattern.
    fault_release_[0] = {fd_, PPWDATA, &wiring_.data[0]};
    fault_release_[1] = {fd_, PPWCONTROL, &wiring_.control[0]};
    set_fault_release(fault_release_, wiring_.uses_control ? 2 : 1);
  }
  ~PpdevPort() override { close(); }

  void set_lines(uint8_t pattern) override {
    if (fd_ < 0 || !failure().empty()) return;
    delay_.before_change();
    const bool ok = write_registers(pattern);
    delay_.changed();
    if (!ok) fail();
  }

  uint8_t read_status() override {
    unsigned char raw = 0;
    if (fd_ < 0 || !failure().empty()) return bios_status(0);
    if (ioctl_retry(fd_, PPRSTATUS, &raw) != 0) {
      fail();
      return bios_status(0);
    }
    if (wiring_.plain_input) return bios_status(raw);
    const bool level = (((raw >> wiring_.input.bit) & 1) != 0) != wiring_.input.inverted;
    return wiring_.map.status(level);
  }

  bool wait_ms(unsigned ms) override { return wait_ms_realtime(ms) && failure().empty(); }
  bool has_vpp_line() const override { return wiring_.map.has_vpp(); }
  // After a failure one attempt of each register, never retried.
  bool release() override {
    if (fd_ < 0) return false;
    if (failure().empty()) {
      if (const uint8_t drop = vpp_drop_before(last_, 0x00)) set_lines(drop);
      set_lines(0x00);
      return failure().empty();
    }
    return last_attempt(0x00);
  }
  // A failed port whose writes still go (its reads failed) gets the pattern
  // for its hold, then 0x00.
  bool release_through(uint8_t pattern, unsigned ms) override {
    if (fd_ < 0) return false;
    if (failure().empty()) return Port::release_through(pattern, ms);
    if (ms > 0 && last_attempt(pattern)) stand_until_ns(monotonic_ns() + uint64_t{ms} * 1000000);
    return last_attempt(0x00);
  }
  // The fault release puts the pattern's registers first.
  void fault_release_through(uint8_t pattern, unsigned ms) override {
    const int writes = wiring_.uses_control ? 2 : 1;
    const unsigned index = pattern & LINE_ALL;
    stepped_[0] = {fd_, PPWDATA, &wiring_.data[index]};
    stepped_[1] = {fd_, PPWCONTROL, &wiring_.control[index]};
    stepped_[writes - 1].hold_ms = ms;
    for (int i = 0; i < writes; ++i) stepped_[writes + i] = fault_release_[i];
    set_fault_release(stepped_, 2 * writes);
  }
  uint64_t now_ns() override { return monotonic_ns(); }

  // The lines keep their last pattern: nothing is written here.
  bool close() override {
    if (fd_ < 0) return true;
    set_fault_release(nullptr, 0);
    ioctl(fd_, PPRELEASE);
    ::close(fd_);
    fd_ = -1;
    return true;
  }

 private:
  // The data register first: with the clock on a control pin, the data bit
  // is then set up before the clock edge.
  bool write_registers(uint8_t pattern) {
    const unsigned index = pattern & LINE_ALL;
    last_ = pattern;
    unsigned char data = wiring_.data[index];
    if (ioctl_retry(fd_, PPWDATA, &data) != 0) return false;
    if (!wiring_.uses_control) return true;
    unsigned char control = wiring_.control[index];
    return ioctl_retry(fd_, PPWCONTROL, &control) == 0;
  }

  // One write of each register, never retried.
  bool last_attempt(uint8_t pattern) {
    const unsigned index = pattern & LINE_ALL;
    unsigned char data = wiring_.data[index];
    bool ok = ioctl(fd_, PPWDATA, &data) == 0;
    if (wiring_.uses_control) {
      unsigned char control = wiring_.control[index];
      ok = ioctl(fd_, PPWCONTROL, &control) == 0 && ok;
    }
    return ok;
  }

  void fail() { note_failure(system_text(errno)); }

  int fd_;
  PatternDelay delay_;
  Wiring wiring_;
  uint8_t last_ = 0;  // the last pattern written
  FaultRelease fault_release_[2];
  FaultRelease stepped_[4];  // through a pattern first
};

// "delay=US" and the pin map.
bool take_options(PortSetting& setting, uint64_t& delay_ns, Wiring& wiring, PortOpenError& error) {
  PinOptions pins;
  pins.device_word = "node";
  if (!take_delay_option(setting, delay_ns, error.reason) ||
      !take_pin_options(setting, pins, error.reason) ||
      !setting.nothing_left(error.reason, error.hint)) {
    return false;
  }
  if (!default_unless_mapped(DEFAULT_MAP, pins, error.reason)) return false;
  const std::optional<PinMap> map = resolve_pin_map(pins, parallel_port_pins(), error.reason);
  if (!map) return false;
  wiring = wire(*map);
  return true;
}

std::string not_ppdev_hint(const std::string& node, const std::string& variable) {
  return "Hint: " + node + " is not a ppdev parallel port node: set " + variable +
         " to one, such as /dev/parport0.";
}

void open_failed(const std::string& node, int error_number, const std::string& variable,
                 PortOpenError& error) {
  error.reason = system_text(error_number);
  switch (error_number) {
    case EACCES:
    case EPERM:
      error.hint = permission_hint(node, NodeKind::kParport);
      break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      // Another kind of device (a terminal without its line) is no sign of
      // missing modules.
      error.hint =
          is_parport_name(node)
              ? "Hint: load the parport_pc and ppdev kernel modules, or " + sim_hint(variable) + "."
              : not_ppdev_hint(node, variable);
      break;
    default:
      break;
  }
}

}  // namespace

bool is_parport_name(std::string_view node) {
  constexpr std::string_view PREFIX = "parport";
  const size_t slash = node.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? node : node.substr(slash + 1);
  return name.size() > PREFIX.size() && name.substr(0, PREFIX.size()) == PREFIX &&
         name.find_first_not_of("0123456789", PREFIX.size()) == std::string_view::npos;
}

std::unique_ptr<Port> open_ppdev_port(PortSetting& setting, PortOpenError& error) {
  error = {};
  const std::string node = setting.path();
  uint64_t delay_ns = 0;
  Wiring wiring;
  if (!take_options(setting, delay_ns, wiring, error)) return nullptr;

  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    open_failed(node, errno, setting.variable(), error);
    return nullptr;
  }
  auto give_up = [&](int error_number, bool claimed) {
    if (claimed) ioctl(fd, PPRELEASE);
    ::close(fd);
    if (error.reason.empty()) error.reason = system_text(error_number);
    return nullptr;
  };

  // Two runs of this tool are kept apart by the lock; the kernel's exclusive
  // claim keeps out every other user of the port (the lp driver included).
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) error.reason = PORT_IN_USE;
    return give_up(errno, false);
  }
  if (ioctl(fd, PPEXCL) != 0) {
    const int error_number = errno;
    // Other drivers answer an unknown request with ENOTTY, EINVAL or their
    // own choice; a node that is no ppdev device gets the hint whatever it is.
    struct stat st;
    if (error_number == ENOTTY || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) ||
        major(st.st_rdev) != PP_MAJOR) {
      error.hint = not_ppdev_hint(node, setting.variable());
    }
    return give_up(error_number, false);
  }
  if (ioctl(fd, PPCLAIM) != 0) {
    // ENXIO: the kernel could not register an exclusive user; someone else
    // holds the port.
    if (errno == EBUSY || errno == ENXIO) error.reason = PORT_IN_USE;
    if (errno == ENXIO) {
      error.hint =
          "Hint: if no other run is going, the lp printer driver may hold the port "
          "(modprobe -r lp).";
    }
    return give_up(errno, false);
  }
  // The claim has just put the port's initial control state back (0x0C:
  // pins 1, 14 and 16 high, pin 17 low); a map with lines on control pins
  // turns them all off at once, before anything else reaches the port.
  if (wiring.uses_control) {
    unsigned char control = wiring.control[0];
    if (ioctl(fd, PPWCONTROL, &control) != 0) return give_up(errno, true);
  }
  int mode = IEEE1284_MODE_COMPAT;
  if (ioctl(fd, PPSETMODE, &mode) != 0) return give_up(errno, true);
  int direction = 0;  // data lines driven by the port
  if (ioctl(fd, PPDATADIR, &direction) != 0) return give_up(errno, true);
  return std::make_unique<PpdevPort>(fd, delay_ns, wiring);
}

}  // namespace fernwick

#include "ports/ppdev/ppdev_port.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/clock.h"
#include "platform/path.h"

namespace fernwick {

namespace {

constexpr const char* IN_USE = "in use by another run";

class PpdevPort : public Port {
 public:
  PpdevPort(int fd, uint64_t delay_ns) : fd_(fd), delay_ns_(delay_ns) {}
  ~PpdevPort() override { close(); }

  void set_lines(uint8_t pattern) override {
    if (fd_ < 0) return;
    // Inside a frame: the wait must not act on a break.
    if (delay_ns_ > 0 && changed_ns_ != 0) stand_until_ns(changed_ns_ + delay_ns_);
    unsigned char data = pattern;
    const bool ok = ioctl_retry(PPWDATA, &data);
    if (delay_ns_ > 0) changed_ns_ = monotonic_ns();
    if (!ok) fail();
  }

  uint8_t read_status() override {
    unsigned char raw = 0;
    if (fd_ < 0) return bios_status(0);
    if (!ioctl_retry(PPRSTATUS, &raw)) fail();
    return bios_status(raw);
  }

  void wait_ms(unsigned ms) override { wait_ms_realtime(ms); }
  void drop_lines() override {
    if (fd_ < 0) return;
    unsigned char data = 0x00;
    ioctl(fd_, PPWDATA, &data);
  }
  uint64_t now_ns() override { return monotonic_ns(); }

  // The lines keep their last pattern: nothing is written here.
  bool close() override {
    if (fd_ < 0) return true;
    ioctl(fd_, PPRELEASE);
    ::close(fd_);
    fd_ = -1;
    return true;
  }

 private:
  bool ioctl_retry(unsigned long request, unsigned char* value) {
    for (;;) {
      if (ioctl(fd_, request, value) == 0) return true;
      if (errno != EINTR) return false;
    }
  }

  [[noreturn]] void fail() { port_failed(system_text(errno)); }

  int fd_;
  uint64_t delay_ns_;
  uint64_t changed_ns_ = 0;  // when the last pattern went out (with a delay only)
};

// "delay=US": digits only, at most a second.
bool parse_options(const std::string& options, uint64_t& delay_ns, PortOpenError& error) {
  size_t start = 0;
  while (start <= options.size()) {
    size_t end = options.find(',', start);
    if (end == std::string::npos) end = options.size();
    const std::string option = options.substr(start, end - start);
    start = end + 1;
    const std::string key = "delay=";
    if (option.compare(0, key.size(), key) != 0) {
      error.reason = "unknown option '" + option + "'";
      return false;
    }
    const std::string value = option.substr(key.size());
    if (value.empty() || value.size() > 7 ||
        value.find_first_not_of("0123456789") != std::string::npos ||
        std::strtoul(value.c_str(), nullptr, 10) > 1000000) {
      error.reason = "invalid delay '" + value + "' (microseconds, 0 to 1000000)";
      return false;
    }
    delay_ns = std::strtoul(value.c_str(), nullptr, 10) * 1000ull;
  }
  return true;
}

std::string permission_hint(const std::string& node) {
  struct stat st;
  if (stat(node.c_str(), &st) == 0) {
    if (const group* g = getgrgid(st.st_gid)) {
      return "Hint: the user must be a member of group '" + std::string(g->gr_name) +
             "', which owns " + node + ".";
    }
  }
  return "Hint: the user must be a member of the group that owns " + node + " (usually lp).";
}

std::string missing_hint() {
  return "Hint: load the parport_pc and ppdev kernel modules, or set "
         "FERNWICK_LPTn=sim:chip.hex for the simulated programmer.";
}

void open_failed(const std::string& node, int error_number, PortOpenError& error) {
  error.reason = system_text(error_number);
  switch (error_number) {
    case EACCES:
    case EPERM:
      error.hint = permission_hint(node);
      break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      error.hint = missing_hint();
      break;
    default:
      break;
  }
}

}  // namespace

std::unique_ptr<Port> open_ppdev_port(const std::string& spec, PortOpenError& error) {
  error = {};
  const size_t comma = spec.find(',');
  const std::string node = spec.substr(0, comma);
  uint64_t delay_ns = 0;
  if (comma != std::string::npos && !parse_options(spec.substr(comma + 1), delay_ns, error)) {
    return nullptr;
  }

  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    open_failed(node, errno, error);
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
    if (errno == EWOULDBLOCK) error.reason = IN_USE;
    return give_up(errno, false);
  }
  if (ioctl(fd, PPEXCL) != 0) {
    if (errno == ENOTTY) error.hint = "Hint: " + node + " is not a ppdev parallel port node.";
    return give_up(errno, false);
  }
  if (ioctl(fd, PPCLAIM) != 0) {
    // ENXIO: the kernel could not register an exclusive user; someone else
    // holds the port.
    if (errno == EBUSY || errno == ENXIO) error.reason = IN_USE;
    if (errno == ENXIO) {
      error.hint =
          "Hint: if no other run is going, the lp printer driver may hold the port "
          "(modprobe -r lp).";
    }
    return give_up(errno, false);
  }
  int mode = IEEE1284_MODE_COMPAT;
  if (ioctl(fd, PPSETMODE, &mode) != 0) return give_up(errno, true);
  int direction = 0;  // data lines driven by the port
  if (ioctl(fd, PPDATADIR, &direction) != 0) return give_up(errno, true);
  return std::make_unique<PpdevPort>(fd, delay_ns);
}

}  // namespace fernwick

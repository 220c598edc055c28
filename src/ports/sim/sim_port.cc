#include "ports/sim/sim_port.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "hexfile/hex_reader.h"
#include "hexfile/hex_writer.h"
#include "hexfile/text_stream.h"
#include "platform/clock.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/signals.h"
#include "ports/sim/chip.h"

namespace fernwick {

namespace {

constexpr uint64_t NS_PER_US = 1000;
constexpr uint64_t NS_PER_MS = 1000000;
constexpr unsigned MAX_TPROG_MS = 60000;

struct SimOptions {
  std::string path;
  bool realtime = false;
  ChipConfig chip;
};

// Hexadecimal with an optional 0x, either case; false unless it is all digits
// and at most `max`.
bool parse_hex(std::string_view text, unsigned max, uint16_t& value) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  if (text.empty() || text.size() > 4) return false;
  unsigned v = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * 16 + static_cast<unsigned>(digit);
  }
  if (v > max) return false;
  value = static_cast<uint16_t>(v);
  return true;
}

bool parse_ms(std::string_view text, unsigned& value) {
  if (text.empty() || text.size() > 5) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v < 1 || v > MAX_TPROG_MS) return false;
  value = v;
  return true;
}

// A device word address of a real cell: program, configuration or data.
bool is_cell_address(uint16_t a) {
  return a < PROGRAM_WORDS || (a >= CONFIG_BASE && a < CONFIG_BASE + CONFIG_WORDS) ||
         (a >= DATA_BASE && a < DATA_BASE + DATA_BYTES);
}

bool parse_spec(const std::string& spec, SimOptions& options, std::string& error) {
  size_t start = spec.find(',');
  options.path = spec.substr(0, start);
  if (options.path.empty()) {
    error = "no chip file given";
    return false;
  }
  while (start != std::string::npos) {
    const size_t end = spec.find(',', start + 1);
    const std::string option =
        spec.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    start = end;
    const size_t equals = option.find('=');
    const std::string name = option.substr(0, equals);
    const std::string_view value = equals == std::string::npos
                                       ? std::string_view()
                                       : std::string_view(option).substr(equals + 1);
    bool ok = true;
    if (option == "absent") {
      options.chip.absent = true;
    } else if (option == "realtime") {
      options.realtime = true;
    } else if (name == "bad" && equals != std::string::npos) {
      uint16_t address = 0;
      ok = parse_hex(value, 0xFFFF, address) && is_cell_address(address);
      if (ok) options.chip.bad.push_back(address);
    } else if (name == "id" && equals != std::string::npos) {
      ok = parse_hex(value, 0x3FFF, options.chip.device_id);
      options.chip.has_device_id = true;
    } else if (name == "tprog" && equals != std::string::npos) {
      ok = parse_ms(value, options.chip.tprog_ms);
    } else {
      error = "unknown option '" + option + "'";
      return false;
    }
    if (!ok) {
      error = "bad value in option '" + option + "'";
      return false;
    }
  }
  return true;
}

// The name a file goes by once symbolic links and relative folders are
// resolved; for a file that does not exist yet (or that a dangling link leads
// to), its resolved folder and name.
std::string canonical_name(std::string path) {
  constexpr int MAX_LINKS = 40;
  for (int links = 0;; ++links) {
    if (char* full = realpath(path.c_str(), nullptr)) {
      std::string name(full);
      free(full);
      return name;
    }
    struct stat st;
    if (links == MAX_LINKS || lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || length == static_cast<ssize_t>(sizeof target)) break;
    const std::string to(target, static_cast<size_t>(length));
    path = to[0] == '/' ? to : folder_of(path) + "/" + to;
  }
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  char* full = realpath(folder_of(path).c_str(), nullptr);
  if (!full) return path;
  std::string name(full);
  free(full);
  if (name.back() != '/') name += '/';
  return name + base;
}

class SimPort : public Port {
 public:
  SimPort(const SimOptions& options, std::string chip_name)
      : chip_(options.chip),
        realtime_(options.realtime),
        name_(std::move(chip_name)),
        lock_name_(name_ + ".lock") {
    if (realtime_) start_ns_ = monotonic_ns();
  }
  ~SimPort() override { close(); }
  SimPort(const SimPort&) = delete;
  SimPort& operator=(const SimPort&) = delete;

  bool lock(std::string& error);
  bool load(std::string& error);

  void set_lines(uint8_t pattern) override {
    tick();
    chip_.set_lines(pattern);
  }
  uint8_t read_status() override {
    tick();
    return chip_.read_status();
  }
  void wait_ms(unsigned ms) override;
  void drop_lines() override { set_lines(0x00); }
  uint64_t now_ns() override {
    if (realtime_) sync();
    return chip_.now_ns();
  }
  void close() override;
  const Chip& chip() const { return chip_; }

 private:
  // Each port call costs 1 us of virtual time; in real time the chip follows
  // the monotonic clock.
  void tick() {
    if (realtime_) {
      sync();
    } else {
      chip_.advance_ns(NS_PER_US);
    }
  }
  void sync() {
    const uint64_t now = monotonic_ns() - start_ns_;
    if (now > chip_.now_ns()) chip_.advance_ns(now - chip_.now_ns());
  }
  bool save(std::string& error);

  Chip chip_;
  bool realtime_;
  uint64_t start_ns_ = 0;
  std::string name_;       // the chip file, resolved
  std::string lock_name_;  // beside it; the chip file itself is replaced by rename
  int lock_fd_ = -1;
  bool closed_ = false;
};

bool SimPort::lock(std::string& error) {
  // The usual protocol for a lock file that its holder removes: after the
  // lock is granted, the name must still lead to the file that was locked,
  // otherwise the holder removed it in between and we try again.
  for (;;) {
    const int fd = open(lock_name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = system_text(errno);
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd);
      error = e == EWOULDBLOCK ? "in use by another run" : system_text(e);
      return false;
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(lock_name_.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      lock_fd_ = fd;
      return true;
    }
    ::close(fd);
  }
}

bool SimPort::load(std::string& error) {
  FILE* file = std::fopen(name_.c_str(), "r");
  if (!file) {
    if (errno == ENOENT) return true;  // a new, blank chip
    error = system_text(errno);
    return false;
  }
  memory_image image;
  fill_blank(image);
  record_buffer buffer;
  TextReader reader(file);
  const HexLoad loaded = load_hex(reader, image, buffer);
  const bool read_failed = std::ferror(file) != 0;
  std::fclose(file);
  if (read_failed) {
    error = system_text(EIO);
    return false;
  }
  if (loaded.records < 0) {
    error = "the chip file is not a valid hex file";
    return false;
  }
  chip_.load(image);
  return true;
}

void SimPort::wait_ms(unsigned ms) {
  if (realtime_) {
    wait_ms_realtime(ms);
    sync();
    return;
  }
  for (unsigned i = 0; i < ms; ++i) {
    service_point();
    chip_.advance_ns(NS_PER_MS);
  }
}

// The chip file is replaced as the read job replaces its output: complete,
// synced and renamed into place, keeping an existing file's permissions.
bool SimPort::save(std::string& error) {
  OutputFile out;
  if (!out.open(name_)) {
    error = system_text(errno);
    return false;
  }
  TextWriter writer(out.stream());
  const memory_image image = chip_.contents();
  errno = 0;
  if (!store_hex(writer, image) || !out.commit()) {
    error = system_text(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

void SimPort::close() {
  if (closed_) return;
  closed_ = true;
  if (lock_fd_ < 0) return;  // never opened: nothing to save
  std::string error;
  if (chip_.was_powered() && !save(error)) {
    std::fprintf(stderr, "fernwick: the chip file %s was not saved: %s\n", name_.c_str(),
                 error.c_str());
  }
  unlink(lock_name_.c_str());
  ::close(lock_fd_);
  lock_fd_ = -1;
}

}  // namespace

const Chip* sim_chip(const Port& port) {
  const auto* sim = dynamic_cast<const SimPort*>(&port);
  return sim ? &sim->chip() : nullptr;
}

std::unique_ptr<Port> open_sim_port(const std::string& spec, const RunFiles& run_files,
                                    PortOpenError& error) {
  error = {};
  SimOptions options;
  if (!parse_spec(spec, options, error.reason)) return nullptr;
  const std::string name = canonical_name(options.path);
  struct stat st;
  if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error.reason =
        S_ISDIR(st.st_mode) ? system_text(EISDIR) : "the chip file is not a regular file";
    return nullptr;
  }
  FileIdentity identity;
  if (identify_file(name, identity) && run_files.contains(identity)) {
    error.reason = "the chip file is the job's hex file";
    return nullptr;
  }
  auto port = std::make_unique<SimPort>(options, name);
  if (!port->lock(error.reason) || !port->load(error.reason)) return nullptr;
  return port;
}

std::string sim_chip_path(const std::string& spec) {
  return spec.substr(0, spec.find(','));
}

}  // namespace fernwick

#include "ports/sim/sim_port.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "hexfile/hex_reader.h"
#include "hexfile/hex_writer.h"
#include "hexfile/text_stream.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/signals.h"
#include "ports/options.h"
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

// A device word address of a real cell: program, configuration or data.
bool is_cell_address(uint16_t a) {
  return a < PROGRAM_WORDS || (a >= CONFIG_BASE && a < CONFIG_BASE + CONFIG_WORDS) ||
         (a >= DATA_BASE && a < DATA_BASE + DATA_BYTES);
}

bool parse_spec(const std::string& spec, SimOptions& options, std::string& error) {
  std::vector<std::string_view> fields;
  if (!split_options(spec, fields, error)) return false;
  options.path = std::string(fields.front());
  if (options.path.empty()) {
    error = "no chip file given";
    return false;
  }
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string_view option = fields[i];
    std::string_view value;
    uint64_t number = 0;
    const char* range = nullptr;  // the value's range, when the value is outside it
    if (option == "absent") {
      options.chip.absent = true;
    } else if (option == "realtime") {
      options.realtime = true;
    } else if (option_value(option, "bad", value)) {
      if (read_hex(value, 0xFFFF, number) && is_cell_address(static_cast<uint16_t>(number))) {
        options.chip.bad.push_back(static_cast<uint16_t>(number));
      } else {
        range = "a word address in hexadecimal: 0-3FF, 2000-2007 or 2100-213F";
      }
    } else if (option_value(option, "id", value)) {
      if (!read_hex(value, 0x3FFF, number)) range = "hexadecimal, 0 to 3FFF";
      options.chip.device_id = static_cast<uint16_t>(number);
      options.chip.has_device_id = true;
    } else if (option_value(option, "tprog", value)) {
      if (!read_decimal(value, 1, MAX_TPROG_MS, number)) range = "whole milliseconds, 1 to 60000";
      options.chip.tprog_ms = static_cast<unsigned>(number);
    } else {
      error = unknown_option(option);
      return false;
    }
    if (range) {
      error = "bad value in option '" + std::string(option) + "' (" + range + ")";
      return false;
    }
  }
  return true;
}

// The lock of a chip file that does not exist yet: a hidden file of the
// tool's own beside the name, within the longest file name.
std::string lock_name_for(const std::string& name) {
  constexpr const char* SUFFIX = ".fernwick-lock";
  // Built by appending: g++ 12 at -O2 and above warns falsely (-Wrestrict)
  // about "." + a temporary string.
  std::string plain = ".";
  plain.append(name).append(SUFFIX);
  if (plain.size() <= NAME_MAX) return plain;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  std::string hashed = ".";
  hashed.append(name, 0, 64).append("-").append(digits).append(SUFFIX);
  return hashed;
}

class SimPort : public Port {
 public:
  SimPort(const SimOptions& options)
      : chip_(options.chip), realtime_(options.realtime), path_(options.path) {
    if (realtime_) {
      start_ns_ = monotonic_ns();
      chip_.follow_clock([this] { return monotonic_ns() - start_ns_; });
    }
  }
  ~SimPort() override { close(); }
  SimPort(const SimPort&) = delete;
  SimPort& operator=(const SimPort&) = delete;

  // Opens and locks the chip file and loads the chip from it.
  bool open(const RunFiles& run_files, std::string& error);

  void set_lines(uint8_t pattern) override {
    tick();
    chip_.set_lines(pattern);
  }
  uint8_t read_status() override {
    tick();
    return chip_.read_status();
  }
  bool wait_ms(unsigned ms) override;
  bool release() override {
    set_lines(0x00);
    return true;
  }
  uint64_t now_ns() override {
    if (realtime_) sync();
    return chip_.now_ns();
  }
  bool close() override;
  const Chip& chip() const { return chip_; }

 private:
  enum class Lock { kHeld, kInUse, kRetry, kError };

  // Each port call costs 1 us of virtual time. In real time the chip follows
  // the monotonic clock: it reads the clock itself when a programming cycle
  // begins, and while one runs each port call tells it the time; otherwise a
  // port call reads no clock and stays cheap.
  void tick() {
    if (realtime_) {
      if (chip_.busy()) sync();
    } else {
      chip_.advance_ns(NS_PER_US);
    }
  }
  void sync() {
    const uint64_t now = monotonic_ns() - start_ns_;
    if (now > chip_.now_ns()) chip_.advance_ns(now - chip_.now_ns());
  }
  Lock lock(std::string& error);
  Lock lock_new_file(std::string& error);
  void unlock();
  bool load(std::string& error);
  bool save(std::string& error);

  Chip chip_;
  bool realtime_;
  uint64_t start_ns_ = 0;
  std::string path_;  // the chip file, as given
  OutputFile file_;   // open from the start, so that the save cannot be refused
  int lock_fd_ = -1;
  std::string lock_name_;  // for a new chip file: in lock_folder_; else empty
  int lock_folder_ = -1;
  bool opened_ = false;
  bool closed_ = false;
};

// The lock is an flock on the chip file itself, so every name of it (a
// symbolic or hard link, a bind mount) is covered. A save renames a new file
// into place, which the lock does not cover, so once the lock is granted the
// name must still lead to the locked file; otherwise the file was replaced in
// between and we start again.
SimPort::Lock SimPort::lock(std::string& error) {
  if (!file_.exists()) return lock_new_file(error);
  lock_fd_ = fcntl(file_.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (lock_fd_ < 0) {
    error = system_text(errno);
    return Lock::kError;
  }
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    unlock();
    error = e == EWOULDBLOCK ? PORT_IN_USE : system_text(e);
    return e == EWOULDBLOCK ? Lock::kInUse : Lock::kError;
  }
  if (!file_.still_named()) {
    unlock();
    return Lock::kRetry;
  }
  return Lock::kHeld;
}

// A chip file that does not exist yet has nothing to lock: a hidden lock file
// beside the name it will be made as (at the end of the links it is named
// through, so that every name of it takes the same lock) stands in for it.
// It is created without following links, and one left by a run that was
// killed is taken over, never an obstacle.
SimPort::Lock SimPort::lock_new_file(std::string& error) {
  lock_name_ = lock_name_for(file_.new_name());
  lock_folder_ = fcntl(file_.new_folder(), F_DUPFD_CLOEXEC, 0);
  const int folder = lock_folder_;
  int fd = openat(folder, lock_name_.c_str(),
                  O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd >= 0) {
    fchmod(fd, 0644);  // whatever the umask: another user's run must be able to test it
  } else if (errno == EEXIST) {
    fd = openat(folder, lock_name_.c_str(),
                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  struct stat held;
  if (fd >= 0 && (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode))) {
    ::close(fd);
    fd = -1;
    errno = EEXIST;
  }
  if (fd < 0) {
    error =
        errno == ELOOP || errno == EEXIST ? lock_name_ + " is not a lock file" : system_text(errno);
    unlock();
    return Lock::kError;
  }
  lock_fd_ = fd;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    lock_name_.clear();  // another run's, not to be removed
    unlock();
    error = e == EWOULDBLOCK ? PORT_IN_USE : system_text(e);
    return e == EWOULDBLOCK ? Lock::kInUse : Lock::kError;
  }
  // The holder before us may have removed the lock file, or saved the chip
  // file, in between.
  struct stat named;
  if (fstatat(folder, lock_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_inode(named, held) || !file_.still_named()) {
    unlock();
    return Lock::kRetry;
  }
  return Lock::kHeld;
}

// A lock file is removed only while it is still the one we hold, empty and
// ours.
void SimPort::unlock() {
  if (lock_fd_ >= 0 && lock_folder_ >= 0 && !lock_name_.empty()) {
    struct stat held, named;
    if (fstat(lock_fd_, &held) == 0 &&
        fstatat(lock_folder_, lock_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_inode(held, named) && S_ISREG(named.st_mode) && named.st_size == 0 &&
        named.st_uid == geteuid()) {
      unlinkat(lock_folder_, lock_name_.c_str(), 0);
    }
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
  if (lock_folder_ >= 0) ::close(lock_folder_);
  lock_fd_ = lock_folder_ = -1;
  lock_name_.clear();
}

bool SimPort::open(const RunFiles& run_files, std::string& error) {
  // A few rounds at most: each one means another run replaced the file.
  // A FIFO would block the opening below: special files are refused first.
  if (struct stat st;
      stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    error = "the chip file is not a regular file";
    return false;
  }
  // Known by where it leads before anything is opened for writing.
  if (FileIdentity chip; identify_file(path_, chip) && run_files.contains(chip)) {
    error = "the chip file is the job's hex file";
    return false;
  }
  for (int round = 0; round < 100; ++round) {
    // Opened as the save will write it: a file or folder that cannot take
    // the chip back is refused now, before the chip is powered. A new name
    // that another run holds is that run's chip file.
    if (!file_.open(path_)) {
      error = errno == EBUSY ? PORT_IN_USE : system_text(errno);
      return false;
    }
    if (file_.special()) {
      error = "the chip file is not a regular file";
      file_.abandon();
      return false;
    }
    FileIdentity chip;
    if (file_.identify(chip) && run_files.contains(chip)) {
      error = "the chip file is the job's hex file";
      file_.abandon();
      return false;
    }
    // The lock of a new chip file is made where the name leads: not on one
    // of the run's files either.
    if (FileIdentity lock;
        !file_.exists() &&
        identify_file_at(file_.new_folder(), lock_name_for(file_.new_name()), lock) &&
        run_files.contains(lock)) {
      error = "the chip file's lock is the job's hex file";
      file_.abandon();
      return false;
    }
    switch (lock(error)) {
      case Lock::kHeld:
        if (!load(error)) {
          unlock();
          file_.abandon();
          return false;
        }
        opened_ = true;
        return true;
      case Lock::kRetry:
        file_.abandon();
        continue;
      case Lock::kInUse:
      case Lock::kError:
        file_.abandon();
        return false;
    }
  }
  error = PORT_IN_USE;
  return false;
}

bool SimPort::load(std::string& error) {
  if (!file_.exists()) return true;  // a new, blank chip
  std::string content;
  if (!file_.old_content(content)) {
    error = system_text(errno);
    return false;
  }
  FILE* file = fmemopen(content.data(), content.size(), "r");
  if (!file) {
    error = system_text(errno);
    return false;
  }
  memory_image image;
  fill_blank(image);
  record_buffer buffer;
  TextReader reader(file);
  const HexLoad loaded = load_hex_quietly(reader, image, buffer);
  std::fclose(file);
  if (loaded.records < 0) {
    error = "the chip file is not a valid hex file";
    return false;
  }
  chip_.load(image);
  return true;
}

bool SimPort::wait_ms(unsigned ms) {
  if (realtime_) {
    const bool whole = wait_ms_realtime(ms);
    sync();
    return whole;
  }
  for (unsigned i = 0; i < ms; ++i) {
    if (break_pending()) return false;
    chip_.advance_ns(NS_PER_MS);
  }
  return true;
}

// The chip file is replaced as the read job replaces its output: complete,
// and changing nothing else about the file. The lock is held until it is.
bool SimPort::save(std::string& error) {
  TextWriter writer(file_.stream());
  const memory_image image = chip_.contents();
  errno = 0;
  if (!store_hex_quietly(writer, image) || !file_.commit()) {
    error = system_text(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

bool SimPort::close() {
  if (closed_) return true;
  closed_ = true;
  if (!opened_) return true;  // never opened: nothing to save
  std::string error;
  bool saved = true;
  if (chip_.was_powered()) {
    saved = save(error);
    if (!saved) {
      std::fprintf(stderr, "%cError: Cannot save the chip file (%s): %s!\n", BEL,
                   printable(path_).c_str(), error.c_str());
    }
  }
  unlock();
  file_.abandon();
  return saved;
}

}  // namespace

const Chip* sim_chip(const Port& port) {
  const auto* sim = dynamic_cast<const SimPort*>(&port);
  return sim ? &sim->chip() : nullptr;
}

std::unique_ptr<Port> open_sim_port(const PortSpec& spec, const RunFiles& run_files,
                                    PortOpenError& error) {
  error = {};
  SimOptions options;
  if (!parse_spec(spec.value, options, error.reason)) return nullptr;
  auto port = std::make_unique<SimPort>(options);
  if (!port->open(run_files, error.reason)) return nullptr;
  return port;
}

std::vector<KeptFile> sim_kept_files(const PortSpec& spec) {
  SimOptions options;
  std::string error;
  if (!parse_spec(spec.value, options, error)) return {};
  std::vector<KeptFile> kept = {{options.path, "the chip file"}};
  // A chip file that does not exist yet has its lock beside the name it
  // will be made as.
  if (struct stat st; stat(options.path.c_str(), &st) != 0) {
    const std::string end = follow_links(AT_FDCWD, options.path);
    if (!name_of(end).empty()) {
      kept.push_back({folder_of(end) + "/" + lock_name_for(name_of(end)), "the chip file's lock"});
    }
  }
  return kept;
}

}  // namespace fernwick

#include "platform/state_log.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/path.h"

namespace fernwick {

namespace {

constexpr mode_t FOLDER_MODE = 0700;
constexpr mode_t FILE_MODE = 0600;
constexpr size_t MAX_LINE = 1024;
// What lines() reads of one file at most: a file grown past its bound by
// runs that appended side by side is still read, a huge one is not.
constexpr long MAX_READ = 4 * StateLog::MAX_BYTES;

// The folder `path`, made (0700) with every folder missing on the way to it
// when `create`; the last one must be the user's, a folder and no symbolic
// link, that no one else may write. -1 with the reason, or with an empty
// reason when it does not exist and `create` is false.
int open_folder(const std::string& path, bool create, std::string& error) {
  if (path.empty() || path[0] != '/') {
    error = "no state folder (neither XDG_STATE_HOME nor HOME is set)";
    return -1;
  }
  int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  size_t start = 1;
  while (at >= 0 && start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    const bool last = start >= path.size();
    // Only the last folder is not followed as a link: the others are the
    // user's way to it.
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (last ? O_NOFOLLOW : 0);
    int next = openat(at, part.c_str(), flags);
    if (next < 0 && errno == ENOENT && create &&
        (mkdirat(at, part.c_str(), FOLDER_MODE) == 0 || errno == EEXIST)) {
      next = openat(at, part.c_str(), flags);
    }
    const int e = errno;
    ::close(at);
    at = next;
    if (at < 0) {
      if (e == ENOENT && !create) {
        error.clear();
      } else {
        error = path + ": " + system_text(e == ELOOP ? ENOTDIR : e);
      }
      return -1;
    }
  }
  struct stat st;
  if (at < 0 || fstat(at, &st) != 0) {
    error = path + ": " + system_text(errno);
    if (at >= 0) ::close(at);
    return -1;
  }
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = path + " is not the user's own folder";
    ::close(at);
    return -1;
  }
  return at;
}

// A regular file of the user's with one link: nothing another user could
// have put there or linked elsewhere.
bool safe_file(int fd, const std::string& path, struct stat& st, std::string& error) {
  if (fstat(fd, &st) != 0) {
    error = path + ": " + system_text(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    error = path + " is not a plain file of the user's";
    return false;
  }
  return true;
}

// Why a file of the log could not be opened: a symbolic link in its place
// is named as such.
std::string open_failure(const std::string& path, int e) {
  return e == ELOOP ? path + " is a symbolic link, which is not followed"
                    : path + ": " + system_text(e);
}

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string state_folder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/fernwick";
  const char* home = std::getenv("HOME");
  std::string base = home != nullptr && home[0] == '/' ? home : "";
  if (base.empty()) {
    if (const passwd* user = getpwuid(geteuid()); user && user->pw_dir && user->pw_dir[0] == '/')
      base = user->pw_dir;
  }
  return base.empty() ? "" : base + "/.local/state/fernwick";
}

bool StateLog::append(const std::string& text, std::string& error) const {
  error.clear();
  std::string line = text.substr(0, MAX_LINE);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line += '\n';
  const int folder = open_folder(folder_, true, error);
  if (folder < 0) return false;
  const std::string turned = name_ + ".1";
  bool done = false;
  // Again only when another run turned the file over in between.
  for (int round = 0; round < 10 && !done; ++round) {
    const int fd =
        openat(folder, name_.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, FILE_MODE);
    if (fd < 0) {
      error = open_failure(path(), errno);
      break;
    }
    struct stat st;
    if (!safe_file(fd, path(), st, error)) {
      ::close(fd);
      break;
    }
    // The turn-over is one run's at a time. A run that cannot have the
    // lock at once appends all the same: one write to a file opened for
    // appending never mixes with another's.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat named;
      if (fstatat(folder, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
          !same_inode(named, st)) {
        ::close(fd);
        continue;
      }
      if (st.st_size > 0 &&
          st.st_size + static_cast<long>(line.size()) > static_cast<long>(MAX_BYTES)) {
        const bool moved = renameat(folder, name_.c_str(), folder, turned.c_str()) == 0;
        const int e = errno;
        ::close(fd);
        if (!moved) {
          error = path() + ": " + system_text(e);
          break;
        }
        continue;
      }
    }
    done = write_all(fd, line);
    if (!done) error = path() + ": " + system_text(errno);
    if (::close(fd) != 0 && done) {
      done = false;
      error = path() + ": " + system_text(errno);
    }
    break;
  }
  ::close(folder);
  if (!done && error.empty()) error = path() + ": " + system_text(EAGAIN);
  return done;
}

bool StateLog::lines(std::vector<std::string>& out, std::string& error) const {
  out.clear();
  error.clear();
  const int folder = open_folder(folder_, false, error);
  if (folder < 0) return error.empty();
  bool ok = true;
  for (const std::string& name : {name_ + ".1", name_}) {
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) continue;
    const std::string path = folder_ + "/" + name;
    if (fd < 0) {
      error = open_failure(path, errno);
      ok = false;
      break;
    }
    struct stat st;
    if (!safe_file(fd, path, st, error) || st.st_size > MAX_READ) {
      if (error.empty()) error = path + ": " + system_text(EFBIG);
      ::close(fd);
      ok = false;
      break;
    }
    std::string content;
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) {
          error = path + ": " + system_text(errno);
          ok = false;
        }
        break;
      }
      content.append(chunk, static_cast<size_t>(n));
      if (content.size() > static_cast<size_t>(MAX_READ)) break;
    }
    ::close(fd);
    if (!ok) break;
    size_t start = 0;
    while (start < content.size()) {
      size_t end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();  // cut short: still a line
      out.push_back(content.substr(start, end - start));
      start = end + 1;
    }
  }
  ::close(folder);
  return ok;
}

}  // namespace fernwick

#include "platform/path.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace fernwick {

namespace {

// As many links as the kernel follows in one lookup.
constexpr int MAX_LINKS = 40;

void close_keeping_errno(int fd) {
  const int e = errno;
  ::close(fd);
  errno = e;
}

}  // namespace

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int locate_name(int at, const std::string& path, std::string& name) {
  std::string next = path;
  int folder = -1;
  for (int links = 0; links <= MAX_LINKS; ++links) {
    // A link's target is looked up from the folder that holds the link.
    const int from = folder >= 0 ? folder : at;
    const int inner = openat(from, folder_of(next).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) close_keeping_errno(folder);
    folder = inner;
    if (folder < 0) return -1;
    name = name_of(next);
    struct stat st;
    if (name.empty() || fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode)) {
      return folder;
    }
    char target[PATH_MAX];
    const ssize_t n = readlinkat(folder, name.c_str(), target, sizeof target - 1);
    if (n <= 0) {
      if (n == 0) errno = ENOENT;
      close_keeping_errno(folder);
      return -1;
    }
    next.assign(target, static_cast<size_t>(n));
  }
  ::close(folder);
  errno = ELOOP;
  return -1;
}

bool identify_file_at(int folder, const std::string& name, FileIdentity& identity) {
  struct stat st;
  identity = {};
  if (fstatat(folder, name.c_str(), &st, 0) == 0) {
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    return true;
  }
  std::string last;
  const int end = locate_name(folder, name, last);
  if (end < 0) return false;
  const bool found = fstat(end, &st) == 0;
  ::close(end);
  if (!found || last.empty()) return false;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.name = last;
  return true;
}

bool identify_file(const std::string& path, FileIdentity& identity) {
  return identify_file_at(AT_FDCWD, path, identity);
}

bool identify_open_file(int fd, FileIdentity& identity) {
  struct stat st;
  identity = {};
  if (fstat(fd, &st) != 0) return false;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  return true;
}

std::string system_text(int error_number) {
  return std::strerror(error_number);
}

}  // namespace fernwick

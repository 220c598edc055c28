/*
 * Splits paths as text and asks the kernel only about what lies at them. follow_links walks the
 * chain of links at the last component, locate_name turns its end into an open folder and a name,
 * and identify_file_at falls back on that pair when a plain stat finds no file.
 */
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

std::string follow_links(int at, const std::string& path) {
  std::string next = path;
  // The bound is inclusive: 40 links may be followed, and the 41st look must find something that
  // is not a link.
  for (int links = 0; links <= MAX_LINKS; ++links) {
    struct stat st;
    // A failed lookup ends the walk without an error, since a name that does not exist yet is a
    // valid end.
    if (name_of(next).empty() || fstatat(at, next.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode)) {
      return next;
    }
    char target[PATH_MAX];
    const ssize_t n = readlinkat(at, next.c_str(), target, sizeof target - 1);
    if (n <= 0) {
      if (n == 0) errno = ENOENT;
      return "";
    }
    // A link's target is looked up from the folder that holds the link.
    const std::string to(target, static_cast<size_t>(n));
    // For example, "sub/up.hex" leading to "../new.hex" becomes "sub/../new.hex".
    next = to[0] == '/' ? to : folder_of(next) + "/" + to;
  }
  errno = ELOOP;
  return "";
}

int locate_name(int at, const std::string& path, std::string& name) {
  const std::string end = follow_links(at, path);
  if (end.empty()) return -1;
  name = name_of(end);
  return openat(at, folder_of(end).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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
  // With an empty name the result would equal the identity of the folder itself.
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

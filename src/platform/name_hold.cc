#include "platform/name_hold.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/path.h"

namespace fernwick {

namespace {

// How long a lock that is taken is asked for again: 10 times 2 ms.
constexpr int BUSY_ROUNDS = 10;
constexpr long BUSY_PAUSE_NS = 2000000;

// Ours alone: a folder, not a link, owned by the user, closed to all others.
bool private_to_us(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

// `name` in `at` (made 0700 when missing), as an O_PATH descriptor, when it
// is private to us; -1 otherwise.
int private_folder_at(int at, const char* name) {
  if (mkdirat(at, name, 0700) != 0 && errno != EEXIST) return -1;
  const int fd = openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!private_to_us(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct PrivateFolder {
  int fd = -1;
  std::string path;
};

PrivateFolder open_private_folder() {
  const unsigned long uid = geteuid();
  char runtime[64], temporary[64];
  std::snprintf(runtime, sizeof runtime, "/run/user/%lu", uid);
  std::snprintf(temporary, sizeof temporary, "fernwick-%lu", uid);
  // The runtime folder is made by the system, never here.
  const int user = ::open(runtime, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (user >= 0) {
    const int fd = private_to_us(user) ? private_folder_at(user, "fernwick") : -1;
    ::close(user);
    if (fd >= 0) return {fd, std::string(runtime) + "/fernwick"};
  }
  const int tmp = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (tmp < 0) return {};
  const int fd = private_folder_at(tmp, temporary);
  ::close(tmp);
  if (fd < 0) return {};
  return {fd, std::string("/tmp/") + temporary};
}

const PrivateFolder& private_folder() {
  static const PrivateFolder folder = open_private_folder();
  return folder;
}

void close_keeping_errno(int fd) {
  const int e = errno;
  ::close(fd);
  errno = e;
}

// The entries of the folder `fd` (which it takes), "." and ".." left out.
std::vector<std::string> entries_of(int fd) {
  std::vector<std::string> names;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// The holds that killed runs left behind, once a run: each file whose lock
// nobody has is removed while we have it (so that a run that opened it
// meanwhile finds it gone and starts again), then its folder if empty.
void sweep_stale_holds(int holds) {
  static bool swept = false;
  if (swept) return;
  swept = true;
  const int all = openat(holds, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (all < 0) return;
  for (const std::string& group_name : entries_of(all)) {
    const int group =
        openat(holds, group_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (group < 0) continue;
    const int listing = fcntl(group, F_DUPFD_CLOEXEC, 0);
    for (const std::string& name : listing < 0 ? std::vector<std::string>{} : entries_of(listing)) {
      const int fd = openat(group, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat held, named;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
          fstatat(group, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          same_inode(held, named) && S_ISREG(held.st_mode)) {
        unlinkat(group, name.c_str(), 0);
      }
      ::close(fd);
    }
    ::close(group);
    unlinkat(holds, group_name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

std::string name_hold_folder() {
  return private_folder().path;
}

NameHold::Taken NameHold::take(int folder, const std::string& name) {
  release();
  const int holds = private_folder().fd;
  struct stat where;
  if (holds < 0 || fstat(folder, &where) != 0 || name.empty() || name == "." || name == "..")
    return Taken::kUnavailable;
  sweep_stale_holds(holds);
  char group_name[64];
  std::snprintf(group_name, sizeof group_name, "%llx-%llx",
                static_cast<unsigned long long>(where.st_dev),
                static_cast<unsigned long long>(where.st_ino));
  // Again when a run that let go removed the file or its folder in the
  // moment between our open and our lock; and a lock that is taken is asked
  // for a few times more, as a run that is letting go, or sweeping, holds it
  // only for a moment.
  int busy_rounds = 0;
  for (int round = 0; round < 100; ++round) {
    if (mkdirat(holds, group_name, 0700) != 0 && errno != EEXIST) return Taken::kUnavailable;
    const int group = openat(holds, group_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (group < 0) {
      if (errno == ENOENT) continue;
      return Taken::kUnavailable;
    }
    const int fd =
        openat(group, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
      const bool gone = errno == ENOENT;  // the folder was removed meanwhile
      ::close(group);
      if (gone) continue;
      return Taken::kUnavailable;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const bool busy = errno == EWOULDBLOCK;
      close_keeping_errno(fd);
      ::close(group);
      if (!busy) return Taken::kUnavailable;
      if (++busy_rounds > BUSY_ROUNDS) return Taken::kBusy;
      const timespec pause = {0, BUSY_PAUSE_NS};
      nanosleep(&pause, nullptr);
      continue;
    }
    struct stat held, named;
    if (fstat(fd, &held) != 0 || fstatat(group, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_inode(held, named)) {
      ::close(fd);
      ::close(group);
      continue;
    }
    fd_ = fd;
    group_ = group;
    name_ = name;
    group_name_ = group_name;
    return Taken::kHeld;
  }
  return Taken::kUnavailable;
}

// The file goes while it is still locked, so a run that opened it in the
// meantime finds, once it has the lock, that it is no longer named, and
// starts again. The folder goes when it is empty.
void NameHold::release() {
  if (fd_ < 0) return;
  unlinkat(group_, name_.c_str(), 0);
  ::close(fd_);
  ::close(group_);
  if (const int holds = private_folder().fd; holds >= 0)
    unlinkat(holds, group_name_.c_str(), AT_REMOVEDIR);
  fd_ = group_ = -1;
  name_.clear();
  group_name_.clear();
}

}  // namespace fernwick

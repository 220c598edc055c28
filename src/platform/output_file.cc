#include "platform/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fernwick {

namespace {

#ifdef FERNWICK_TEST_HOOKS
unsigned long g_fault_call = 0;
bool g_fault_persistent = false;
int g_fault_error = EIO;
const char* g_fault_only = nullptr;
unsigned long g_calls = 0;

// FERNWICK_TEST_COMMIT_FAULT=[CALL:]N[+], read once.
void read_fault_variable() {
  static bool read = false;
  if (read) return;
  read = true;
  const char* value = std::getenv("FERNWICK_TEST_COMMIT_FAULT");
  if (value == nullptr) return;
  static std::string only;
  if (const char* colon = std::strchr(value, ':')) {
    only.assign(value, colon);
    value = colon + 1;
  }
  if (*value < '1' || *value > '9') return;
  char* end = nullptr;
  const unsigned long call = std::strtoul(value, &end, 10);
  if (*end == '\0' || (end[0] == '+' && end[1] == '\0')) {
    g_fault_call = call;
    g_fault_persistent = *end == '+';
    g_fault_only = only.empty() ? nullptr : only.c_str();
  }
}

bool fault(const char* call) {
  read_fault_variable();
  if (g_fault_only != nullptr && std::strcmp(call, g_fault_only) != 0) return false;
  ++g_calls;
  if (g_fault_call == 0 || g_calls < g_fault_call ||
      (g_calls > g_fault_call && !g_fault_persistent))
    return false;
  errno = g_fault_error;
  return true;
}
#else
constexpr bool fault(const char*) {
  return false;
}
#endif

// The calls of a commit that change the disk, where a test can make them
// fail.
namespace disk {
int openat(int folder, const char* name, int flags, mode_t mode) {
  return fault("openat") ? -1 : ::openat(folder, name, flags, mode);
}
ssize_t write(int fd, const void* bytes, size_t size) {
  return fault("write") ? -1 : ::write(fd, bytes, size);
}
ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
  return fault("pwrite") ? -1 : ::pwrite(fd, bytes, size, offset);
}
int ftruncate(int fd, off_t size) {
  return fault("ftruncate") ? -1 : ::ftruncate(fd, size);
}
int fsync(int fd) {
  return fault("fsync") ? -1 : ::fsync(fd);
}
// The descriptor is closed even when the call is made to fail.
int close(int fd) {
  const bool failed = fault("close");
  const int e = errno;
  const int result = ::close(fd);
  if (!failed) return result;
  errno = e;
  return -1;
}
int fchown(int fd, uid_t uid, gid_t gid) {
  return fault("fchown") ? -1 : ::fchown(fd, uid, gid);
}
int fchmod(int fd, mode_t mode) {
  return fault("fchmod") ? -1 : ::fchmod(fd, mode);
}
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  return fault("fsetxattr") ? -1 : ::fsetxattr(fd, name, value, size, flags);
}
int fremovexattr(int fd, const char* name) {
  return fault("fremovexattr") ? -1 : ::fremovexattr(fd, name);
}
int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  return fault("renameat") ? -1 : ::renameat(from_folder, from, to_folder, to);
}
int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  return fault("renameat2") ? -1 : ::renameat2(from_folder, from, to_folder, to, flags);
}
int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  return fault("linkat") ? -1 : ::linkat(from_folder, from, to_folder, to, flags);
}
}  // namespace disk

void close_keeping_errno(int fd) {
  const int e = errno;
  ::close(fd);
  errno = e;
}

// A plain open for writing: creation allowed, nothing truncated. The mode
// is only used should the name be gone by the time the kernel looks: a file
// made then has no permissions, so that no other run writes to it before it
// is removed again.
constexpr int OPEN_FOR_WRITING = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC;
constexpr mode_t NO_PERMISSIONS = 0;

// For pipes and devices, which have no offsets: written where they stand.
constexpr off_t NO_OFFSET = -1;

// Writes all of `bytes` at `offset`, or NO_OFFSET; `faults`: where the test
// hook may make it fail.
bool write_all_at(int fd, const std::string& bytes, off_t offset, bool faults = true) {
  size_t done = 0;
  while (done < bytes.size()) {
    const char* from = bytes.data() + done;
    const size_t size = bytes.size() - done;
    const off_t at = offset + static_cast<off_t>(done);
    const ssize_t n = offset == NO_OFFSET ? disk::write(fd, from, size)
                      : faults            ? disk::pwrite(fd, from, size, at)
                                          : ::pwrite(fd, from, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The old content is kept in memory until the end of the run: a file far
// larger than any hex file is not, and is then only replaced by rename.
constexpr off_t MAX_OLD_CONTENT = 64 << 20;

bool read_all(int fd, std::string& bytes) {
  bytes.clear();
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > MAX_OLD_CONTENT) {
    errno = EFBIG;
    return false;
  }
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(chunk, static_cast<size_t>(n));
    if (bytes.size() > static_cast<size_t>(MAX_OLD_CONTENT)) {
      errno = EFBIG;
      return false;
    }
  }
}

// The content of the file `found` through a second open of the name; 0, or
// the errno of the failure.
int read_through_name(int folder, const std::string& name, const struct stat& found,
                      std::string& content) {
  const int reader = openat(folder, name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (reader < 0) return errno;
  struct stat st;
  int error = 0;
  if (fstat(reader, &st) != 0 || !same_inode(st, found)) {
    error = EAGAIN;  // the name changed between the two opens
  } else if (!read_all(reader, content)) {
    error = errno;
  }
  ::close(reader);
  return error;
}

// The names of the files made beside `name`, within the longest file name:
// a hidden temporary, and the copy of a damaged file's old content.
std::string temp_stem(const std::string& name) {
  // Built by appending: g++ 12 at -O2 and above warns falsely (-Wrestrict)
  // about "." + a temporary string.
  std::string stem = ".";
  stem.append(name, 0, NAME_MAX - 8).push_back('.');
  return stem;
}
std::string copy_stem(const std::string& name) {
  std::string stem(name, 0, NAME_MAX - 20);
  return stem.append(".fernwick-old-");
}

// A new file of our own in `folder`, named `stem` and six characters,
// created without following links; -1 with errno when the folder takes
// none.
int make_file(int folder, const std::string& stem, mode_t mode, std::string& temp,
              bool faults = true) {
  static unsigned long counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^
                        (static_cast<unsigned long>(getpid()) << 20) ^ (++counter * 7919);
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 6; ++i, mix /= 36) suffix += digits[mix % 36];
    temp = stem + suffix;
    constexpr int FLAGS = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    const int fd = faults ? disk::openat(folder, temp.c_str(), FLAGS, mode)
                          : ::openat(folder, temp.c_str(), FLAGS, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void sync_folder(int folder) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

// Removes the name `name` in `folder` if it still is the file `fd` that we
// have just created there.
void remove_own(int folder, const std::string& name, int fd) {
  struct stat ours, named;
  if (fstat(fd, &ours) == 0 && fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_inode(ours, named)) {
    unlinkat(folder, name.c_str(), 0);
  }
}

// The names of a file's extended attributes; false with errno.
bool attribute_names(int fd, std::vector<std::string>& names) {
  names.clear();
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // a file system without them
    if (size == 0) return true;
    std::vector<char> list(static_cast<size_t>(size) + 1);
    const ssize_t got = flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // grew in between
    if (got < 0) return false;
    for (ssize_t at = 0; at < got;) {
      names.emplace_back(list.data() + at);
      at += static_cast<ssize_t>(names.back().size()) + 1;
    }
    return true;
  }
}

bool attribute_value(int fd, const std::string& name, std::string& value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<size_t>(size));
    const ssize_t got = fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    value.resize(static_cast<size_t>(got));
    return true;
  }
}

// Makes the extended attributes of `to` (the ACL among them: it is
// system.posix_acl_access) those of `from`; false when any cannot be set or
// removed.
bool copy_attributes(int from, int to) {
  std::vector<std::string> wanted, present;
  if (!attribute_names(from, wanted) || !attribute_names(to, present)) return false;
  for (const auto& name : present) {
    bool keep = false;
    for (const auto& w : wanted) keep = keep || w == name;
    if (!keep && disk::fremovexattr(to, name.c_str()) != 0) return false;
  }
  for (const auto& name : wanted) {
    std::string value, current;
    if (!attribute_value(from, name, value)) return false;
    if (attribute_value(to, name, current) && current == value) continue;
    if (disk::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}

// Whether a file may be made in `folder`, without making a name: an unnamed
// file there, or where the file system has none, the access check.
bool may_create_in(int folder) {
  const int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  return faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

OutputFile::~OutputFile() {
  abandon();
}

bool OutputFile::open(const std::string& path) {
  abandon();
  if (path.empty() || path.back() == '/') {
    errno = path.empty() ? ENOENT : EISDIR;
    return false;
  }
  failure_.clear();
  folder_ = ::open(folder_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) return false;
  name_ = name_of(path);
  path_ = path;

  // Again only when the name changed while it was looked at.
  Found found = Found::kAgain;
  for (int round = 0; round < 10 && found == Found::kAgain; ++round) found = open_name();
  if (found != Found::kOpen) {
    const int e = found == Found::kAgain ? EAGAIN : errno;
    close_all();
    errno = e;
    return false;
  }

  if (kind_ == Kind::kExisting) {
    struct stat named;
    name_is_file_ = fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    same_inode(named, found_);
    old_error_ = read_through_name(folder_, name_, found_, old_);
    // Without the old content nothing may be written in place, and a file
    // that cannot be replaced by rename has to be.
    if (old_error_ != 0 && (!name_is_file_ || found_.st_nlink != 1)) {
      const int e = old_error_;
      close_all();
      errno = e;
      return false;
    }
  }

  stream_ = open_memstream(&buffer_, &size_);
  if (stream_ == nullptr) {
    close_all();
    return false;
  }
  return true;
}

// What the name leads to, as the kernel follows it.
OutputFile::Found OutputFile::open_name() {
  struct stat named;
  if (fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return Found::kFailed;
    const int folder = fcntl(folder_, F_DUPFD_CLOEXEC, 0);
    if (folder < 0) return Found::kFailed;
    return open_new(folder, name_);
  }
  if (!S_ISLNK(named.st_mode)) return open_existing(named);
  if (fstatat(folder_, name_.c_str(), &named, 0) == 0) return open_existing(named);
  // A link the kernel follows to nothing (it refuses some: EACCES): the new
  // file is made at the end of its chain.
  if (errno != ENOENT) return Found::kFailed;
  std::string name;
  const int folder = locate_name(folder_, name_, name);
  if (folder < 0) return Found::kFailed;
  if (name.empty()) {  // a link to "folder/"
    ::close(folder);
    errno = EISDIR;
    return Found::kFailed;
  }
  return open_new(folder, name);
}

// A name that does not exist: whether the file may be made there, and held
// for this run. Takes `folder`.
OutputFile::Found OutputFile::open_new(int folder, const std::string& name) {
  if (!may_create_in(folder)) {
    close_keeping_errno(folder);
    return Found::kFailed;
  }
  if (hold_.take(folder, name) == NameHold::Taken::kBusy) {
    ::close(folder);
    errno = EBUSY;
    return Found::kFailed;
  }
  // Held from here on: a name that appeared in the meantime is looked at
  // again.
  struct stat st;
  const int looked = fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (looked == 0 || errno != ENOENT) {
    const bool again = looked == 0;
    hold_.release();
    close_keeping_errno(folder);
    return again ? Found::kAgain : Found::kFailed;
  }
  new_folder_ = folder;
  new_name_ = name;
  kind_ = Kind::kNew;
  return Found::kOpen;
}

// The name exists: what it leads to (`named`, links followed), opened as a
// plain open for writing would open it.
OutputFile::Found OutputFile::open_existing(const struct stat& named) {
  const int fd = openat(folder_, name_.c_str(), OPEN_FOR_WRITING, NO_PERMISSIONS);
  if (fd < 0) return errno == ENOENT ? Found::kAgain : Found::kFailed;
  if (fstat(fd, &found_) != 0) {
    close_keeping_errno(fd);
    return Found::kFailed;
  }
  if (!same_inode(found_, named)) {
    // Changed in between. A file without permissions, empty and ours, is
    // the one this open made where the name had gone: it is removed again.
    std::string name;
    const int folder = locate_name(folder_, name_, name);
    if (folder >= 0) {
      if (S_ISREG(found_.st_mode) && found_.st_size == 0 && (found_.st_mode & 07777) == 0 &&
          found_.st_uid == geteuid()) {
        remove_own(folder, name, fd);
      }
      ::close(folder);
    }
    ::close(fd);
    return Found::kAgain;
  }
  fd_ = fd;
  kind_ = S_ISREG(found_.st_mode) ? Kind::kExisting : Kind::kSpecial;
  return Found::kOpen;
}

bool OutputFile::old_content(std::string& content) const {
  if (kind_ != Kind::kExisting || old_error_ != 0) {
    errno = kind_ == Kind::kExisting ? old_error_ : EINVAL;
    return false;
  }
  content = old_;
  return true;
}

bool OutputFile::identify(FileIdentity& identity) const {
  if (kind_ == Kind::kNone || !identify_open_file(exists() ? fd_ : new_folder_, identity))
    return false;
  if (!exists()) identity.name = new_name_;
  return true;
}

bool OutputFile::still_named() const {
  struct stat named;
  const bool found = fstatat(folder_, name_.c_str(), &named, 0) == 0;
  if (!exists()) return !found && errno == ENOENT;
  return found && same_inode(named, found_);
}

bool OutputFile::same_file_as(int fd) const {
  struct stat st;
  return exists() && fstat(fd, &st) == 0 && same_inode(st, found_);
}

bool OutputFile::take_content(std::string& content) {
  if (stream_ == nullptr) {
    errno = EBADF;
    return false;
  }
  // The buffer holds all that was written once the stream is flushed.
  const bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const int e = errno;
  if (ok) content.assign(buffer_, size_);
  drop_stream();
  errno = ok ? 0 : (e != 0 ? e : ENOMEM);
  return ok;
}

bool OutputFile::commit() {
  failure_.clear();
  std::string content;
  bool ok = take_content(content) && put(content);
  // A device or pipe may report a failed write only when it is closed. A
  // regular file's content was synced by then, or replaced by another file.
  int reason = errno;
  if (fd_ >= 0 && disk::close(fd_) != 0 && ok && kind_ == Kind::kSpecial) {
    ok = false;
    reason = errno;
  }
  fd_ = -1;
  close_all();
  if (!ok && failure_.empty()) failure_ = system_text(reason);
  errno = reason;
  return ok;
}

bool OutputFile::put(const std::string& content) {
  switch (kind_) {
    case Kind::kNew:
      return create(content);
    case Kind::kSpecial:
      return write_all_at(fd_, content, NO_OFFSET);
    case Kind::kExisting:
      return replace(content);
    case Kind::kNone:
      break;
  }
  errno = EBADF;
  return false;
}

bool OutputFile::replace(const std::string& content) {
  // Content written now would reach no name, or a file the user has moved
  // away: the name is not this file's any more.
  if (!still_named()) {
    failure_ = "another program replaced or removed the file meanwhile";
    errno = ENOENT;
    return false;
  }
  if (replace_by_rename(content)) return true;
  if (old_error_ != 0) {
    errno = old_error_;
    return false;
  }
  return write_in_place(content);
}

// A name that did not exist: a complete temporary file takes it (at the end
// of the links it was named through), unless something else has taken it
// since: the kernel refuses to replace it, whoever made it.
bool OutputFile::create(const std::string& content) {
  std::string temp;
  const int fd = make_file(new_folder_, temp_stem(new_name_), 0666, temp);
  if (fd < 0) return false;
  // A checkpoint's file is locked before it has a name, and kept.
  if (!write_all_at(fd, content, 0) || !sync(fd) ||
      (checkpointing_ && flock(fd, LOCK_EX | LOCK_NB) != 0)) {
    unlinkat(new_folder_, temp.c_str(), 0);
    close_keeping_errno(fd);
    return false;
  }
  if (!checkpointing_ && disk::close(fd) != 0) {
    const int e = errno;
    unlinkat(new_folder_, temp.c_str(), 0);
    errno = e;
    return false;
  }
  const char* from = temp.c_str();
  const char* to = new_name_.c_str();
  int result = disk::renameat2(new_folder_, from, new_folder_, to, RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the flag: a hard link does not replace either.
    result = disk::linkat(new_folder_, from, new_folder_, to, 0);
    if (result != 0 && (errno == EPERM || errno == ENOTSUP)) {
      // Nor links: the last look is ours, just before the rename.
      struct stat st;
      if (fstatat(new_folder_, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
      } else {
        result = disk::renameat(new_folder_, from, new_folder_, to);
      }
    }
  }
  const int e = errno;
  unlinkat(new_folder_, from, 0);  // after a link, the second name
  if (result != 0) {
    if (e == EEXIST) failure_ = "another program made a file of this name meanwhile";
    if (checkpointing_) ::close(fd);
    errno = e;
    return false;
  }
  if (checkpointing_) {
    kept_fd_ = fd;
  } else {
    sync_folder(new_folder_);
  }
  return true;
}

// False when the file is not replaced this way, for any reason: it is then
// as it was.
bool OutputFile::replace_by_rename(const std::string& content) {
  struct stat now;
  if (!name_is_file_ || fstat(fd_, &now) != 0 || now.st_nlink != 1) return false;
  std::string temp;
  const int fd = make_file(folder_, temp_stem(name_), 0600, temp);
  if (fd < 0) return false;  // the folder takes no new file
  struct stat made;
  bool ok = write_all_at(fd, content, 0);
  // Owner and group first: changing them clears the set-ID bits and file
  // capabilities, which the mode and the attributes then put back.
  ok = ok && (fstat(fd, &made) == 0) &&
       ((made.st_uid == found_.st_uid && made.st_gid == found_.st_gid) ||
        disk::fchown(fd, found_.st_uid, found_.st_gid) == 0);
  ok = ok && copy_attributes(fd_, fd) && disk::fchmod(fd, found_.st_mode & 07777) == 0;
  ok = ok && fstat(fd, &made) == 0 && made.st_uid == found_.st_uid &&
       made.st_gid == found_.st_gid && made.st_mode == found_.st_mode;
  ok = ok && sync(fd);
  // A checkpoint's file is locked before it has the name, and kept.
  if (checkpointing_) {
    ok = ok && flock(fd, LOCK_EX | LOCK_NB) == 0;
  } else {
    ok = disk::close(fd) == 0 && ok;
  }
  struct stat named;
  // The name must still be the file that was opened; otherwise the content
  // goes to that file, in place.
  ok = ok && fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
       same_inode(named, found_);
  // A sticky folder refuses to rename over another user's file.
  ok = ok && disk::renameat(folder_, temp.c_str(), folder_, name_.c_str()) == 0;
  if (!ok) {
    unlinkat(folder_, temp.c_str(), 0);
    if (checkpointing_) close_keeping_errno(fd);
    return false;
  }
  if (checkpointing_) {
    kept_fd_ = fd;
  } else {
    sync_folder(folder_);
  }
  return true;
}

namespace {

// The file's length made `size`; cut only when it differs, so a file whose
// length is already right does not depend on a cut that might fail.
bool set_length(int fd, off_t size) {
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size == size) return true;
  return disk::ftruncate(fd, size) == 0;
}

// `content` is the whole of the file, synced unless `synced` is false.
bool write_whole(int fd, const std::string& content, bool synced) {
  return write_all_at(fd, content, 0) && set_length(fd, static_cast<off_t>(content.size())) &&
         (!synced || disk::fsync(fd) == 0);
}

}  // namespace

// New content over the old, cut to its length, synced; on any failure the
// old content goes back the same way. Writing over the old bytes first keeps
// the blocks they hold, so putting them back needs no new space.
bool OutputFile::write_in_place(const std::string& content) {
  if (write_whole(fd_, content, !checkpointing_)) return true;
  const int e = errno;
  if (!write_whole(fd_, old_, !checkpointing_)) save_old_content(errno);
  errno = e;
  return false;
}

// The old content could not be put back: the file is damaged. The old
// content goes to a new file of its own, beside the file or else in /tmp,
// and the failure says where.
void OutputFile::save_old_content(int restore_error) {
  const int failed = errno;
  failure_ = system_text(errno);
  failure_ += ", and its old content could not be put back (" + system_text(restore_error) +
              "): the file is damaged; ";
  int copy_error = 0;
  std::string where;
  for (const char* folder : {"", "/tmp"}) {
    const int at = *folder ? ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC) : folder_;
    if (at < 0) continue;
    std::string copy;
    const int fd = make_file(at, copy_stem(name_), 0600, copy, false);
    if (fd >= 0) {
      bool ok = write_all_at(fd, old_, 0, false) && ::fsync(fd) == 0;
      if (!ok) copy_error = errno;
      if (::close(fd) != 0 && ok) {
        ok = false;
        copy_error = errno;
      }
      if (ok) {
        where = *folder ? std::string(folder) + "/" + copy : folder_of(path_) + "/" + copy;
      } else {
        unlinkat(at, copy.c_str(), 0);
      }
    } else {
      copy_error = errno;
    }
    if (*folder) ::close(at);
    if (!where.empty()) break;
  }
  failure_ += where.empty()
                  ? "no copy of its old content could be made (" + system_text(copy_error) + ")"
                  : "its old content is in " + where;
  errno = failed;
}

bool OutputFile::sync(int fd) {
  return checkpointing_ || disk::fsync(fd) == 0;
}

bool OutputFile::checkpoint(const std::string& content) {
  failure_.clear();
  if (kind_ != Kind::kNew && kind_ != Kind::kExisting) {
    errno = EBADF;
    return false;
  }
  checkpointing_ = true;
  kept_fd_ = -1;
  const bool ok = kind_ == Kind::kNew ? create(content) : replace(content);
  checkpointing_ = false;
  const int e = errno;
  if (ok) adopt(kept_fd_, content);
  kept_fd_ = -1;
  if (!ok && failure_.empty()) failure_ = system_text(e);
  errno = e;
  return ok;
}

bool OutputFile::within_page(size_t offset, size_t size) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size > 0 && offset / page == (offset + size - 1) / page;
}

bool OutputFile::patch(size_t offset, std::string_view bytes) {
  failure_.clear();
  if (kind_ != Kind::kExisting || old_error_ != 0 || offset > old_.size() ||
      bytes.size() > old_.size() - offset || !within_page(offset, bytes.size())) {
    errno = EINVAL;
    failure_ = system_text(errno);
    return false;
  }
  if (!still_named()) {
    failure_ = "another program replaced or removed the file meanwhile";
    errno = ENOENT;
    return false;
  }
  const ssize_t written = disk::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  if (written != static_cast<ssize_t>(bytes.size())) {
    // A range within a page is written whole or not at all, barring a
    // failure of the disk: whatever part did reach the file is put back.
    const int e = written < 0 ? errno : EIO;
    if (written > 0 && ::pwrite(fd_, old_.data() + offset, bytes.size(),
                                static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.size())) {
      const int restore_error = errno;
      errno = e;
      save_old_content(restore_error);
    }
    if (failure_.empty()) failure_ = system_text(e);
    errno = e;
    return false;
  }
  old_.replace(offset, bytes.size(), bytes);
  return true;
}

// After a checkpoint: `content` is what the file holds now, and `fd`, when
// it is not -1, the file renamed into place, which the object now works on
// as on an existing file that open() found.
void OutputFile::adopt(int fd, const std::string& content) {
  old_ = content;
  old_error_ = 0;
  if (fd < 0) return;
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  fstat(fd_, &found_);
  kind_ = Kind::kExisting;
  if (new_folder_ >= 0) ::close(new_folder_);
  new_folder_ = -1;
  new_name_.clear();
  struct stat named;
  name_is_file_ = fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                  same_inode(named, found_);
}

void OutputFile::abandon() {
  drop_stream();
  close_all();
}

void OutputFile::drop_stream() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  std::free(buffer_);
  buffer_ = nullptr;
  size_ = 0;
}

void OutputFile::close_all() {
  if (fd_ >= 0) ::close(fd_);
  if (folder_ >= 0) ::close(folder_);
  if (new_folder_ >= 0) ::close(new_folder_);
  hold_.release();
  fd_ = folder_ = new_folder_ = -1;
  new_name_.clear();
  kind_ = Kind::kNone;
  name_is_file_ = false;
  old_.clear();
  old_error_ = 0;
}

#ifdef FERNWICK_TEST_HOOKS
void inject_commit_faults(unsigned long call, bool persistent, int error, const char* only) {
  read_fault_variable();  // read now, so that it cannot undo this later
  g_fault_call = call;
  g_fault_persistent = persistent;
  g_fault_error = error;
  g_fault_only = only;
  g_calls = 0;
}

unsigned long commit_calls() {
  return g_calls;
}
#endif

}  // namespace fernwick

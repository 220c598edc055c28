#include "platform/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/path.h"

namespace fernwick {

namespace {

// The file a name finally stands for: symbolic links followed to their last
// target, which need not exist (a dangling link gets its target created, as
// fopen does). False for a loop of links.
bool final_target(const std::string& path, std::string& target) {
  target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = readlink(target.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<size_t>(n) >= buffer.size()) return false;
    const std::string link(buffer.data(), static_cast<size_t>(n));
    target = link[0] == '/' ? link : folder_of(target) + "/" + link;
  }
  errno = ELOOP;
  return false;
}

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// A temporary file beside `target`; -1 when the folder allows none.
int make_temp(const std::string& target, std::string& temp_path) {
  // Leaves room for the prefix and suffix within the longest file name.
  std::string name = name_of(target).substr(0, NAME_MAX - 16);
  std::string pattern = folder_of(target) + "/." + name + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd >= 0) temp_path.assign(buffer.data());
  return fd;
}

void sync_folder(const std::string& path) {
  const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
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
  std::string target;
  if (!final_target(path, target)) return false;

  struct stat st;
  const bool exists = lstat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device, FIFO or socket takes the bytes as they come.
    stream_ = std::fopen(path.c_str(), "w");
    return stream_ != nullptr;
  }

  int existing = -1;
  if (exists) {
    // Opened without truncation, so finding out destroys nothing.
    existing = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (existing < 0) return false;
  }
  std::string temp;
  const int fd = make_temp(target, temp);
  if (fd < 0) {
    if (existing < 0) return false;
    // The folder takes no new file, but the file itself is writable: write it
    // in place, as opening it for writing would.
    if (ftruncate(existing, 0) != 0 || (stream_ = fdopen(existing, "w")) == nullptr) {
      ::close(existing);
      return false;
    }
    final_path_ = target;
    return true;
  }
  if (exists) {
    ::close(existing);
    fchmod(fd, st.st_mode & 07777);
    if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) == 0) {
      fchmod(fd, st.st_mode & 07777);  // chown drops set-user/group-ID bits
    }
  } else {
    fchmod(fd, 0666 & ~current_umask());
  }
  stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    ::close(fd);
    unlink(temp.c_str());
    return false;
  }
  final_path_ = target;
  temp_path_ = temp;
  return true;
}

bool OutputFile::commit() {
  if (stream_ == nullptr) return false;
  FILE* stream = stream_;
  stream_ = nullptr;
  // A write that failed earlier counts as well as one that fails now.
  bool ok = std::fflush(stream) == 0 && !std::ferror(stream);
  if (temp_path_.empty()) {
    // Written directly: only a regular file (written in place) can be synced.
    struct stat st;
    if (ok && fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode)) {
      ok = fsync(fileno(stream)) == 0;
    }
    ok = std::fclose(stream) == 0 && ok;
    return ok;
  }
  ok = ok && fsync(fileno(stream)) == 0;
  ok = std::fclose(stream) == 0 && ok;
  ok = ok && rename(temp_path_.c_str(), final_path_.c_str()) == 0;
  if (ok) {
    sync_folder(final_path_);
  } else {
    unlink(temp_path_.c_str());
  }
  temp_path_.clear();
  return ok;
}

void OutputFile::abandon() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_path_.empty()) {
    unlink(temp_path_.c_str());
    temp_path_.clear();
  }
}

}  // namespace fernwick

#include "ports/sim/chip_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "hexfile/hex_reader.h"
#include "hexfile/text_stream.h"
#include "platform/path.h"
#include "ports/options.h"

namespace fernwick {

// A new chip file is held by file_ itself. An existing one is flocked; a
// save renames a new file into place, which the lock does not cover, so once
// the lock is granted the name must still lead to the locked file, or it was
// replaced in between and we start again.
ChipFile::Lock ChipFile::lock(std::string& error) {
  if (!file_.exists()) return Lock::kHeld;
  lock_fd_ = fcntl(file_.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (lock_fd_ < 0) {
    error = system_text(errno);
    return Lock::kError;
  }
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    close();
    error = e == EWOULDBLOCK ? PORT_IN_USE : system_text(e);
    return e == EWOULDBLOCK ? Lock::kInUse : Lock::kError;
  }
  if (!file_.still_named()) {
    close();
    return Lock::kRetry;
  }
  return Lock::kHeld;
}

bool ChipFile::open(const std::string& path, const AddressMap& map, const RunFiles& run_files,
                    memory_image& image, std::string& error) {
  close();
  path_ = path;
  map_ = map;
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
  // A few rounds at most: each one means another run replaced the file.
  for (int round = 0; round < 100; ++round) {
    // Opened as the save will write it: a file or folder that cannot take
    // the chip back is refused now, before the chip is powered. A new name
    // that another run holds is that run's chip file.
    if (!file_.open(path_)) {
      if (errno != EBUSY) open_error_ = errno;
      error = errno == EBUSY ? PORT_IN_USE : system_text(errno);
      return false;
    }
    if (file_.special()) {
      error = "the chip file is not a regular file";
      close();
      return false;
    }
    FileIdentity chip;
    if (file_.identify(chip) && run_files.contains(chip)) {
      error = "the chip file is the job's hex file";
      close();
      return false;
    }
    switch (lock(error)) {
      case Lock::kHeld:
        if (!load(image, error)) {
          close();
          return false;
        }
        kept_ = std::make_unique<memory_image>(image);
        lines_.clear();
        for (const HexLine& line : hex_lines(map_))
          if (!line.extended) lines_.push_back(line);
        return true;
      case Lock::kRetry:
        continue;
      case Lock::kInUse:
      case Lock::kError:
        return false;
    }
  }
  error = PORT_IN_USE;
  return false;
}

bool ChipFile::load(memory_image& image, std::string& error) {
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
  TextReader reader(file);
  const HexLoad loaded = load_hex_quietly(reader, image, map_);
  std::fclose(file);
  if (loaded.records < 0) {
    error = "the chip file is not a valid hex file";
    return false;
  }
  return true;
}

bool ChipFile::checkpoint(const memory_image& image) {
  if (laid_ == Laid::kUnknown) {
    // A file as the writer lays it out is written over from the first cycle
    // on; any other one is replaced whole first.
    std::string found;
    laid_ = file_.exists() && file_.old_content(found) && found == hex_file_text(*kept_, map_)
                ? Laid::kAsWritten
                : Laid::kOther;
    if (laid_ == Laid::kAsWritten) content_ = std::move(found);
  }
  if (laid_ != Laid::kAsWritten) return put_whole(image);

  // The bytes that change, first to last, over all the records that do.
  size_t first = content_.size();
  size_t last = 0;
  for (const HexLine& line : lines_) {
    uint16_t* kept = hex_line_words(line, *kept_);
    const uint16_t* now = hex_line_words(line, image);
    if (std::equal(now, now + line.count, kept)) continue;
    std::copy(now, now + line.count, kept);
    const std::string text = hex_line_text(line, image);
    for (size_t i = 0; i < text.size(); ++i) {
      char& old = content_[line.offset + i];
      if (old == text[i]) continue;
      old = text[i];
      first = std::min(first, line.offset + i);
      last = std::max(last, line.offset + i);
    }
  }
  if (first > last) return true;
  const size_t size = last + 1 - first;
  if (!OutputFile::within_page(first, size)) return put_whole(image);
  if (!file_.patch(first, std::string_view(content_).substr(first, size))) {
    laid_ = Laid::kOther;  // what was kept is ahead of the file now
    return false;
  }
  return true;
}

// The whole file in place, as the save puts it, unsynced.
bool ChipFile::put_whole(const memory_image& image) {
  std::string content = hex_file_text(image, map_);
  if (!file_.checkpoint(content)) {
    laid_ = Laid::kOther;
    return false;
  }
  *kept_ = image;
  content_ = std::move(content);
  laid_ = Laid::kAsWritten;
  // The file put in place is locked through the file's own descriptor now:
  // the lock moves on with it, and the old file's is let go.
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = fcntl(file_.descriptor(), F_DUPFD_CLOEXEC, 0);
  return true;
}

// The lock is held until the file is replaced.
bool ChipFile::save(const memory_image& image, std::string& error) {
  TextWriter writer(file_.stream());
  errno = 0;
  bool saved = store_hex_quietly(writer, image, map_);
  if (!saved) {
    error = system_text(errno != 0 ? errno : EIO);
  } else if (!file_.commit()) {
    saved = false;
    error = file_.failure();
  }
  close();
  return saved;
}

void ChipFile::close() {
  laid_ = Laid::kUnknown;
  content_.clear();
  file_.abandon();
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

}  // namespace fernwick

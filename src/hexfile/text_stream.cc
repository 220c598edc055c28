#include "hexfile/text_stream.h"

#include <poll.h>
#include <sys/stat.h>

#include "platform/signals.h"

namespace fernwick {

namespace {
constexpr int CTRL_Z = 26;
constexpr int NOTHING_PUSHED = -2;
}  // namespace

int TextReader::get() {
  if (break_pending()) return EOF;
  if (pushed_ != NOTHING_PUSHED) {
    const int c = pushed_;
    pushed_ = NOTHING_PUSHED;
    return c;
  }
  if (ended_) return EOF;
  for (;;) {
    if (!wait_for_input()) return EOF;
    const int c = getc_unlocked(file_);
    if (c == '\r') continue;
    if (c == EOF || c == CTRL_Z) {
      // A Ctrl+Z ends the file for good: what follows it is never read.
      ended_ = true;
      return EOF;
    }
    return c;
  }
}

TextReader::TextReader(FILE* file) : file_(file) {
  struct stat st;
  const int fd = fileno(file_);
  const bool may_block = fd >= 0 && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) &&
                         !S_ISDIR(st.st_mode) && !S_ISBLK(st.st_mode);
  // Unbuffered, so that a byte is only ever read once the wait says it is
  // there: stdio never holds input that the wait cannot see. A hex file is a
  // few kilobytes, so a read per byte costs nothing to speak of.
  if (may_block) {
    wait_fd_ = fd;
    std::setvbuf(file_, nullptr, _IONBF, 0);
  }
}

bool TextReader::wait_for_input() {
  if (wait_fd_ < 0) return true;
  while (wait_for_fd(wait_fd_, POLLIN, -1) == 0)
    if (break_pending()) return false;
  return true;
}

void TextReader::unget(int c) {
  if (c != EOF) pushed_ = c;
}

bool TextWriter::put(std::string_view text) {
  if (break_pending()) failed_ = true;
  if (failed_) return false;
  while (!text.empty()) {
    const size_t line_feed = text.find('\n');
    const std::string_view part = text.substr(0, line_feed);
    if (!part.empty() && std::fwrite(part.data(), 1, part.size(), file_) != part.size()) break;
    if (line_feed == std::string_view::npos) {
      text = {};
      break;
    }
    if (std::fputs("\r\n", file_) == EOF) break;
    text.remove_prefix(line_feed + 1);
  }
  if (!text.empty() || std::ferror(file_)) failed_ = true;
  return !failed_;
}

bool TextWriter::flush() {
  if (break_pending()) failed_ = true;
  if (std::fflush(file_) == EOF || std::ferror(file_)) failed_ = true;
  return !failed_;
}

}  // namespace fernwick

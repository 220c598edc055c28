#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "platform/signals.h"

namespace fernwick {

namespace {
std::string* g_sink = nullptr;
int g_terminal = -1;  // -1: not decided yet
int g_column = 0;
size_t g_status = 0;   // characters of the passing text on the screen
uint64_t g_bytes = 0;  // taken by console_write

// At most this much goes out in one write: a pipe that polls writable takes
// it whole, so a write that was found possible does not block.
constexpr size_t CHUNK = 512;
constexpr short GONE = POLLERR | POLLHUP | POLLNVAL;

// The console waits for a console that is slow to take output, but never
// once a signal has come: the run is then on its way out, and a pipe nobody
// reads or a terminal stopped with Ctrl+S must not keep the chip powered.
// What cannot be written at once is dropped then.
void write_all(std::string_view bytes, int fd = STDOUT_FILENO) {
  while (!bytes.empty()) {
    const short ready = wait_for_fd(fd, POLLOUT, signal_recorded() ? 0 : -1);
    if (ready == 0) {
      if (signal_recorded()) return;
      continue;
    }
    if ((ready & GONE) && !(ready & POLLOUT)) return;
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), CHUNK));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a console that went away loses the text, nothing more
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}
// Back over the passing text, blanks over it, and back again.
std::string status_erasure() {
  std::string erase(g_status, '\b');
  erase.append(g_status, ' ');
  erase.append(g_status, '\b');
  g_status = 0;
  return erase;
}

unsigned terminal_columns() {
  winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}
}  // namespace

std::string expand_tabs(std::string_view text, int& column) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '\t':
        do {
          out += ' ';
          ++column;
        } while (column % 8 != 0);
        continue;
      case '\n':
      case '\r':
        column = 0;
        break;
      case '\b':
        if (column > 0) --column;
        break;
      case BEL:
        break;
      default:
        ++column;
    }
    out += c;
  }
  return out;
}

void ensure_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one.
    if (open("/dev/null", O_RDWR) < 0) return;
  }
}

bool console_is_terminal() {
  if (g_terminal < 0) g_terminal = isatty(STDOUT_FILENO) ? 1 : 0;
  return g_terminal == 1;
}

void console_capture(std::string* sink) {
  g_sink = sink;
}

uint64_t console_bytes() {
  return g_bytes;
}

void console_write(std::string_view text) {
  if (break_pending()) return;
  g_bytes += text.size();
  const bool terminal = console_is_terminal();
  if (g_sink) {
    g_sink->append(text);
    return;
  }
  if (terminal) {
    std::string out = g_status > 0 ? status_erasure() : std::string();
    out += text;
    write_all(expand_tabs(out, g_column));
  } else {
    write_all(text);
  }
}

void console_status(std::string_view text) {
  if (g_sink || !console_is_terminal()) return;
  // Within the line, with the cursor's own cell to spare.
  const size_t start = static_cast<size_t>(g_column) - g_status;
  if (start + text.size() + 1 >= terminal_columns()) text = {};
  if (text.empty() && g_status == 0) return;
  if (wait_for_fd(STDOUT_FILENO, POLLOUT, 0) != POLLOUT) return;
  const size_t shown = g_status;
  std::string out = status_erasure();
  const size_t erasure = out.size();
  out += text;
  const ssize_t n = ::write(STDOUT_FILENO, out.data(), out.size());
  if (n < 0 || static_cast<size_t>(n) < erasure) {
    // Nothing went out (or, where a terminal takes a few bytes only, part of
    // the erasure, which is then taken again in full).
    g_status = shown;
    return;
  }
  g_status = static_cast<size_t>(n) - erasure;
  g_column = static_cast<int>(start + g_status);
}

void error_write(std::string_view text) {
  std::fflush(stderr);
  write_all(text, STDERR_FILENO);
}

void console_printf(const char* format, ...) {
  char buffer[256];
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof buffer) {
    console_write(std::string_view(buffer, static_cast<size_t>(n)));
  } else if (n >= 0) {
    // A longer line (the list of every chip) is written whole.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
    console_write(text);
  }
  va_end(again);
}

}  // namespace fernwick

#include "platform/keyboard.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "platform/signals.h"

namespace fernwick {

namespace {

// The rest of an escape sequence arrives within this time of its ESC; a lone
// ESC key is followed by nothing.
constexpr int ESCAPE_FOLLOW_MS = 50;
constexpr unsigned char ESC = 27;

// Sets the terminal without ever being stopped for it: a run in the
// background (a process group that does not own the terminal) would get
// SIGTTOU, with the chip perhaps powered. With SIGTTOU blocked the kernel
// lets the change through.
void set_terminal(const termios& settings) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// The terminal's settings as the run found them, restored on every way out.
struct TerminalSession {
  bool active = false;
  termios saved = {};    // as found at the first prompt
  termios no_echo = {};  // the rest of the run: no echo, signals as usual
};

TerminalSession g_session;

// Pipe state: a CR was the last byte, so an LF right after it is its partner.
bool g_after_cr = false;

// What a read of one byte gave.
enum class Got { kByte, kEnd, kBreak };

// One byte from standard input, waiting for it and for signals together: a
// break that comes while waiting, or just before, ends the wait; another
// signal does not. The end of input and a read error are kEnd.
Got read_byte(unsigned char& byte) {
  for (;;) {
    if (break_pending()) return Got::kBreak;
    if (wait_for_fd(STDIN_FILENO, POLLIN, -1) == 0) continue;
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n == 1 ? Got::kByte : Got::kEnd;
  }
}

// One key read: raw, no echo, Ctrl+C and Ctrl+Z as plain codes, Ctrl+\ breaks.
termios raw_from(const termios& base) {
  termios raw = base;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;  // for VQUIT alone
  raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | ISTRIP | IXON);
  raw.c_cc[VINTR] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// The terminal read of one key, between entering raw mode and leaving it.
class RawRead {
 public:
  RawRead() {
    if (g_session.active) {
      base_ = g_session.no_echo;
    } else if (tcgetattr(STDIN_FILENO, &base_) != 0) {
      usable_ = false;
      return;
    }
    raw_ = raw_from(base_);
    enter();
  }
  ~RawRead() { leave(); }

  bool usable() const { return usable_; }

  // One byte; blocks.
  Got next(unsigned char& byte) { return read_byte(byte); }

  // One more byte if it comes within `ms`; false if none does. A signal
  // while waiting ends the wait too: the byte is then taken as not coming
  // (a break stays pending for the caller).
  bool follow(unsigned char& byte, int ms) {
    if (wait_for_fd(STDIN_FILENO, POLLIN, ms) == 0) return false;
    return next(byte) == Got::kByte;
  }

 private:
  void enter() { set_terminal(raw_); }
  void leave() {
    if (usable_) set_terminal(base_);
  }

  termios base_ = {};
  termios raw_ = {};
  bool usable_ = true;
};

// ESC [ params... final   ESC O x   ESC x
//   params/intermediates: 0x20..0x3F; final byte: 0x40..0x7E.
// The Linux console sends F1..F5 as ESC [ [ A..E: the second '[' opens a
// one-byte tail.
void consume_escape_tail(RawRead& in, unsigned char first) {
  unsigned char byte = 0;
  if (first == 'O') {
    in.follow(byte, ESCAPE_FOLLOW_MS);
    return;
  }
  if (first != '[') return;
  if (!in.follow(byte, ESCAPE_FOLLOW_MS)) return;
  if (byte == '[') {
    in.follow(byte, ESCAPE_FOLLOW_MS);
    return;
  }
  while (byte >= 0x20 && byte <= 0x3F) {
    if (!in.follow(byte, ESCAPE_FOLLOW_MS)) return;
  }
}

int read_terminal_key(RawRead& in) {
  unsigned char byte = 0;
  const Got got = in.next(byte);
  if (got != Got::kByte) return got == Got::kBreak ? KEY_BREAK : KEY_END_OF_INPUT;
  if (byte != ESC) return byte;
  unsigned char first = 0;
  if (!in.follow(first, ESCAPE_FOLLOW_MS)) return break_pending() ? KEY_BREAK : ESC;
  consume_escape_tail(in, first);
  return break_pending() ? KEY_BREAK : KEY_EXTENDED;
}

int read_piped_key() {
  for (;;) {
    unsigned char byte = 0;
    const Got got = read_byte(byte);
    if (got != Got::kByte) {
      g_after_cr = false;
      return got == Got::kBreak ? KEY_BREAK : KEY_END_OF_INPUT;
    }
    const bool after_cr = g_after_cr;
    g_after_cr = byte == '\r';
    if (byte == '\r') return KEY_ENTER;
    if (byte == '\n') {
      if (after_cr) continue;
      return KEY_ENTER;
    }
    return byte;
  }
}

}  // namespace

void keyboard_begin_session() {
  if (g_session.active || !isatty(STDIN_FILENO)) return;
  if (tcgetattr(STDIN_FILENO, &g_session.saved) != 0) return;
  g_session.no_echo = g_session.saved;
  g_session.no_echo.c_lflag &= ~(ECHO | ECHONL);
  g_session.active = true;
  set_terminal(g_session.no_echo);
}

void keyboard_end_session() {
  if (!g_session.active) return;
  set_terminal(g_session.saved);
  g_session.active = false;
}

int read_key() {
  if (break_pending()) return KEY_BREAK;
  if (!isatty(STDIN_FILENO)) return read_piped_key();
  RawRead in;
  if (!in.usable()) return read_piped_key();
  return read_terminal_key(in);
}

}  // namespace fernwick

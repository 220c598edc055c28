#include "platform/signals.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace fernwick {

namespace {

volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_recorded = 0;
bool g_armed = true;
BreakAction g_action = nullptr;

constexpr int BREAK_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

extern "C" void record_signal(int signal_number) {
  g_recorded = 1;
  // A break (SIGINT/SIGQUIT) does not displace a termination request.
  if (g_pending == SIGTERM || g_pending == SIGHUP) return;
  g_pending = signal_number;
}

sigset_t break_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : BREAK_SIGNALS) sigaddset(&set, s);
  return set;
}

#ifdef FERNWICK_TEST_HOOKS
// FERNWICK_TEST_WAIT_SIGNAL=NAME@N, read once: the signal and the wait for
// input it is raised in, or 0.
struct WaitHook {
  int signal_number = 0;
  unsigned long long wait = 0;
};

WaitHook read_wait_hook() {
  WaitHook hook;
  const char* value = std::getenv("FERNWICK_TEST_WAIT_SIGNAL");
  if (!value) return hook;
  static const struct {
    const char* name;
    int number;
  } NAMES[] = {
      {"SIGINT@", SIGINT}, {"SIGQUIT@", SIGQUIT}, {"SIGTERM@", SIGTERM}, {"SIGHUP@", SIGHUP}};
  for (const auto& n : NAMES) {
    const size_t length = std::strlen(n.name);
    if (std::strncmp(value, n.name, length) != 0) continue;
    char* end = nullptr;
    const unsigned long long wait = std::strtoull(value + length, &end, 10);
    if (end != value + length && *end == '\0') hook = {n.number, wait};
  }
  return hook;
}

void raise_at_wait() {
  static const WaitHook hook = read_wait_hook();
  static unsigned long long waits = 0;
  if (hook.signal_number != 0 && ++waits == hook.wait) std::raise(hook.signal_number);
}
#else
void raise_at_wait() {}
#endif

}  // namespace

void install_signal_handlers() {
  struct sigaction action = {};
  action.sa_handler = record_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked key read returns with EINTR
  for (int s : BREAK_SIGNALS) sigaction(s, &action, nullptr);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // A file size limit is a failed write (EFBIG) like a full disk, never a
  // death with the chip powered.
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void set_break_action(BreakAction action) {
  g_action = action;
}

void service_point() {
  if (g_pending == 0 || !g_armed || g_action == nullptr) return;
  const int s = g_pending;
  g_pending = 0;
  g_armed = false;
  g_action(s);
}

void disarm_breaks() {
  g_armed = false;
}

bool signal_recorded() {
  return g_recorded != 0;
}

short wait_for_fd(int fd, short events, int timeout_ms) {
  const sigset_t blocked = break_signals();
  sigset_t open_mask;
  sigprocmask(SIG_BLOCK, &blocked, &open_mask);
  if (events & POLLIN) raise_at_wait();
  // From here a signal stays pending until ppoll opens the mask.
  if (g_pending != 0 && g_armed) {
    sigprocmask(SIG_SETMASK, &open_mask, nullptr);
    return 0;
  }
  pollfd p = {fd, events, 0};
  timespec limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  const int ready = ppoll(&p, 1, timeout_ms < 0 ? nullptr : &limit, &open_mask);
  const int saved_errno = errno;
  sigprocmask(SIG_SETMASK, &open_mask, nullptr);
  errno = saved_errno;
  return ready > 0 ? p.revents : 0;
}

void ignore_terminal_stops(bool ignore) {
  constexpr int STOPS[] = {SIGTSTP, SIGTTIN, SIGTTOU};
  // The actions the process had before, put back when the chip is released.
  static struct sigaction saved[3];
  static bool ignoring = false;
  if (ignore == ignoring) return;
  ignoring = ignore;
  for (int i = 0; i < 3; ++i) {
    if (ignore) {
      struct sigaction action = {};
      action.sa_handler = SIG_IGN;
      sigemptyset(&action.sa_mask);
      sigaction(STOPS[i], &action, &saved[i]);
    } else {
      sigaction(STOPS[i], &saved[i], nullptr);
    }
  }
}

}  // namespace fernwick

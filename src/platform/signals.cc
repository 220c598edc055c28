#include "platform/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "platform/clock.h"

namespace fernwick {

namespace {

volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_recorded = 0;
bool g_armed = true;

extern "C" void record_signal(int signal_number) {
  g_recorded = 1;
  // The first signal decides the text and the status; later ones, until the
  // run has taken it, change nothing.
  if (g_pending != 0) return;
  g_pending = signal_number;
}

// The signals a fault of the process itself raises (an access, an
// instruction, abort()); another process may send them too.
constexpr int SYNCHRONOUS_SIGNALS[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

// The signals the run acts on: the breaks, and every signal that can be
// caught and whose default action would end the process with the chip
// powered, the synchronous ones among them. The real-time signals are
// counted from SIGRTMIN, which the C library sets at run time.
const sigset_t& handled_signals() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    for (int n : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                  SIGXCPU, SIGPWR, SIGSTKFLT, SIGIO})
      sigaddset(&s, n);
    for (int n : SYNCHRONOUS_SIGNALS) sigaddset(&s, n);
    for (int n = SIGRTMIN; n <= SIGRTMAX; ++n) sigaddset(&s, n);
    return s;
  }();
  return set;
}

// What a fault does before the process dies of it: the port's last words,
// set by its backend.
const FaultRelease* volatile g_fault_release = nullptr;
volatile sig_atomic_t g_fault_release_count = 0;

// A synchronous signal that another process sent (kill, sigqueue, tgkill)
// asks the run to end, as SIGTERM does. One that the process raised itself
// (a bad access, abort()) is a fault: the lines are dropped by the backend's
// one system call, where it has one, and the process then dies of the
// signal by its default action, so the fault stays visible (status, core).
extern "C" void on_synchronous_signal(int signal_number, siginfo_t* info, void*) {
  const bool sent =
      info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL;
  if (sent && info->si_pid != getpid()) {
    record_signal(signal_number);
    return;
  }
  const FaultRelease* release = g_fault_release;
  const int saved_errno = errno;
  for (int i = 0; release != nullptr && i < g_fault_release_count; ++i) {
    ioctl(release[i].fd, release[i].request, release[i].argument);
    timespec left = {static_cast<time_t>(release[i].hold_ms / 1000),
                     static_cast<long>(release[i].hold_ms % 1000) * 1000000};
    while (release[i].hold_ms > 0 && nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  errno = saved_errno;
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  // A fault of an instruction comes back when the handler returns, now to
  // the default action; a signal the process raised itself is raised again
  // (it stays pending until then).
  if (info->si_code <= 0) raise(signal_number);
}

#ifdef FERNWICK_TEST_HOOKS
// FERNWICK_TEST_WAIT_SIGNAL=NAME@N or NAME@sleep:N, read once: the signal
// and the wait it is raised in, or 0.
struct WaitHook {
  int signal_number = 0;
  bool sleep = false;
  unsigned long long wait = 0;
};

WaitHook read_wait_hook() {
  WaitHook hook;
  const char* value = std::getenv("FERNWICK_TEST_WAIT_SIGNAL");
  if (!value) return hook;
  const char* at = std::strchr(value, '@');
  if (!at) return hook;
  const int number = signal_by_name(std::string_view(value, static_cast<size_t>(at - value)));
  const char* count = at + 1;
  constexpr std::string_view SLEEP = "sleep:";
  const bool sleep = std::strncmp(count, SLEEP.data(), SLEEP.size()) == 0;
  if (sleep) count += SLEEP.size();
  if (*count < '0' || *count > '9') return hook;
  char* end = nullptr;
  const unsigned long long wait = std::strtoull(count, &end, 10);
  if (number != 0 && *end == '\0') hook = {number, sleep, wait};
  return hook;
}

// Raises the hook's signal if this is its wait: `sleep` tells a sleep of
// the clock from a wait for input, each counted on its own.
void raise_at_wait(bool sleep) {
  static const WaitHook hook = read_wait_hook();
  static unsigned long long counts[2] = {0, 0};
  if (hook.signal_number != 0 && hook.sleep == sleep && ++counts[sleep] == hook.wait)
    std::raise(hook.signal_number);
}
#else
void raise_at_wait(bool) {}
#endif

// ppoll on `fds` until `wake_ns` on the monotonic clock (0: no limit), with
// the handled signals blocked from the check of the flag until ppoll opens
// them: a signal that lands in between ends the ppoll at once. Returns
// ppoll's result, or 0 when a signal that breaks act on was already pending.
int poll_unless_signal(pollfd* fds, nfds_t count, uint64_t wake_ns, bool sleep) {
  sigset_t open_mask;
  sigprocmask(SIG_BLOCK, &handled_signals(), &open_mask);
  if (sleep || (fds[0].events & POLLIN)) raise_at_wait(sleep);
  // From here a signal stays pending until ppoll opens the mask.
  int ready = 0;
  if (g_pending == 0 || !g_armed) {
    timespec limit = {};
    if (wake_ns != 0) {
      const uint64_t now = monotonic_ns();
      limit = timespec_of_ns(wake_ns > now ? wake_ns - now : 0);
    }
    ready = ppoll(fds, count, wake_ns == 0 ? nullptr : &limit, &open_mask);
  }
  const int saved_errno = errno;
  sigprocmask(SIG_SETMASK, &open_mask, nullptr);
  errno = saved_errno;
  return ready;
}

}  // namespace

void install_signal_handlers() {
  struct sigaction action = {};
  action.sa_handler = record_signal;
  // The handlers block each other: the first signal to reach the process has
  // recorded itself before any other handler runs.
  action.sa_mask = handled_signals();
  action.sa_flags = 0;  // no SA_RESTART: a blocked key read returns with EINTR
  struct sigaction synchronous = action;
  synchronous.sa_sigaction = on_synchronous_signal;
  synchronous.sa_flags = SA_SIGINFO;
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&handled_signals(), s) != 1) continue;
    bool is_synchronous = false;
    for (int n : SYNCHRONOUS_SIGNALS) is_synchronous = is_synchronous || n == s;
    sigaction(s, is_synchronous ? &synchronous : &action, nullptr);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // A file size limit is a failed write (EFBIG) like a full disk, never a
  // death with the chip powered.
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void set_fault_release(const FaultRelease* calls, int count) {
  g_fault_release_count = 0;
  g_fault_release = calls;
  g_fault_release_count = calls != nullptr ? count : 0;
}

bool break_pending() {
  return g_pending != 0 && g_armed;
}

int take_break() {
  if (!break_pending()) return 0;
  const int s = g_pending;
  g_pending = 0;
  g_armed = false;
  return s;
}

void disarm_breaks() {
  g_armed = false;
}

bool signal_recorded() {
  return g_recorded != 0;
}

short wait_for_fd(int fd, short events, int timeout_ms) {
  pollfd p = {fd, events, 0};
  const uint64_t wake =
      timeout_ms < 0 ? 0 : monotonic_ns() + static_cast<uint64_t>(timeout_ms) * 1000000;
  return poll_unless_signal(&p, 1, wake, false) > 0 ? p.revents : 0;
}

void sleep_unless_signal(uint64_t wake_ns) {
  poll_unless_signal(nullptr, 0, wake_ns, true);
}

int signal_by_name(std::string_view name) {
  static const struct {
    const char* name;
    int number;
  } NAMES[] = {{"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT},     {"SIGTERM", SIGTERM},
               {"SIGHUP", SIGHUP},   {"SIGPIPE", SIGPIPE},     {"SIGUSR1", SIGUSR1},
               {"SIGUSR2", SIGUSR2}, {"SIGALRM", SIGALRM},     {"SIGVTALRM", SIGVTALRM},
               {"SIGPROF", SIGPROF}, {"SIGXCPU", SIGXCPU},     {"SIGXFSZ", SIGXFSZ},
               {"SIGPWR", SIGPWR},   {"SIGSTKFLT", SIGSTKFLT}, {"SIGPOLL", SIGPOLL},
               {"SIGIO", SIGIO},     {"SIGTSTP", SIGTSTP},     {"SIGTTIN", SIGTTIN},
               {"SIGTTOU", SIGTTOU}, {"SIGWINCH", SIGWINCH},   {"SIGKILL", SIGKILL},
               {"SIGILL", SIGILL},   {"SIGTRAP", SIGTRAP},     {"SIGABRT", SIGABRT},
               {"SIGBUS", SIGBUS},   {"SIGFPE", SIGFPE},       {"SIGSEGV", SIGSEGV},
               {"SIGSYS", SIGSYS}};
  for (const auto& n : NAMES)
    if (name == n.name) return n.number;
  // SIGRTMIN, SIGRTMIN+k, SIGRTMAX, SIGRTMAX-k.
  for (const auto& [base, number, sign] :
       {std::tuple{std::string_view("SIGRTMIN"), SIGRTMIN, 1},
        std::tuple{std::string_view("SIGRTMAX"), SIGRTMAX, -1}}) {
    if (name.substr(0, base.size()) != base) continue;
    std::string_view rest = name.substr(base.size());
    if (rest.empty()) return number;
    if (rest[0] != (sign > 0 ? '+' : '-') || rest.size() < 2 || rest.size() > 3) return 0;
    int k = 0;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return 0;
      k = k * 10 + (c - '0');
    }
    const int n = number + sign * k;
    return n >= SIGRTMIN && n <= SIGRTMAX ? n : 0;
  }
  return 0;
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

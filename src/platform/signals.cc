#include "platform/signals.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace fernwick {

namespace {

volatile sig_atomic_t g_pending = 0;
bool g_armed = true;
BreakAction g_action = nullptr;

extern "C" void record_signal(int signal_number) {
  // A break (SIGINT/SIGQUIT) does not displace a termination request.
  if (g_pending == SIGTERM || g_pending == SIGHUP) return;
  g_pending = signal_number;
}

}  // namespace

void install_signal_handlers() {
  struct sigaction action = {};
  action.sa_handler = record_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked key read returns with EINTR
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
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

int pending_signal() {
  return g_pending;
}

}  // namespace fernwick

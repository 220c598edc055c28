/* The clock of a preloaded stand-in and of the chip in its socket.
 *
 * Unset, STANDIN_CLOCK leaves the process on the real clock. With
 * STANDIN_CLOCK=virtual the process's monotonic clock is a virtual one that
 * the stand-in, its socket's chip and the tool share: it starts at the real
 * monotonic time of its first reading and moves only as the process spends
 * time on it, so a job's fixed waits take no real time and the chip still
 * sees every one of them.
 *
 *   clock_gettime(CLOCK_MONOTONIC)   the virtual time; each reading costs
 *                                    READ_NS, so a loop that spins on the
 *                                    clock comes to its deadline
 *   clock_nanosleep(CLOCK_MONOTONIC), nanosleep
 *                                    the virtual time goes to the end of the
 *                                    sleep, at once
 *   ppoll, poll with no descriptor to wait on and a timeout
 *                                    a signal that the call's mask lets
 *                                    through, pending already, ends it as a
 *                                    real call would (EINTR); otherwise the
 *                                    virtual time goes on by the timeout
 *   a stand-in's device call         standin_clock_spend(), the time the
 *                                    kernel's call takes
 *
 * Every other clock, and every wait on a real descriptor, is the real one.
 * Linked into each stand-in beside its own file; the calls above are the
 * stand-in's exports.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "standin_common.h"

#define EXPORT __attribute__((visibility("default")))

enum { READ_NS = 50 };

static int (*real_clock_gettime)(clockid_t, struct timespec*);
static int (*real_ppoll)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
static int (*real_poll)(struct pollfd*, nfds_t, int);
static int (*real_clock_nanosleep)(clockid_t, int, const struct timespec*, struct timespec*);
static int (*real_nanosleep)(const struct timespec*, struct timespec*);

/* -1: not read yet; then 0 (real) or 1 (virtual). */
static int virtual_mode = -1;
/* The virtual time in ns; 0 until the first reading. Shared by the threads. */
static uint64_t virtual_ns;

static void resolve_clock(void) {
  if (real_nanosleep) return;
  real_clock_gettime = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  real_ppoll = (int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*))dlsym(
      RTLD_NEXT, "ppoll");
  real_poll = (int (*)(struct pollfd*, nfds_t, int))dlsym(RTLD_NEXT, "poll");
  real_clock_nanosleep = (int (*)(clockid_t, int, const struct timespec*, struct timespec*))dlsym(
      RTLD_NEXT, "clock_nanosleep");
  real_nanosleep = (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
}

static int is_virtual(void) {
  if (virtual_mode < 0) {
    const char* value = getenv("STANDIN_CLOCK");
    virtual_mode = value != NULL && strcmp(value, "virtual") == 0;
  }
  return virtual_mode;
}

static uint64_t ns_of(const struct timespec* ts) {
  return (uint64_t)ts->tv_sec * 1000000000u + (uint64_t)ts->tv_nsec;
}

static uint64_t real_monotonic_ns(void) {
  resolve_clock();
  struct timespec ts;
  real_clock_gettime(CLOCK_MONOTONIC, &ts);
  return ns_of(&ts);
}

/* The virtual time, started at the real one when first read. */
static uint64_t virtual_now(void) {
  uint64_t now = __atomic_load_n(&virtual_ns, __ATOMIC_SEQ_CST);
  if (now != 0) return now;
  uint64_t expected = 0;
  const uint64_t start = real_monotonic_ns();
  __atomic_compare_exchange_n(&virtual_ns, &expected, start, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return __atomic_load_n(&virtual_ns, __ATOMIC_SEQ_CST);
}

static void advance_by(uint64_t ns) {
  virtual_now();
  __atomic_add_fetch(&virtual_ns, ns, __ATOMIC_SEQ_CST);
}

/* The clock moves to `deadline` if it is not there yet. */
static void advance_to(uint64_t deadline) {
  uint64_t now = virtual_now();
  while (now < deadline && !__atomic_compare_exchange_n(&virtual_ns, &now, deadline, 0,
                                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
}

uint64_t standin_clock_ns(void) {
  return is_virtual() ? virtual_now() : real_monotonic_ns();
}

void standin_clock_spend(uint64_t ns) {
  if (is_virtual()) advance_by(ns);
}

EXPORT int clock_gettime(clockid_t clock, struct timespec* ts) {
  resolve_clock();
  if (clock != CLOCK_MONOTONIC || !is_virtual()) {
    return real_clock_gettime(clock, ts);
  }
  virtual_now();
  const uint64_t value = __atomic_fetch_add(&virtual_ns, READ_NS, __ATOMIC_SEQ_CST);
  ts->tv_sec = (time_t)(value / 1000000000u);
  ts->tv_nsec = (long)(value % 1000000000u);
  return 0;
}

EXPORT int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request,
                           struct timespec* remain) {
  resolve_clock();
  if (clock != CLOCK_MONOTONIC || !is_virtual()) {
    return real_clock_nanosleep(clock, flags, request, remain);
  }
  if (request == NULL || request->tv_nsec < 0 || request->tv_nsec >= 1000000000) return EINVAL;
  if (flags & TIMER_ABSTIME) {
    advance_to(ns_of(request));
  } else {
    advance_by(ns_of(request));
  }
  return 0;
}

EXPORT int nanosleep(const struct timespec* request, struct timespec* remain) {
  resolve_clock();
  if (!is_virtual()) return real_nanosleep(request, remain);
  if (request == NULL || request->tv_nsec < 0 || request->tv_nsec >= 1000000000) {
    errno = EINVAL;
    return -1;
  }
  advance_by(ns_of(request));
  return 0;
}

/* No descriptor to wait on: only the timeout (and a signal) can end it. */
static int waits_on_nothing(const struct pollfd* fds, nfds_t count) {
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].fd >= 0) return 0;
  }
  return 1;
}

EXPORT int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                 const sigset_t* mask) {
  resolve_clock();
  if (!is_virtual() || timeout == NULL || !waits_on_nothing(fds, count)) {
    return real_ppoll(fds, count, timeout, mask);
  }
  /* With the call's mask in place for an instant: a pending signal it lets
   * through is taken now, and ends the wait. */
  const struct timespec none = {0, 0};
  const int result = real_ppoll(fds, count, &none, mask);
  if (result != 0) return result;
  advance_by(ns_of(timeout));
  return 0;
}

EXPORT int __ppoll_chk(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                       const sigset_t* mask, size_t size) {
  (void)size;
  return ppoll(fds, count, timeout, mask);
}

EXPORT int poll(struct pollfd* fds, nfds_t count, int timeout_ms) {
  resolve_clock();
  if (!is_virtual() || timeout_ms < 0 || !waits_on_nothing(fds, count)) {
    return real_poll(fds, count, timeout_ms);
  }
  const int result = real_poll(fds, count, 0);
  if (result != 0) return result;
  advance_by((uint64_t)timeout_ms * 1000000u);
  return 0;
}

EXPORT int __poll_chk(struct pollfd* fds, nfds_t count, int timeout_ms, size_t size) {
  (void)size;
  return poll(fds, count, timeout_ms);
}

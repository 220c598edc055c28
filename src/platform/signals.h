// Break and termination signals.
//
// SIGINT and SIGQUIT are the user's Ctrl+Break; SIGTERM, SIGHUP and every
// other signal that can be caught and whose default action ends the process
// (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,
// SIGSTKFLT, SIGPOLL, the real-time signals, and SIGILL, SIGTRAP, SIGABRT,
// SIGBUS, SIGFPE, SIGSEGV and SIGSYS when another process sends them) ask
// the run to end. The handlers only record the signal, and block each
// other, so the first one to run decides. The synchronous signals raised by
// a fault of the process itself are not recorded: the backend's fault
// release (below) drops the lines, and the process dies of the signal.
// Nothing below run control acts on a recorded signal: each service that
// could hold the run up (console output, a key wait, a hex file read or
// write, a frame boundary, a wait of the clock, which a signal cuts short)
// notes the pending break and returns to its caller, and run control takes
// it (take_break) at the top of the stack, in normal context. SIGPIPE is
// ignored, so a console that went away never stops a job half-way with the
// chip powered; SIGXFSZ too, so a file size limit makes a write fail
// instead of ending the process.
//
// A wait for a file descriptor (wait_for_fd) or for a time
// (sleep_unless_signal) ends when a signal is recorded, also one that lands
// in the instant before the wait begins: the signals are blocked from the
// check of the flag to the wait, and the wait (ppoll) unblocks them
// atomically.
#pragma once

#include <cstdint>
#include <string_view>

namespace fernwick {

// Installs the handlers. Before any output of the run.
void install_signal_handlers();

// True while a recorded signal waits for run control to take it: a service
// point then stops what it does and returns. Cheap: one load of a flag.
bool break_pending();

// The last words of a port when the process itself faults (SIGSEGV from a
// bad access, SIGABRT from abort(), ...): system calls that drop the lines,
// made from the signal handler, so they must need nothing but the
// descriptor and the argument, which stay valid while they are set. A
// backend sets them while its port is open and clears them (null) before it
// closes the descriptor. A call with a hold is followed by a sleep of that
// long (nanosleep, which is async-signal-safe) before the next call.
struct FaultRelease {
  int fd;
  unsigned long request;  // an ioctl
  const void* argument;
  unsigned hold_ms = 0;
};
void set_fault_release(const FaultRelease* calls, int count);

// The pending signal, taken: its number, or 0 when none is pending. From
// here breaks are disarmed, so the way out that follows runs to its end.
int take_break();

// After this, recorded signals are dropped: used once the run is on its way
// out.
void disarm_breaks();

// True once a signal has been recorded in this run, acted on or not. The run
// is then on its way out, and nothing may hold it up: console output that
// cannot be written at once is dropped.
bool signal_recorded();

// Waits until `fd` is ready for `events` (poll's POLLIN or POLLOUT), until
// `timeout_ms` has passed (-1: no limit), or until a signal is recorded that
// run control will act on. Returns the descriptor's poll events, or 0 after a
// signal or the timeout (break_pending() tells the two apart).
//
// Test hook, in a test build (FERNWICK_TEST_HOOKS) only: with
// FERNWICK_TEST_WAIT_SIGNAL=NAME@N (NAME as signal_by_name reads it) the Nth
// wait for input (POLLIN) of the run raises the signal in the tool between
// the check of the flag and the wait, the instant in which a signal would
// otherwise be missed; with NAME@sleep:N the Nth call of sleep_unless_signal
// does the same.
short wait_for_fd(int fd, short events, int timeout_ms);

// Sleeps until the monotonic clock reads `wake_ns`, or until a signal is
// recorded that run control will act on: one ppoll with no descriptors and the
// time left as its timeout, so a signal ends it at once. May return early
// for other signals too: break_pending() tells.
void sleep_unless_signal(uint64_t wake_ns);

// The number of a signal from its name ("SIGUSR1", "SIGRTMIN+3",
// "SIGRTMAX"), for the test hooks; 0 for a name it does not know.
int signal_by_name(std::string_view name);

// While the chip is powered a stop from the terminal (SIGTSTP, SIGTTIN,
// SIGTTOU) is ignored: a stopped process would leave VPP on the chip.
void ignore_terminal_stops(bool ignore);

}  // namespace fernwick

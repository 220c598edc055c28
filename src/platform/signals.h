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
// release (below) drops the lines, and the process dies of the signal. The run acts on it at its
// next service point (console output, a key wait, a hex file read or write, a frame boundary, a
// wait of the clock, which a signal cuts short) by calling the break action that run control set,
// in normal context. SIGPIPE is ignored, so a console that went away never stops a job half-way
// with the chip powered; SIGXFSZ too, so a file size limit makes a write fail instead of ending the
// process.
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

// The last words of a port when the process itself faults (SIGSEGV from a
// bad access, SIGABRT from abort(), ...): system calls that drop the lines,
// made from the signal handler, so they must need nothing but the
// descriptor and the argument, which stay valid while they are set. A
// backend sets them while its port is open and clears them (null) before it
// closes the descriptor.
struct FaultRelease {
  int fd;
  unsigned long request;  // an ioctl
  const void* argument;
};
void set_fault_release(const FaultRelease* calls, int count);

// The action for a recorded signal; it ends the process and does not return.
using BreakAction = void (*)(int signal_number);
void set_break_action(BreakAction action);

// Acts on a recorded signal, if any, and if breaks are armed. Cheap: one load
// of a flag when nothing is pending.
void service_point();

// After this, recorded signals are dropped: used once the run is on its way
// out (the action itself runs disarmed, so its output cannot recurse).
void disarm_breaks();

// True once a signal has been recorded in this run, acted on or not. The run
// is then on its way out, and nothing may hold it up: console output that
// cannot be written at once is dropped.
bool signal_recorded();

// Waits until `fd` is ready for `events` (poll's POLLIN or POLLOUT), until
// `timeout_ms` has passed (-1: no limit), or until a signal is recorded that
// breaks will act on. Returns the descriptor's poll events, or 0 after a
// signal or the timeout (the caller's next service point acts on a signal).
//
// Test hook, in a test build (FERNWICK_TEST_HOOKS) only: with
// FERNWICK_TEST_WAIT_SIGNAL=NAME@N (NAME as signal_by_name reads it) the Nth
// wait for input (POLLIN) of the run raises the signal in the tool between
// the check of the flag and the wait, the instant in which a signal would
// otherwise be missed; with NAME@sleep:N the Nth call of sleep_unless_signal
// does the same.
short wait_for_fd(int fd, short events, int timeout_ms);

// Sleeps until the monotonic clock reads `wake_ns`, or until a signal is
// recorded that breaks will act on: one ppoll with no descriptors and the
// time left as its timeout, so a signal ends it at once. May return early
// for other signals too; the caller's next service point acts on a signal.
void sleep_unless_signal(uint64_t wake_ns);

// The number of a signal from its name ("SIGUSR1", "SIGRTMIN+3",
// "SIGRTMAX"), for the test hooks; 0 for a name it does not know.
int signal_by_name(std::string_view name);

// While the chip is powered a stop from the terminal (SIGTSTP, SIGTTIN,
// SIGTTOU) is ignored: a stopped process would leave VPP on the chip.
void ignore_terminal_stops(bool ignore);

}  // namespace fernwick

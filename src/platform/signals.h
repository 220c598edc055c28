// Break and termination signals.
//
// SIGINT and SIGQUIT are the user's Ctrl+Break; SIGTERM and SIGHUP ask the
// run to end. The handlers only record the signal. The run acts on it at its
// next service point (console output, a key wait, a hex file read or write,
// a frame boundary, every millisecond of a wait) by calling the break action
// that run control set, in normal context. SIGPIPE is ignored, so a console
// that went away never stops a job half-way with the chip powered; SIGXFSZ
// too, so a file size limit makes a write fail instead of ending the process.
//
// A wait for a file descriptor (wait_for_fd) ends when a signal is recorded,
// also one that lands in the instant before the wait begins: the signals are
// blocked from the check of the flag to the wait, and the wait (ppoll)
// unblocks them atomically.
#pragma once

namespace fernwick {

// Installs the handlers. Before any output of the run.
void install_signal_handlers();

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
// FERNWICK_TEST_WAIT_SIGNAL=NAME@N (NAME one of SIGINT, SIGQUIT, SIGTERM,
// SIGHUP) the Nth wait for input (POLLIN) of the run raises the signal in the
// tool between the check of the flag and the wait, the instant in which a
// signal would otherwise be missed.
short wait_for_fd(int fd, short events, int timeout_ms);

// While the chip is powered a stop from the terminal (SIGTSTP, SIGTTIN,
// SIGTTOU) is ignored: a stopped process would leave VPP on the chip.
void ignore_terminal_stops(bool ignore);

}  // namespace fernwick

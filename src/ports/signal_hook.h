// Test hook, for the tool's own end-to-end tests: places a signal at an
// exact point of a run, so a test of the way a run ends need not race the
// tool with sleeps.
//
//   FERNWICK_TEST_SIGNAL=[kill:]NAME@N[,...]  NAME: SIGINT, SIGQUIT, SIGTERM,
//                                             SIGHUP, SIGPIPE, SIGKILL, SIGUSR1,
//                                             ..., SIGRTMIN+k (signal_by_name)
//
// kill:NAME@N sends it from another process instead (a child that kills the
// tool and is waited for): for the signals that tell a fault of the tool
// itself (SIGSEGV, SIGABRT, ...), which it raises, from one sent to it.
// fault:SIGSEGV@N makes a real fault there: a store to an unmapped address.
// portfail@N (no signal): from the Nth call on, the port has stopped
// answering ("Input/output error"): no call reaches it, samples read as a
// port without its chip, waits and the release fail, as when a cable is
// pulled.
//
// NAME@OUT:N counts N (>= 1) from the first port call that begins once OUT
// bytes of console text are out (platform/console.h, console_bytes()), so a
// test can place a signal a number of calls after a text ("Erasing PIC
// memory... Done.\n"). Closing the port then also reports, for each OUT,
// "test hook: OUT bytes of output after call K\n": the calls made before
// it.
//
// N >= 1 raises the signal in the tool itself at the start of the Nth port
// call (set_lines, read_status, wait_ms, release, and each step of a run; counted
// from 1 over the run), before the call reaches the port. A run reaches the
// port whole, as it would without the hook, and is split only at a step
// where a signal is planned. Several signals may share one N and are
// raised in the order given. N = 0 raises it as the run starts, before its
// first output and before any port is open. While FERNWICK_TEST_SIGNAL is set,
// closing the port writes "test hook: N port calls\n" on standard error, so a
// test can find the number of a run's last call. A value that cannot be
// read is reported there and ignored. Unset, the hook is not in the way.
//
//   FERNWICK_TEST_PORT_LOG=PATH  writes every port call of the run to PATH,
//                                one line each, in order: "P 12" a pattern
//                                (set_lines, or a run's step), "S 5f" a
//                                sample and the status it gave, "W 10" a
//                                wait of its milliseconds, "X" the release
//                                (a release through a pattern: "P", "W"
//                                and "X", one call).
//                                No time stamps: the same job on the same
//                                chip gives the same log, byte for byte.
//
// Only a test build (FERNWICK_TEST_HOOKS) has the hook: in any other the two
// functions below do nothing, and the variable is never read.
#pragma once

#include <memory>

#include "ports/port.h"

namespace fernwick {

#ifdef FERNWICK_TEST_HOOKS
// The signals for N = 0; run control calls it first of all.
void raise_start_signals();

// `port` itself when the variable is unset; otherwise a port that counts
// the calls on the way to `port` and raises the signals.
std::unique_ptr<Port> wrap_for_signal_hook(std::unique_ptr<Port> port);
#else
inline void raise_start_signals() {}
inline std::unique_ptr<Port> wrap_for_signal_hook(std::unique_ptr<Port> port) {
  return port;
}
#endif

}  // namespace fernwick

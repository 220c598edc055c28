// Break and termination signals.
//
// SIGINT and SIGQUIT are the user's Ctrl+Break; SIGTERM and SIGHUP ask the
// run to end. The handlers only record the signal. The run acts on it at its
// next service point (console output, a key wait, a hex file read or write,
// a frame boundary, every millisecond of a wait) by calling the break action
// that run control set, in normal context. SIGPIPE is ignored, so a console
// that went away never stops a job half-way with the chip powered; SIGXFSZ
// too, so a file size limit makes a write fail instead of ending the process.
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

// The signal recorded and not yet acted on, or 0.
int pending_signal();

}  // namespace fernwick

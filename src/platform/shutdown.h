// The one way out of the process. Every end of a run, the normal ones and
// those from deep inside a job (break, signal, port failure), comes here:
// the registered exit hooks run, last registered first (terminal restored,
// temporary output file removed, simulated chip saved, trace closed), then
// the process ends with the status.
#pragma once

namespace fernwick {

class ExitHook {
 public:
  virtual ~ExitHook() = default;
  virtual void at_exit() = 0;
};

void register_exit_hook(ExitHook* hook);
void unregister_exit_hook(ExitHook* hook);

// Runs the hooks once each, in reverse order of registration, and ends the
// process with `status`.
[[noreturn]] void end_process(int status);

// Runs the hooks without ending the process (tests).
void run_exit_hooks();

}  // namespace fernwick

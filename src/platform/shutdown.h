// The last act of a process: standard I/O flushed, then _exit with the
// status. Nothing else runs: no atexit handler, no destructor. Run control's
// shutdown does the steps of the way out in its own order and ends here.
#pragma once

namespace fernwick {

[[noreturn]] void end_process(int status);

}  // namespace fernwick

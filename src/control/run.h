// Run control: the command line, the prompts, the order of each job's steps,
// the exit status of every way a run ends, the break handler, and the one
// way out of a run.
//
// A run owns what it opens: the port and the link over it, the read job's
// output file, the terminal session and (inside the port) the trace. A
// break, a signal or a port failure deep inside a job is only noted there:
// each layer returns to its caller, and the run acts on it here, at the top
// of the stack, with no port call under way. Every end of a run comes to
// one shutdown(status), and it does its steps in one fixed order: the lines
// low (confirmed on the pins before "Now it is safe time to pull PIC out."
// is printed; a release that cannot be confirmed is the port's failure,
// status 2), the port closed (the trace completed, then the simulated chip
// saved), a temporary output file removed, the terminal restored, the
// process ended with the status.
#pragma once

namespace fernwick {

// Runs the tool and ends the process through the shutdown path; the status
// is returned only to keep main's shape.
int run(int argc, char** argv);

}  // namespace fernwick

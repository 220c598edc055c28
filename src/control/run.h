// Run control: the command line, the prompts, the order of each job's steps,
// the exit status of every way a run ends, and the break handler.
#pragma once

namespace fernwick {

// Runs the tool and ends the process through the shutdown path; the status
// is returned only to keep main's shape.
int run(int argc, char** argv);

}  // namespace fernwick

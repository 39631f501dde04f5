// The command line: m3snap -ms|-sm|-mz|-zm SOURCE DESTINATION [-Bn] [-L] [-C], or -h for
// help, or -i FILE... to see what files hold; -C is an option of -zm alone.
#pragma once

#include "driver/job.hpp"

namespace m3snap {

using conversion = void (*)(const job&);

// What a command line asks for: the job, and the conversion to give it (nullptr when the
// help was asked for, or a look at the job's files).
struct command {
    job task;
    conversion routine = nullptr;
    bool info = false; // -i
};

// Reads the command line into a job and chooses its conversion; prints the help when it
// is asked for. A faulty command line throws `fatal`.
command parse_command_line(int argc, char** argv);

// The whole program: parses, converts, and turns every fatal error into its one line
// on standard error. Returns the exit status.
int run(int argc, char** argv);

} // namespace m3snap

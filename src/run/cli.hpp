// The command line: m3snap -ms|-sm|-mz|-zm SOURCE DESTINATION [-Bn] [-L] [-C], or -h for
// help, or -i FILE... to see what files hold; -C is an option of -zm alone.
#pragma once

#include "run/job.hpp"

namespace m3snap {

// What a command line asks for.
struct command {
    enum class action { help, info, convert };
    action what = action::help;
    conversion routine = conversion::ms; // for action::convert
    job task;
};

// Reads the command line after the program's name into a command. A faulty command line
// throws its `failure`.
command parse_command_line(int argc, char** argv);

} // namespace m3snap

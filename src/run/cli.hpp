// The command line: m3snap -ms|-sm|-mz|-zm SOURCE DESTINATION [-Bn] [-L] [-C], or -h for
// help, or -i FILE... to see what files hold; -C is an option of -zm alone. Beside them:
// -zd SOURCE... IMAGE [-L] [-C], -dz IMAGE... FOLDER, -p SOURCE... PICTURE, and the two
// exact arguments --help and --version.
#pragma once

#include "run/job.hpp"

namespace m3snap {

// What a command line asks for.
struct command {
    enum class action { help, help_out, version, info, convert, to_disks, from_disks, picture };
    action what = action::help;
    conversion routine = conversion::ms; // for action::convert
    job task;
};

// Reads the command line into a command. A faulty command line throws its `failure`.
command parse_command_line(int argc, char** argv);

} // namespace m3snap

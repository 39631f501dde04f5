// The command line: m3snap -ms|-sm|-mz SOURCE DESTINATION [-Bn] [-L], or -h for help.
#pragma once

namespace m3snap {

using conversion = void (*)();

// Reads the command line into the settings and returns the conversion it names, or
// nullptr after printing the help. A faulty command line throws `fatal`.
conversion parse_command_line(int argc, char** argv);

// The whole program: parses, converts, and turns every fatal error into its one line
// on standard error. Returns the exit status.
int run(int argc, char** argv);

} // namespace m3snap

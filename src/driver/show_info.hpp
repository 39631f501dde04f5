// The -i run: what each file named on the command line holds, on standard output.
#pragma once

#include "driver/job.hpp"

namespace m3snap {

// Prints the lines of info/info.hpp for each of the job's files, in turn. A file that
// cannot be read gets its one line on standard error and the run goes on with the
// others. Returns the exit status: 1 when any file could not be read, else 0; a failed
// write to standard output ends the run via wrerr.
int show_info(const job& j);

} // namespace m3snap

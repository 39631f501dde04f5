// A run of the program: the command line, the conversion or the look at files it asks
// for, every file it touches on the host, and every line it prints.
#pragma once

#include <string_view>

#include "run/job.hpp"

namespace m3snap {

// The whole program: parses, runs, and prints every failure as its one line on standard
// error. Returns the exit status.
int run(int argc, char** argv);

// The program as the system starts it: its descriptors made safe, its arguments as the
// system gives them (on Windows, in UTF-8), then run.
int run_program(int argc, char** argv);

// Carries out one conversion of `j`: reads its sources, writes its files (loose or inside
// disk images) and prints its messages. Its failure, if any, is thrown once every file it
// leaves behind is as it leaves it.
void run_conversion(conversion routine, const job& j);

// -i: prints what each of the job's files holds. A file that cannot be read gets its one
// line on standard error and the run goes on with the others. Returns the exit status: 1
// when any file could not be read, else 0; a failed write to standard output is thrown.
int show_info(const job& j, std::string_view progname);

} // namespace m3snap

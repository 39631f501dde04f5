// The one place that prints, and the only one that knows the program's name: the help,
// the warnings and notices a run says, and the line of each failure.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "errors/errors.hpp"

namespace m3snap {

// The help text, on standard error (on standard output, for --help).
void print_help(std::string_view progname, std::FILE* to = stderr);
// "m3snap 2.00", on standard output.
void print_version();
// A warning or notice, where it goes.
void print(const message& m);
// One line of what -i, -zd or -dz says, on standard output.
void print_line(const std::string& line);
// Flushes standard output: a write there that failed, now or before, ends the run via
// write_error("standard output").
void finish_standard_output();
// The line of a failure, on standard error.
void print(const failure& f, std::string_view progname);
// "Out of memory", on standard error.
void print_out_of_memory();

} // namespace m3snap

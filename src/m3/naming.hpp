// The data file of an M3 snapshot is named after its loader file: the name part (after
// the last "/", "\" or ":") gets a "c" added, or its eighth character replaced by "c"
// when it has eight or more.
#pragma once

#include <string>

namespace m3snap {

// Returns the data file name for the loader file `name` and writes the data file's name
// part into the loader's name field.
std::string mkdname(const char* name);

} // namespace m3snap

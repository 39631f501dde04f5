// The one road by which every conversion opens its source and creates its destinations.
#pragma once

#include <initializer_list>
#include <string>

#include "driver/file.hpp"
#include "driver/job.hpp"

namespace m3snap {

// Opens the file `name` for reading; "Cannot open" when that fails.
stream open_source(const job& j, const std::string& name);

// Creates or truncates the file `name` for writing; "Cannot create" when that fails, and,
// before it is touched, when it is the same file as one of the open streams in `keep`.
stream create_destination(const job& j, const std::string& name,
                          std::initializer_list<const stream*> keep);

} // namespace m3snap

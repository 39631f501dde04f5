// A source of any switch that reads snapshots, read as the run reads files: the file, and
// for one file of an M3 snapshot the other one beside it.
#pragma once

#include <string>

#include "convert/sources.hpp"
#include "run/files.hpp"

namespace m3snap {

// Reads the file `name`, a member of a ZIP archive (ARCHIVE.zip:MEMBER) as well as any
// other; "Cannot open" when it cannot be read.
source_file open_any(const std::string& name, run_files& files);

// Reads the source `name` and, when it is one file of an M3 snapshot, the other.
snapshot_source open_snapshot(const std::string& name, run_files& files);

} // namespace m3snap

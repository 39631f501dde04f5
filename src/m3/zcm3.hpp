// Any common emulator snapshot to M3: a .Z80 file of any version or a .SNA file of a 48K or
// 128K machine, told apart by content.
#pragma once

#include "driver/file.hpp"
#include "driver/job.hpp"

namespace m3snap {

// The job's source to an M3 snapshot: the loader file that is the job's destination, and
// its data file, named after it as -sm names it. The whole source is read and checked
// before any file is created. What the snapshot cannot keep is named on standard error.
void zcm3(const job& j);
// As zcm3, with the job's source already open as `src`, at its start.
void store_as_m3(const job& j, stream& src);

} // namespace m3snap

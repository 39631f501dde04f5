// The runs over many files: -zd puts snapshot files onto a series of disk images, -dz takes
// every M3 snapshot of disk images out as .Z80 files. One file's failure is its line on
// standard error and the run goes on; the exit status is 1 when any file was left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/job.hpp"

namespace m3snap {

// -zd: the job's files onto the image the destination names, and the images after it.
int put_on_disks(const job& j, std::string_view progname);
// -dz: every M3 snapshot on the job's files (disk images) into the destination folder.
int take_off_disks(const job& j, std::string_view progname);

} // namespace m3snap

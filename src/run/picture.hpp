// -p: the screens of snapshot files and disk images drawn into one PNG file.
#pragma once

#include <string_view>

#include "run/job.hpp"

namespace m3snap {

// Draws the job's files into the PNG its destination names: the screen of one snapshot
// file, or a contact sheet of every snapshot's screen when there are several files or a
// disk image among them. A file that cannot be drawn gets its line on standard error and
// the others are still drawn; the exit status is then 1.
int make_picture(const job& j, std::string_view progname);

} // namespace m3snap

// The lines that show what a +3 disk image holds: one plain line per file.
#pragma once

#include <string>

#include "dsk/disk.hpp"

namespace m3snap {

// "NAME.TYP: <size> bytes", with "<user>:" in front outside user area 0, and the +3DOS
// type behind it where the file has a header, e.g.
// "M3GAME: 361 bytes, +3DOS BASIC program, LINE 10"; a file that cannot be read ends
// with why, e.g. "B: 20480 bytes, unreadable: track 5 side 0 is missing", and one that
// shares blocks with another with that, e.g. "A: 3072 bytes, doubtful: shares block 3
// with file B".
std::string file_line(const disk_file& f);

} // namespace m3snap

// What a file holds, in plain lines that are easy to read and to grep: one line per item,
// each beginning with the name of the file it is about.
//
// A disk image gets a line for itself, one for each of its files (IMAGE:NAME: ...), and
// one for each M3 snapshot on it: a loader file with the data file that its name gives,
// or a file of either kind without the other. Any other file gets one line that says what
// it is (an M3 loader or data file, a .SNA or .Z80 snapshot) with its machine, or that it
// is not a snapshot file this program knows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace m3snap {

// The lines for the file `name` whose contents are `bytes`. A disk image is told by its
// signature, or by a name ending in ".dsk" (any case); `name` is IMAGE:NAME for a file
// inside an image. A damaged disk image, or a damaged snapshot of the kind its name says
// (".sna" or ".z80"), ends via the readers' fatal errors.
std::vector<std::string> describe_file(std::span<const std::uint8_t> bytes, std::string_view name);

} // namespace m3snap

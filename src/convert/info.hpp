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

#include "dsk/disk.hpp"

namespace m3snap {

// True when the file `name` with contents `bytes` is to be read as a disk image: by its
// signature, or by a name ending in ".dsk" (any case).
bool is_disk_image_file(std::span<const std::uint8_t> bytes, std::string_view name);

// The lines for the disk image `disk`, named `name`.
std::vector<std::string> describe_disk(const disk_image& disk, std::string_view name);

// The line for the file `name` (IMAGE:NAME for a file inside an image) whose contents are
// `bytes`, which is not a disk image. A damaged snapshot of the kind its name says (".sna"
// or ".z80") is a failure.
std::vector<std::string> describe_file(std::span<const std::uint8_t> bytes, std::string_view name);

// The lines for the file `name` whose contents are `bytes`, read up to one byte more than
// largest_file: a disk image's or another file's.
std::vector<std::string> describe(std::vector<std::uint8_t> bytes, std::string_view name);

} // namespace m3snap

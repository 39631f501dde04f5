// What every switch that reads snapshots takes as one: an emulator snapshot file (.Z80,
// .SNA, .SZX), or an M3 snapshot given by either of its two files, the other found as -mz
// and -i find it; and a disk image, which -zd takes for every M3 snapshot on it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "convert/pairs.hpp"
#include "convert/result.hpp"
#include "dsk/disk.hpp"
#include "machine/machine.hpp"

namespace m3snap {

// The other file of the M3 snapshot that `source` is one file of, and whether the
// snapshot can be read without it: the loader of a data file only gives a 128K snapshot
// its sound registers, the data file of a loader holds everything else. `image` is the
// image `source` is inside, as it is read, or nothing. Nothing when `source` is no M3 file.
struct other_file {
    loader_place place;
    bool needed;
};
std::optional<other_file> other_file_of(const source_file& source, const disk_image* image);

// A source as the run read it: the file, and for one file of an M3 snapshot the other, as
// other_file_of names it (`other` is nothing when it could not be read).
struct snapshot_source {
    source_file file;
    std::optional<other_file> wanted = std::nullopt;
    std::optional<source_file> other = std::nullopt;
};

// The snapshot that `source` holds. A damaged snapshot is a failure; so is a loader whose
// data file is missing.
snapshot_read read_source(const snapshot_source& source);

// The M3 snapshots on the disk image `image`, whose bytes are `bytes`, as names of their
// loaders inside it (IMAGE:NAME), in directory order; a loader without its data file is
// passed over.
std::vector<std::string> m3_snapshots_in(std::vector<std::uint8_t> bytes, const std::string& image);

} // namespace m3snap

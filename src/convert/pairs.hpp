// The M3 snapshots on a disk image. A loader file holds the name of its data file, and
// inside an image that record is what pairs them: a pair renamed together stays a pair,
// and two loaders whose names share their first seven characters never share a data
// file unnoticed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dsk/disk.hpp"
#include "dsk/name.hpp"

namespace m3snap {

// An M3 loader file in user area 0 of a disk, and the data file its record names.
struct m3_loader_entry {
    plus3_name loader;
    std::vector<std::uint8_t> contents;
    std::string named;              // the record's name, as the loader holds it
    std::optional<plus3_name> data; // the same as a +3DOS name, when it is one
};

// The text of the data file name in the name field of the loader file `loader`.
std::string data_name_in(std::span<const std::uint8_t> loader);

// Every M3 loader in user area 0 of `disk`, in directory order.
std::vector<m3_loader_entry> m3_loaders(const disk_image& disk);

// The name of the loader among `loaders` whose record names the data file `data`;
// nothing when none does.
std::optional<plus3_name> loader_naming(const std::vector<m3_loader_entry>& loaders,
                                        const plus3_name& data);

} // namespace m3snap

// The M3 snapshots on a disk image. A loader file holds the name of its data file, and
// inside an image that record is what pairs them: a pair renamed together stays a pair,
// and two loaders whose names share their first seven characters never share a data
// file unnoticed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/result.hpp"
#include "dsk/disk.hpp"
#include "dsk/name.hpp"

namespace m3snap {

// An M3 loader file of a disk, and the data file its record names, in the same user area.
struct m3_loader_entry {
    plus3_name loader;
    std::vector<std::uint8_t> contents;
    std::string named;              // the record's name, as the loader holds it
    std::optional<plus3_name> data; // the same as a +3DOS name, when it is one
    unsigned user = 0;              // the user area of both
};

// A file of user area `user` as the name IMAGE:NAME gives it after the image's: "NAME" in
// user area 0, "N:NAME" in user area N.
std::string member_text(unsigned user, const plus3_name& name);

// The text of the data file name in the name field of the loader file `loader`.
std::string data_name_in(std::span<const std::uint8_t> loader);

// Every M3 loader of `disk`, of every user area, in directory order.
std::vector<m3_loader_entry> m3_loaders(const disk_image& disk);

// The name of the loader among `loaders` of user area `user` whose record names the data
// file `data`; nothing when none does.
std::optional<plus3_name> loader_naming(const std::vector<m3_loader_entry>& loaders,
                                        const plus3_name& data, unsigned user = 0);

// Where -mz finds the loader of the data file named `data`, from which a 128K snapshot
// takes its sound registers: inside an image (`image`, the image `data` names, as it is
// read) the loader whose record names the data file, read whole; else, and for a loose
// file, the data file's name without its "c", of which only the part with the sound
// registers is read.
struct loader_place {
    std::string name;
    std::size_t bytes; // how much of it to read at most
};
loader_place loader_place_of(const std::string& data, const disk_image* image);

// The image that a result's M3 snapshot is written into, when its loader and data file
// are both inside one; nothing for loose files, which keep the naming rule.
std::optional<std::string> pair_image(const conversion_result& r);

// Inside an image a loader may not be its own data file (an eight-character name whose
// eighth character is c): "Cannot create" for the loader. Checked before anything is
// created.
void refuse_loader_as_data_file(const conversion_result& r);

// Nor may its data file be the one another loader on the image names, which would then
// load this snapshot: "Cannot create" for the loader. Checked on `disk`, the image of
// pair_image(r), as it is once the run has its turn at it.
void refuse_shared_data_file(const conversion_result& r, const disk_image& disk);

} // namespace m3snap

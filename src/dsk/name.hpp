// Names of files inside +3 disk images: the IMAGE:NAME form of a command-line name, and
// +3DOS file names as the directory stores them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace m3snap {

// The file `name` inside the disk image file `image`.
struct image_member {
    std::string image;
    std::string name;
};

// `IMAGE:NAME` when the part before the last ':' ends in ".dsk" (any case) and NAME holds
// no '/' or '\'; nothing for every other name, which is an ordinary file.
std::optional<image_member> split_image_name(std::string_view name);

// A +3DOS name as a directory entry holds it: eight name and three type characters, upper
// case, space filled.
using plus3_name = std::array<std::uint8_t, 11>;

// The +3DOS name for `name` (up to eight characters, an optional '.' and up to three
// more, any case); nothing for a name +3DOS cannot hold.
std::optional<plus3_name> to_plus3_name(std::string_view name);
// The same, where a name +3DOS cannot hold ends the run via bad_image(image, ...).
plus3_name plus3_name_of(std::string_view name, std::string_view image);

// "NAME.TYP", or "NAME" without a type, as a one-line printable string.
std::string plus3_text(const plus3_name& name);

} // namespace m3snap

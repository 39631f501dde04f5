// Names of files inside +3 disk images: the IMAGE:NAME and IMAGE:N:NAME forms of a
// command-line name, and +3DOS file names as the directory stores them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace m3snap {

// True when `name` is the name of a disk image: it ends in ".dsk", in any case.
bool has_disk_image_name(std::string_view name);

// The file `name` of user area `user` inside the disk image file `image`.
struct image_member {
    std::string image;
    unsigned user;
    std::string name;
};

inline constexpr unsigned max_user = 15;

// `IMAGE:NAME` (user area 0) or `IMAGE:N:NAME` (user area N, 0 to 15) when IMAGE ends in
// ".dsk" (any case) and NAME holds no '/' or '\'; nothing for every other name, which is
// an ordinary file.
std::optional<image_member> split_image_name(std::string_view name);

// A +3DOS name as a directory entry holds it: eight name and three type characters, upper
// case, space filled.
using plus3_name = std::array<std::uint8_t, 11>;

// The +3DOS name for `name`: up to eight characters, an optional '.' and up to three more,
// any case. A character that cannot be typed or that +3DOS keeps out of names is written
// [HH], its code in two hex digits (00 to 7F), and counts as one character; '[' never
// stands for itself. Nothing for a name +3DOS cannot hold.
std::optional<plus3_name> to_plus3_name(std::string_view name);
// The same, where a name +3DOS cannot hold ends the run via bad_name(name, image, ...),
// control characters in either shown as '?'.
plus3_name plus3_name_of(std::string_view name, std::string_view image);

// "NAME.TYP", or "NAME" without a type, as to_plus3_name reads it back: every byte that
// is not a character of a typed name written [HH], quotes, a space before the end of its
// part and a blank name included.
std::string plus3_text(const plus3_name& name);

} // namespace m3snap

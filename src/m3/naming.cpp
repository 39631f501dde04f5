/*
 * Turns a loader file name into its data file name and back by editing characters alone, so a dot
 * or extension counts like any other.
 */
#include "m3/naming.hpp"

namespace m3snap {

namespace {

constexpr std::size_t name_part_max = 8;

// Where the name part of `name` starts: after its last "/", "\" or ":".
std::size_t name_part(std::string_view name) {
    const std::size_t sep = name.find_last_of("/\\:");
    return sep == std::string_view::npos ? 0 : sep + 1;
}

} // namespace

std::string data_file_name(std::string_view name) {
    std::string data(name);
    const std::size_t start = name_part(data);
    // "dir/snapshot1" has 9 characters from offset 4 on, so it is cut to 11 and becomes
    // "dir/snapshoc".
    if (data.size() - start >= name_part_max) data.resize(start + name_part_max - 1);
    data.push_back('c');
    return data;
}

void set_name_field(loader_image& loader, std::string_view data_name) {
    const std::string_view part = data_name.substr(name_part(data_name));
    for (std::size_t j = 0; j < loader_field::name_field_size; ++j)
        loader[loader_field::name_field + j] =
            j < part.size() ? static_cast<std::uint8_t>(part[j]) : std::uint8_t{0xFF};
}

// Not a full inverse: a character that the "c" replaced is lost, so "snapshoc" gives "snapsho".
std::string loader_name(std::string_view data_name) {
    std::string name(data_name);
    if (!name.empty() && (name.back() == 'c' || name.back() == 'C')) name.pop_back();
    return name;
}

} // namespace m3snap

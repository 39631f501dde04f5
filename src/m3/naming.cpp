#include "m3/naming.hpp"

#include "m3/loader.hpp"

namespace m3snap {

namespace {

constexpr std::size_t name_part_max = 8;

} // namespace

std::string mkdname(const char* name) {
    std::string data(name);
    const std::size_t sep = data.find_last_of("/\\:");
    const std::size_t start = sep == std::string::npos ? 0 : sep + 1;
    if (data.size() - start >= name_part_max) data.resize(start + name_part_max - 1);
    data.push_back('c');
    for (std::size_t j = 0; j < loff::name_field_size; ++j) {
        const std::size_t k = start + j;
        m3loader[loff::name_field + j] =
            k < data.size() ? static_cast<std::uint8_t>(data[k]) : std::uint8_t{0xFF};
    }
    return data;
}

} // namespace m3snap

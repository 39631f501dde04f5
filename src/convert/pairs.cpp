#include "convert/pairs.hpp"

#include <algorithm>

#include "convert/identify.hpp"
#include "dsk/record.hpp"
#include "m3/loader.hpp"

namespace m3snap {

std::string data_name_in(std::span<const std::uint8_t> loader) {
    std::string name;
    for (std::size_t i = loader_field::name_field; i < loader_field::name_field + loader_field::name_field_size; ++i) {
        if (i >= loader.size() || loader[i] == 0xFF) break;
        name.push_back(static_cast<char>(loader[i]));
    }
    return name;
}

std::vector<m3_loader_entry> m3_loaders(const disk_image& disk) {
    std::vector<m3_loader_entry> loaders;
    for (const disk_file& f : disk.files()) {
        // Only a file of about the loader's size can be one: nothing else is read.
        if (f.user != 0 || !f.fault.empty() || f.size < loader_size ||
            f.size >= loader_size + record_size)
            continue;
        std::optional<std::vector<std::uint8_t>> contents = disk.read(0, f.name);
        if (!contents || identify(*contents) != file_kind::m3_loader) continue;
        std::string named = data_name_in(*contents);
        std::optional<plus3_name> data = to_plus3_name(named);
        loaders.push_back({f.name, std::move(*contents), std::move(named), data});
    }
    return loaders;
}

std::optional<plus3_name> loader_naming(const std::vector<m3_loader_entry>& loaders,
                                        const plus3_name& data) {
    const auto it = std::find_if(loaders.begin(), loaders.end(),
                                 [&data](const m3_loader_entry& l) { return l.data == data; });
    if (it == loaders.end()) return std::nullopt;
    return it->loader;
}

} // namespace m3snap

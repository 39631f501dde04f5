#include "convert/sources.hpp"

#include <limits>

#include "convert/identify.hpp"
#include "convert/info.hpp"
#include "dsk/name.hpp"
#include "m3/naming.hpp"
#include "m3/reader.hpp"

namespace m3snap {

namespace {

constexpr std::size_t whole_file = std::numeric_limits<std::size_t>::max();

// The data file of the loader `source`: inside an image the one its record names, else
// the loader's name and c.
std::string data_file_of(const source_file& source, const disk_image* image) {
    if (const std::optional<image_member> m = image ? split_image_name(source.name) : std::nullopt)
        if (const std::optional<plus3_name> data = to_plus3_name(data_name_in(source.bytes)))
            return m->image + ":" + (m->user ? std::to_string(m->user) + ":" : "") +
                   plus3_text(*data);
    return data_file_name(source.name);
}

} // namespace

std::optional<other_file> other_file_of(const source_file& source, const disk_image* image) {
    switch (identify(source.bytes)) {
    case file_kind::m3_data:
        return other_file{loader_place_of(source.name, image), false};
    case file_kind::m3_loader:
        return other_file{{data_file_of(source, image), whole_file}, true};
    default:
        return std::nullopt;
    }
}

snapshot_read read_source(const snapshot_source& s) {
    const source_file& source = s.file;
    const std::optional<source_file>& other = s.other;
    const std::optional<other_file>& wanted = s.wanted;
    if (!wanted) return read_snapshot_file(source);
    if (!wanted->needed) {
        std::optional<std::span<const std::uint8_t>> loader;
        if (other) loader = other->bytes;
        return {"M3 snapshot", read_m3(source.bytes, loader, source.name), {}};
    }
    if (!other) cannot_open(wanted->place.name);
    if (identify(other->bytes) != file_kind::m3_data)
        bad_snapshot(source.name, "its data file " + other->name + " is not an M3 data file");
    return {"M3 snapshot", read_m3(other->bytes, source.bytes, other->name), {}};
}

std::vector<std::string> m3_snapshots_in(std::vector<std::uint8_t> bytes, const std::string& image) {
    const disk_image disk(std::move(bytes), image);
    std::vector<std::string> names;
    for (const m3_loader_entry& l : m3_loaders(disk))
        if (l.data && disk.has_name(*l.data)) names.push_back(image + ":" + plus3_text(l.loader));
    return names;
}

} // namespace m3snap

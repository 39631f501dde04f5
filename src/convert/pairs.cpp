/*
 * Finds the M3 loaders on a disk image and the data files they name, and uses those records to
 * locate a loader or to refuse a new snapshot. m3_loaders() is the base: it reads the likely files
 * and turns each name record into a +3DOS name. The checks on a conversion result work only when
 * both its files lie inside images and let everything else pass.
 */
#include "convert/pairs.hpp"

#include <algorithm>
#include <limits>

#include "convert/identify.hpp"
#include "dsk/disk.hpp"
#include "m3/loader.hpp"
#include "m3/naming.hpp"

namespace m3snap {

std::string data_name_in(std::span<const std::uint8_t> loader) {
    std::string name;
    // The name ends at the first 0xFF, at the end of the field or at the end of the file,
    // whichever comes first: G, A, 0xFF gives "GA".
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
        if (!f.fault.empty() || f.size < loader_size ||
            f.size >= loader_size + record_size)
            continue;
        std::optional<std::vector<std::uint8_t>> contents = disk.read(f.user, f.name);
        if (!contents || identify(*contents) != file_kind::m3_loader) continue;
        std::string named = data_name_in(*contents);
        // Made before `named` is moved away on the next line. It is empty when the text is no
        // +3DOS name, and the entry is kept all the same.
        std::optional<plus3_name> data = to_plus3_name(named);
        loaders.push_back({f.name, std::move(*contents), std::move(named), data, f.user});
    }
    return loaders;
}

std::string member_text(unsigned user, const plus3_name& name) {
    return (user == 0 ? "" : std::to_string(user) + ":") + plus3_text(name);
}

std::optional<plus3_name> loader_naming(const std::vector<m3_loader_entry>& loaders,
                                        const plus3_name& data, unsigned user) {
    // The first match in directory order wins. An entry without a valid data name never matches.
    const auto it = std::find_if(loaders.begin(), loaders.end(), [&](const m3_loader_entry& l) {
        return l.data == data && l.user == user;
    });
    if (it == loaders.end()) return std::nullopt;
    return it->loader;
}

namespace {

// The loader and data file of an M3 snapshot written inside one image, by their +3DOS
// names.
struct pair_in_image {
    std::string image;
    plus3_name loader;
    plus3_name data;
    unsigned user;
};

std::optional<pair_in_image> pair_in_image_of(const conversion_result& r) {
    // A snapshot is two files, the loader first and the data file second; the other functions here
    // rely on that order.
    if (r.files.size() != 2) return std::nullopt;
    const std::optional<image_member> loader = split_image_name(r.files[0].name);
    const std::optional<image_member> data = split_image_name(r.files[1].name);
    if (!loader || !data) return std::nullopt;
    return pair_in_image{loader->image, plus3_name_of(loader->name, loader->image),
                         plus3_name_of(data->name, data->image), loader->user};
}

} // namespace

loader_place loader_place_of(const std::string& data, const disk_image* image) {
    // Each step may find nothing: no image, a name outside one, no valid +3DOS name or no loader
    // that names the file. All of these fall through to the naming rule below.
    if (const std::optional<image_member> m = image ? split_image_name(data) : std::nullopt)
        if (const std::optional<plus3_name> name = to_plus3_name(m->name))
            if (const std::optional<plus3_name> l = loader_naming(m3_loaders(*image), *name, m->user))
                return {m->image + ":" + member_text(m->user, *l), std::numeric_limits<std::size_t>::max()};
    return {loader_name(data), loader_sound_part};
}

std::optional<std::string> pair_image(const conversion_result& r) {
    const std::optional<pair_in_image> p = pair_in_image_of(r);
    if (!p) return std::nullopt;
    return p->image;
}

void refuse_loader_as_data_file(const conversion_result& r) {
    if (const std::optional<pair_in_image> p = pair_in_image_of(r); p && p->loader == p->data)
        cannot_create(r.files[0].name,
                      "its data file " + plus3_text(p->data) + " would be the loader itself");
}

void refuse_shared_data_file(const conversion_result& r, const disk_image& disk) {
    const std::optional<pair_in_image> p = pair_in_image_of(r);
    if (!p) return;
    // The loader's own old entry is left out, so a snapshot may be written over itself. Equal data
    // names in different user areas are different files and do not clash.
    for (const m3_loader_entry& other : m3_loaders(disk))
        if (other.user == p->user && other.loader != p->loader && other.data == p->data)
            cannot_create(r.files[0].name, "its data file " + plus3_text(p->data) +
                                               " is the data file of the loader " +
                                               plus3_text(other.loader));
}

} // namespace m3snap

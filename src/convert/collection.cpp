#include "convert/collection.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "bytes/text.hpp"
#include "convert/identify.hpp"
#include "m3/loader.hpp"
#include "m3/naming.hpp"
#include "m3/reader.hpp"
#include "z80/z80_writer.hpp"

namespace m3snap {

namespace {

constexpr std::size_t stem_length = 7;
constexpr std::string_view no_stem = "SNAP";
constexpr std::string_view menu_name = "DISK";

bool is_letter_or_digit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The name part of `source`: after its folder (and an image's name), before its extension.
std::string_view base_of(std::string_view source) {
    const std::size_t sep = source.find_last_of("/\\:");
    std::string_view base = sep == std::string_view::npos ? source : source.substr(sep + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
    return base;
}

// True when `stored`, a file as read from a disk, is `contents`: the same bytes, and at
// most the rest of the last record after them, filled with 0x1A.
bool holds(const std::optional<std::vector<std::uint8_t>>& stored,
           const std::vector<std::uint8_t>& contents) {
    constexpr std::size_t record = 128;
    constexpr std::uint8_t fill = 0x1A;
    if (!stored || stored->size() < contents.size() || stored->size() - contents.size() >= record)
        return false;
    const auto rest = stored->begin() + static_cast<std::ptrdiff_t>(contents.size());
    return std::equal(contents.begin(), contents.end(), stored->begin()) &&
           std::all_of(rest, stored->end(), [](std::uint8_t b) { return b == fill; });
}

} // namespace

snapshot_for_disk prepare_for_disk(const source_file& source, const conversion_options& options) {
    snapshot_read snap = read_snapshot_file(source);
    snapshot_for_disk s;
    s.lost = std::move(snap.warnings);
    for (std::string& w : lost_state(snap.state))
        s.lost.push_back(std::move(w));
    s.machine = snap.state.is_128k ? "Spectrum 128K" : "Spectrum 48K";
    s.files =
        write_m3(std::move(snap.state), {options.lock, options.compress}, "SNAPC", source.name);
    s.print = data_print(s.files.data);
    return s;
}

std::string snapshot_stem(std::string_view source) {
    std::string stem;
    for (const char c : base_of(source))
        if (is_letter_or_digit(c) && stem.size() < stem_length) stem.push_back(ascii_upper(c));
    return stem.empty() ? std::string(no_stem) : stem;
}

std::string numbered_stem(std::string_view stem, unsigned i) {
    if (i <= 1) return std::string(stem);
    const std::string number = std::to_string(i);
    return std::string(stem.substr(0, std::min(stem.size(), stem_length - number.size()))) + number;
}

named_snapshot named(const snapshot_for_disk& s, const std::string& stem) {
    const std::string data = stem + "C";
    loader_image loader;
    std::copy_n(s.files.loader.begin(), loader_size, loader.begin());
    set_name_field(loader, data);
    return {
        *to_plus3_name(stem), *to_plus3_name(data), {loader.begin(), loader.end()}, &s.files.data};
}

std::uint64_t data_print(std::span<const std::uint8_t> contents) {
    constexpr std::size_t record = 128;
    constexpr std::uint64_t prime = 0x100000001B3u;
    std::size_t n = contents.size();
    while (n > 0 && contents[n - 1] == 0x1A && (contents.size() - n) < record)
        --n; // what a disk may have added, and what the file may end with, alike
    // Four words at a time in four lanes, then the bytes left, one by one (FNV-1a). Equal
    // prints only choose which files are compared byte for byte.
    std::array<std::uint64_t, 4> lane = {0xCBF29CE484222325u, 0x84222325CBF29CE4u,
                                         0x9E3779B97F4A7C15u, 0xC2B2AE3D27D4EB4Fu};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (std::size_t k = 0; k < lane.size(); ++k) {
            std::uint64_t w;
            std::memcpy(&w, contents.data() + i + 8 * k, sizeof w);
            lane[k] = ((lane[k] ^ w) * prime) ^ (lane[k] >> 29);
        }
    std::uint64_t h = lane[0] ^ (lane[1] * 3) ^ (lane[2] * 5) ^ (lane[3] * 7);
    for (; i < n; ++i)
        h = (h ^ contents[i]) * prime;
    return h ^ n;
}

std::vector<std::uint64_t> data_prints(const disk_image& disk,
                                       const std::vector<m3_loader_entry>& loaders) {
    std::vector<std::uint64_t> prints;
    for (const m3_loader_entry& l : loaders) {
        const std::optional<std::vector<std::uint8_t>> data =
            l.data ? disk.read(0, *l.data) : std::nullopt;
        prints.push_back(data ? data_print(*data) : 0);
    }
    return prints;
}

std::optional<plus3_name> already_on(const disk_image& disk,
                                     const std::vector<m3_loader_entry>& loaders,
                                     const std::vector<std::uint64_t>& prints,
                                     const snapshot_for_disk& s) {
    for (std::size_t k = 0; k < loaders.size(); ++k) {
        const m3_loader_entry& l = loaders[k];
        if (!l.data || prints[k] != s.print) continue;
        loader_image expected;
        std::copy_n(s.files.loader.begin(), loader_size, expected.begin());
        set_name_field(expected, l.named);
        if (!std::equal(expected.begin(), expected.end(), l.contents.begin(), l.contents.end()))
            continue;
        if (holds(disk.read(0, *l.data), s.files.data)) return l.loader;
    }
    return std::nullopt;
}

bool name_free(const disk_image& disk, const std::vector<m3_loader_entry>& loaders,
               const plus3_name& name) {
    if (name == *to_plus3_name(menu_name) || disk.has_name(name)) return false;
    return std::none_of(loaders.begin(), loaders.end(),
                        [&name](const m3_loader_entry& l) { return l.data == name; });
}

bool has_room(const disk_image& disk, const named_snapshot& n, disk_image::file_space also) {
    const disk_image::file_space loader = disk.space_for(n.loader_file.size());
    const disk_image::file_space data = disk.space_for(n.data_file->size());
    return loader.blocks + data.blocks + also.blocks <= disk.free_blocks() &&
           loader.entries + data.entries + also.entries <= disk.free_entries();
}

std::size_t space_taken(const disk_image& disk, const named_snapshot& n) {
    const std::size_t blocks =
        disk.space_for(n.loader_file.size()).blocks + disk.space_for(n.data_file->size()).blocks;
    return blocks * disk.layout().block_size / 1024;
}

std::string z80_name_of(const plus3_name& loader) {
    std::string name;
    for (const char c : plus3_text(loader))
        name.push_back(is_letter_or_digit(c) || c == '.' ? ascii_lower(c) : '_');
    return name + ".z80";
}

std::optional<std::vector<std::uint8_t>>
take_out(const disk_image& disk, const m3_loader_entry& loader, const std::string& shown) {
    if (!loader.data) return std::nullopt;
    const std::optional<std::vector<std::uint8_t>> data = disk.read(0, *loader.data);
    if (!data || identify(*data) != file_kind::m3_data) return std::nullopt;
    return write_z80(read_m3(*data, loader.contents, shown));
}

std::vector<taken_out> take_all_out(const disk_image& disk, const std::string& image) {
    std::vector<taken_out> out;
    for (const m3_loader_entry& l : m3_loaders(disk)) {
        taken_out t{image + ":" + plus3_text(l.loader), z80_name_of(l.loader), {}, {}};
        try {
            std::optional<std::vector<std::uint8_t>> z80 = take_out(disk, l, t.shown);
            if (!z80) continue;
            t.z80 = std::move(*z80);
        } catch (const failure& e) {
            t.error = e;
        }
        out.push_back(std::move(t));
    }
    return out;
}

} // namespace m3snap

/*
 * Tells what a named source is from its bytes, and reads the snapshot in it or lists the snapshots
 * a container holds. No function here opens a file: the caller asks other_file_of which second
 * file an M3 snapshot goes with, reads it, and passes both to read_source. Emulator snapshots and
 * archive members go through unpacked, which undoes gzip compression and turns away what is no
 * snapshot. Nothing is kept between calls.
 */
#include "convert/sources.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "archive/gzip.hpp"
#include "archive/zip.hpp"
#include "bytes/text.hpp"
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
    // The data file is looked for in the loader's own user area: user 0 gives IMAGE:NAME, user 3
    // gives IMAGE:3:NAME. When the name does not split, or the record's name is no +3DOS name, the
    // naming rule below decides.
    if (const std::optional<image_member> m = image ? split_image_name(source.name) : std::nullopt)
        if (const std::optional<plus3_name> data = to_plus3_name(data_name_in(source.bytes)))
            return m->image + ":" + (m->user ? std::to_string(m->user) + ":" : "") +
                   plus3_text(*data);
    return data_file_name(source.name);
}

// Far beyond the largest snapshot of any machine M3 can hold, and the most a member of an
// archive or a gzip file is inflated to.
constexpr std::size_t snapshot_limit = std::size_t{4} << 20;

// The extensions of the snapshot files an archive may hold, each also gzip-compressed.
constexpr std::array<std::string_view, 3> snapshot_extensions = {".z80", ".sna", ".szx"};

bool named_as_snapshot(std::string_view member) {
    // Dropping .gz first lets GAME.Z80.gz pass as GAME.Z80, while notes.gz fails as notes. The
    // view is a copy, so the caller's name keeps its ending.
    if (ends_with_any_case(member, ".gz")) member.remove_suffix(3);
    return std::any_of(snapshot_extensions.begin(), snapshot_extensions.end(),
                       [member](std::string_view e) { return ends_with_any_case(member, e); });
}

} // namespace

std::optional<archive_place> archive_place_of(std::string_view name) {
    // Colons are tried from the left until one follows .zip, so in C:\a.zip:GAME.SNA the drive's
    // colon is passed over and the member is GAME.SNA. Later colons stay in the member's name.
    for (std::size_t at = name.find(':'); at != std::string_view::npos; at = name.find(':', at + 1))
        if (ends_with_any_case(name.substr(0, at), ".zip") && at + 1 < name.size())
            return archive_place{std::string(name.substr(0, at)), std::string(name.substr(at + 1))};
    return std::nullopt;
}

source_kind kind_of_source(const source_file& source) {
    if (is_disk_image_file(source.bytes, source.name)) return source_kind::disk_image;
    if (is_zip(source.bytes)) return source_kind::zip_archive;
    // Whatever is left counts as a snapshot, a tape too; unpacked is where that is refused.
    return source_kind::snapshot;
}

source_file unpacked(source_file source) {
    // This comes before the other tests so that they see the inflated bytes: a ZIP archive inside
    // a gzip file is refused as one. Only one layer of gzip is undone.
    if (is_gzip(source.bytes)) source.bytes = gunzip(source.bytes, snapshot_limit, source.name);
    if (is_zip(source.bytes))
        bad_snapshot(source.name, "a ZIP archive: name one of its snapshots, " + source.name +
                                      ":NAME, or give the archive to -zd, -p or -i");
    const std::string_view why = not_read_because(identify_other(source.bytes, source.name));
    if (!why.empty()) bad_snapshot(source.name, why);
    return source;
}

std::vector<archive_entry> archive_entries(std::span<const std::uint8_t> bytes,
                                           const std::string& archive) {
    std::vector<archive_entry> entries;
    for (const archive_member& m : zip_members(bytes, archive)) {
        if (m.is_folder) continue;
        // A refusal of the member itself goes before the test of its name, so that its reason is
        // the one reported.
        std::string why = member_refusal(m);
        if (why.empty() && !named_as_snapshot(m.name)) why = "not a snapshot file";
        entries.push_back({archive + ":" + shown_name(m), std::move(why)});
    }
    return entries;
}

source_file archive_member_file(std::span<const std::uint8_t> bytes, const archive_place& place) {
    const std::string name = place.archive + ":" + place.member;
    // The name must match exactly, capitals included; of two members with the same name the first
    // is taken.
    for (const archive_member& m : zip_members(bytes, place.archive))
        if (!m.is_folder && m.name == place.member)
            return unpacked({name, zip_extract(bytes, m, snapshot_limit, place.archive), true, false});
    cannot_open(name);
}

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

// `wanted` alone picks the way the file is read, so it has to be what other_file_of gave for this
// same file.
snapshot_read read_source(const snapshot_source& s) {
    const source_file& source = s.file;
    const std::optional<source_file>& other = s.other;
    const std::optional<other_file>& wanted = s.wanted;
    if (!wanted) return read_snapshot_file(unpacked(source));
    if (!wanted->needed) {
        std::optional<std::span<const std::uint8_t>> loader;
        // Without the loader the read goes on, with an empty optional in its place.
        if (other) loader = other->bytes;
        return {"M3 snapshot", read_m3(source.bytes, loader, source.name), {}};
    }
    if (!other) cannot_open(wanted->place.name);
    if (identify(other->bytes) != file_kind::m3_data)
        bad_snapshot(source.name, "its data file " + other->name + " is not an M3 data file");
    // The roles are swapped here: the other file holds the data and the source is its loader, so
    // the data file's name is the one passed on.
    return {"M3 snapshot", read_m3(other->bytes, source.bytes, other->name), {}};
}

std::vector<std::string> m3_snapshots_in(std::vector<std::uint8_t> bytes, const std::string& image) {
    const disk_image disk(std::move(bytes), image);
    std::vector<std::string> names;
    // The data name is tested for before it is used, so a loader that has none is passed over too.
    for (const m3_loader_entry& l : m3_loaders(disk))
        if (l.data && disk.has_name(*l.data)) names.push_back(image + ":" + member_text(l.user, l.loader));
    return names;
}

} // namespace m3snap

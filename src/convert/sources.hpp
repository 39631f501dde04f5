// What every switch that reads snapshots takes as one: an emulator snapshot file (.Z80,
// .SNA, .SZX), gzip-compressed or not, or an M3 snapshot given by either of its two files,
// the other found as -mz and -i find it; a snapshot inside a ZIP archive, named
// ARCHIVE.zip:MEMBER; and, for the switches over many files, a disk image or a ZIP archive
// standing for every snapshot in it. What is no snapshot (a tape, a RAR or 7z archive) is
// named for what it is.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "convert/pairs.hpp"
#include "convert/result.hpp"
#include "dsk/disk.hpp"
#include "machine/machine.hpp"

namespace m3snap {

// The other file of the M3 snapshot that `source` is one file of, and whether the
// snapshot can be read without it: the loader of a data file only gives a 128K snapshot
// its sound registers, the data file of a loader holds everything else. `image` is the
// image `source` is inside, as it is read, or nothing. Nothing when `source` is no M3 file.
struct other_file {
    loader_place place;
    bool needed;
};
std::optional<other_file> other_file_of(const source_file& source, const disk_image* image);

// A source as the run read it: the file, and for one file of an M3 snapshot the other, as
// other_file_of names it (`other` is nothing when it could not be read).
struct snapshot_source {
    source_file file;
    std::optional<other_file> wanted = std::nullopt;
    std::optional<source_file> other = std::nullopt;
};

// The snapshot that `source` holds. A damaged snapshot is a failure; so is a loader whose
// data file is missing.
snapshot_read read_source(const snapshot_source& source);

// The name ARCHIVE:MEMBER of a file inside a ZIP archive, ARCHIVE's name ending in ".zip"
// (any case); nothing for any other name.
struct archive_place {
    std::string archive;
    std::string member;
};
std::optional<archive_place> archive_place_of(std::string_view name);

// What a file given as a source is, by its contents.
enum class source_kind { snapshot, disk_image, zip_archive };
source_kind kind_of_source(const source_file& source);

// The snapshot file that `source` is: a gzip file's contents, under the same name. A file
// that is no snapshot is a failure that says what it is: a tape, a RAR or 7z archive, a
// ZIP archive (whose snapshots are named ARCHIVE:MEMBER).
source_file unpacked(source_file source);

// A member of a ZIP archive as a source: its name ARCHIVE:MEMBER, and why it is passed
// over when it is no snapshot file ("" when it is one to read).
struct archive_entry {
    std::string name;
    std::string passed_over;
};
// The members of the ZIP archive `bytes`, named `archive`, in its order; folders are left
// out. A damaged archive is a failure.
std::vector<archive_entry> archive_entries(std::span<const std::uint8_t> bytes,
                                           const std::string& archive);

// The member `place` of the ZIP archive `bytes` as a source file, unpacked; one that is not
// there, cannot be extracted or is no snapshot is a failure.
source_file archive_member_file(std::span<const std::uint8_t> bytes, const archive_place& place);

// The M3 snapshots on the disk image `image`, whose bytes are `bytes`, as names of their
// loaders inside it (IMAGE:NAME), in directory order; a loader without its data file is
// passed over.
std::vector<std::string> m3_snapshots_in(std::vector<std::uint8_t> bytes, const std::string& image);

} // namespace m3snap

// +3 disk images of any bytes: parse, list (each line printable, each name in a form that
// reads back as itself), read every file of every user area, and write a file into a user
// area the input picks, then write it over with other contents. Each step ends only with
// the image's one-line fatal error, and a file can fail to read only for the fault its
// listing gives. A write that fails leaves the image byte for byte; one that succeeds
// reads back from the serialised image (holds() says so), which passes over what the
// image passed over before (but what it said of a file written over) and holds every
// other file as it was, so that no block another file names was given out. A blank in
// the image's layout and form reads as that layout, empty, with nothing passed over.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/errors.hpp"
#include "dsk/disk.hpp"
#include "dsk/listing.hpp"
#include "dsk/name.hpp"
#include "harness.hpp"

namespace {

const std::string image_name = "fuzz.dsk";

using file_key = std::pair<unsigned, m3snap::plus3_name>;
using readable_files = std::map<file_key, hz::bytes>;

void check_fatal(const m3snap::failure& e) {
    const std::string_view line = e.what();
    const std::string_view start = "Bad disk image fuzz.dsk: ";
    hz::require(line.substr(0, start.size()) == start,
                "a disk error names the image: " + std::string(line));
    hz::require(line.find('\n') == line.size() - 1, "a disk error is one line");
}

bool printable(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Every file that can be read, read; what the listing says checked against the reads.
readable_files list_and_read(const m3snap::disk_image& disk) {
    for (const std::string& note : disk.passed_over())
        hz::require(printable(note) && !note.empty(), "a note is one printable line: " + note);
    readable_files readable;
    for (const m3snap::disk_file& f : disk.files()) {
        const std::string line = m3snap::file_line(f);
        hz::require(printable(line), "a listing line is printable: " + line);
        hz::require(f.fault.empty() || f.doubt.empty(), "a file is unreadable or doubtful");
        hz::require(f.user <= m3snap::max_user, "a listed file is in a user area");
        hz::require(m3snap::to_plus3_name(m3snap::plus3_text(f.name)) == f.name,
                    "a listed name reads back as itself: " + m3snap::plus3_text(f.name));
        if (!f.fault.empty()) {
            try {
                disk.read(f.user, f.name);
                hz::broken("a file listed as unreadable reads");
            } catch (const m3snap::failure& e) {
                check_fatal(e);
                hz::require(std::string_view(e.what()).find(f.fault) != std::string_view::npos,
                            "a failed read says the fault the listing gives");
            }
            continue;
        }
        const auto contents = disk.read(f.user, f.name);
        hz::require(contents.has_value(), "a listed file can be read");
        hz::require(contents->size() == f.size, "a file reads as the size listed");
        readable.emplace(file_key{f.user, f.name}, *contents);
    }
    return readable;
}

void require_files(const m3snap::disk_image& disk, const readable_files& files,
                   const file_key& except) {
    for (const auto& [key, contents] : files)
        if (key != except)
            hz::require(disk.read(key.first, key.second) == contents,
                        "a write or removal keeps the other files");
}

// What reading passed over, but what it said of the file `key` and of blocks named twice
// (which file names a block first changes when one of them goes).
std::vector<std::string> notes_but_of(const m3snap::disk_image& disk, const file_key& key) {
    const std::string file = (key.first == 0 ? "" : std::to_string(key.first) + ":") +
                             m3snap::plus3_text(key.second);
    std::vector<std::string> notes;
    for (const std::string& n : disk.passed_over())
        if (n.find(" file " + file + " ") == std::string::npos &&
            !n.ends_with(" file " + file) && n.find(" shares ") == std::string::npos &&
            n.find(" a second time") == std::string::npos)
            notes.push_back(n);
    return notes;
}

// The files of the disk that share a block with another or name one twice.
std::set<file_key> doubtful(const m3snap::disk_image& disk) {
    std::set<file_key> files;
    for (const m3snap::disk_file& f : disk.files())
        if (!f.doubt.empty()) files.insert({f.user, f.name});
    return files;
}

// Writes `contents` as the file `key`; false when the disk has no room for it.
bool insert(m3snap::disk_image& disk, const readable_files& before_files, const file_key& key,
            const hz::bytes& contents) {
    const hz::bytes before = disk.serialised();
    try {
        disk.write(key.first, key.second, contents);
    } catch (const m3snap::failure& e) {
        check_fatal(e);
        hz::require(disk.serialised() == before, "a failed insert leaves the image unchanged");
        return false;
    }
    hz::require(disk.serialised().size() == before.size(), "an insert keeps the image's size");
    const m3snap::disk_image again(disk.serialised(), image_name);
    const auto back = again.read(key.first, key.second);
    hz::require(back.has_value() && back->size() == (contents.size() + 127) / 128 * 128 &&
                    std::equal(contents.begin(), contents.end(), back->begin()),
                "an inserted file reads back");
    hz::require(std::all_of(back->begin() + static_cast<std::ptrdiff_t>(contents.size()), back->end(),
                            [](std::uint8_t b) { return b == m3snap::record_fill; }),
                "an inserted file's last record is filled");
    hz::require(notes_but_of(again, key) == notes_but_of(disk, key),
                "an insert keeps what was passed over as it was");
    std::set<file_key> doubtful_before = doubtful(disk);
    doubtful_before.insert(key);
    for (const file_key& f : doubtful(again))
        hz::require(doubtful_before.count(f) != 0, "an insert makes no file share a block");
    require_files(again, before_files, key);
    return true;
}

void insert_and_replace(m3snap::disk_image& disk, const readable_files& before_files,
                        unsigned user) {
    const file_key key{user, m3snap::plus3_name_of("m3game", image_name)};
    if (!insert(disk, before_files, key, hz::bytes(361, 0x5A))) return;
    insert(disk, before_files, key, hz::bytes(1500, 0xA5));
}

void check_blank_like(const m3snap::disk_image& disk) {
    const m3snap::disk_image blank = m3snap::disk_image::blank_like(disk, "blank.dsk");
    const m3snap::plus3_layout& a = disk.layout();
    const m3snap::plus3_layout& b = blank.layout();
    hz::require(a.tracks == b.tracks && a.sides == b.sides && a.sectors == b.sectors &&
                    a.first_id == b.first_id && a.sector_size == b.sector_size &&
                    a.reserved == b.reserved && a.block_size == b.block_size &&
                    a.blocks == b.blocks && a.directory_entries == b.directory_entries &&
                    blank.layout_name() == disk.layout_name() &&
                    blank.form_name() == disk.form_name(),
                "a blank has the layout and form of its image");
    // Where no track is reserved the format record is the directory's first entry.
    if (b.reserved == 0 && b.first_id == 1) return;
    hz::require(blank.files().empty() && blank.passed_over().empty() &&
                    blank.free_blocks() == b.blocks - b.directory_blocks,
                "a blank is empty and whole");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    try {
        m3snap::disk_image disk(hz::bytes(bytes, bytes + size), image_name);
        const readable_files files = list_and_read(disk);
        const unsigned user = size == 0 ? 0 : bytes[size - 1] % (m3snap::max_user + 1);
        try {
            check_blank_like(disk);
        } catch (const m3snap::failure& e) {
            check_fatal(e);
        }
        insert_and_replace(disk, files, user);
    } catch (const m3snap::failure& e) {
        check_fatal(e);
    }
    return 0;
}

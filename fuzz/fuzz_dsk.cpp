// +3 disk images of any bytes: parse, list (each line printable, each name in a form that
// reads back as itself), read every file of every user area, and write a file into a user
// area the input picks, then remove it. Each step ends only with the image's one-line
// fatal error, and a file can fail to read only for the fault its listing gives. A write
// that fails leaves the image byte for byte; one that succeeds reads back from the
// serialised image, which passes over what the image passed over before and holds every
// other file as it was; the removal leaves the other files as they were too.
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>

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

void insert_and_remove(m3snap::disk_image& disk, const readable_files& before_files,
                       unsigned user) {
    const hz::bytes loader(361, 0x5A);
    const hz::bytes before = disk.serialised();
    const file_key key{user, m3snap::plus3_name_of("m3game", image_name)};
    try {
        disk.write(key.first, key.second, loader);
    } catch (const m3snap::failure& e) {
        check_fatal(e);
        hz::require(disk.serialised() == before, "a failed insert leaves the image unchanged");
        return;
    }
    hz::require(disk.serialised().size() == before.size(), "an insert keeps the image's size");
    m3snap::disk_image again(disk.serialised(), image_name);
    const auto back = again.read(key.first, key.second);
    hz::require(back.has_value() && back->size() == 384 &&
                    std::equal(loader.begin(), loader.end(), back->begin()),
                "an inserted file reads back");
    hz::require(again.passed_over() == disk.passed_over(),
                "an insert keeps what was passed over as it was");
    require_files(again, before_files, key);
    hz::require(again.remove(key.first, key.second), "an inserted file can be removed");
    hz::require(!again.read(key.first, key.second).has_value(), "a removed file is gone");
    require_files(again, before_files, key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    try {
        m3snap::disk_image disk(hz::bytes(bytes, bytes + size), image_name);
        const readable_files files = list_and_read(disk);
        const unsigned user = size == 0 ? 0 : bytes[size - 1] % (m3snap::max_user + 1);
        insert_and_remove(disk, files, user);
    } catch (const m3snap::failure& e) {
        check_fatal(e);
    }
    return 0;
}

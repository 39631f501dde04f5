// +3 disk images of any bytes: parse, list (each line printable), read every file, and
// insert a loader file. Each step ends only with the image's one-line fatal error; an insert that
// fails leaves the image byte for byte, and one that succeeds reads back from the serialised image.
#include <algorithm>
#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "dsk/disk.hpp"
#include "dsk/listing.hpp"
#include "dsk/name.hpp"
#include "harness.hpp"

namespace {

const std::string image_name = "fuzz.dsk";

void check_fatal(const m3snap::failure& e) {
    const std::string_view line = e.what();
    const std::string_view start = "Bad disk image fuzz.dsk: ";
    hz::require(line.substr(0, start.size()) == start,
                "a disk error names the image: " + std::string(line));
    hz::require(line.find('\n') == line.size() - 1, "a disk error is one line");
}

void list_and_read(const m3snap::disk_image& disk) {
    for (const m3snap::disk_file& f : disk.files()) {
        const std::string line = m3snap::file_line(f);
        hz::require(
            std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; }),
            "a listing line is printable: " + line);
        if (f.user != 0) continue;
        const auto contents = disk.read(f.name);
        hz::require(contents.has_value(), "a listed file of user 0 can be read");
        hz::require(contents->size() == f.size, "a file reads as the size listed");
    }
}

void insert(m3snap::disk_image& disk) {
    const hz::bytes loader(361, 0x5A);
    const hz::bytes before = disk.serialised();
    const m3snap::plus3_name name = m3snap::plus3_name_of("m3game", image_name);
    try {
        disk.write(name, loader);
    } catch (const m3snap::failure& e) {
        check_fatal(e);
        hz::require(disk.serialised() == before, "a failed insert leaves the image unchanged");
        return;
    }
    hz::require(disk.serialised().size() == before.size(), "an insert keeps the image's size");
    const m3snap::disk_image again(disk.serialised(), image_name);
    const auto back = again.read(name);
    hz::require(back.has_value() && back->size() == 384 &&
                    std::equal(loader.begin(), loader.end(), back->begin()),
                "an inserted file reads back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    try {
        m3snap::disk_image disk(hz::bytes(bytes, bytes + size), image_name);
        list_and_read(disk);
        insert(disk);
    } catch (const m3snap::failure& e) {
        check_fatal(e);
    }
    return 0;
}

/*
 * Prints a description of each file the job names, going on to the next when one fails. A name is
 * first split to see whether it points inside a disk image; its bytes then come from the image's
 * directory or straight from a loose file, and describe_file turns them into lines. Failures come
 * up as exceptions and are caught per file, so they cost only that file's lines and the exit
 * status.
 */
#include "driver/show_info.hpp"

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "driver/errors.hpp"
#include "driver/file.hpp"
#include "dsk/disk.hpp"
#include "dsk/image_file.hpp"
#include "dsk/name.hpp"
#include "info/info.hpp"

namespace m3snap {

namespace {

// No snapshot file or disk image is larger: a .DSK file of 2 x 255 tracks of 65535 bytes.
constexpr std::size_t max_file_size = 256 + std::size_t{2} * 255 * 65535;

// The bytes of the loose file `name`, at most one more than max_file_size.
std::vector<std::uint8_t> read_loose(const job& j, const std::string& name) {
    stream in = stream::open_read(name.c_str());
    if (!in) cannot_open(j.progname, name);
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t chunk = 65536;
    // Ends at the first short read, or once the size has passed the limit, which is all lines_for
    // needs to refuse the file.
    for (std::size_t got = chunk; got == chunk && bytes.size() <= max_file_size;) {
        const std::size_t at = bytes.size();
        bytes.resize(at + chunk);
        got = in.read(bytes.data() + at, chunk);
        bytes.resize(at + got);
    }
    // A short read looks the same at the end of the file and on an error, so the error flag
    // decides.
    if (in.failed()) cannot_open(j.progname, name);
    return bytes;
}

std::vector<std::uint8_t> read_member(const job& j, const image_member& m,
                                      const std::string& name) {
    const plus3_name file = plus3_name_of(m.name, m.image);
    std::optional<std::vector<std::uint8_t>> bytes = read_image_file(m.image);
    if (!bytes) cannot_open(j.progname, name);
    const disk_image disk(std::move(*bytes), m.image);
    std::optional<std::vector<std::uint8_t>> contents = disk.read(m.user, file);
    if (!contents) cannot_open(j.progname, name);
    return std::move(*contents);
}

std::vector<std::string> lines_for(const job& j, const std::string& name) {
    const std::optional<image_member> m = split_image_name(name);
    const std::vector<std::uint8_t> bytes = m ? read_member(j, *m, name) : read_loose(j, name);
    if (bytes.size() > max_file_size) return {name + ": not a snapshot file I know"};
    return describe_file(bytes, name);
}

// Prints the lines for one file; false when it cannot be read.
bool show_file(const job& j, const std::string& name) {
    try {
        for (const std::string& line : lines_for(j, name)) {
            std::fputs(line.c_str(), stdout);
            std::fputc('\n', stdout);
        }
        return true;
    } catch (const fatal& e) {
        // Standard output is flushed first so that, on a shared terminal, the message follows the
        // lines already printed.
        std::fflush(stdout);
        std::fputs(e.what(), stderr);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs(out_of_memory_line, stderr);
    }
    return false;
}

} // namespace

int show_info(const job& j) {
    bool all_read = true;
    // show_file stands on the left of &&, so it still runs after an earlier file has failed.
    for (const std::string& name : j.files)
        all_read = show_file(j, name) && all_read;
    // The flush shows a failure in what is still buffered, ferror one from an earlier write.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) wrerr("standard output");
    return all_read ? 0 : 1;
}

} // namespace m3snap

/*
 * Loads a disk image whole and replaces one by way of a temporary file. The new bytes go into a
 * file beside the target, renamed over it only once write and close succeed. Until then the target
 * keeps its old contents.
 */
#include "dsk/image_file.hpp"

#include <filesystem>
#include <system_error>

#include "driver/errors.hpp"
#include "driver/file.hpp"

namespace m3snap {

namespace {

// The largest .DSK file: a Disk-Info block and 2 x 255 tracks of 65535 bytes.
constexpr std::size_t max_image_size = 256 + std::size_t{2} * 255 * 65535;
constexpr unsigned temporary_names = 100;

} // namespace

// Tries suffixes 0 to 99 in turn and gives up after the last, whatever made each creation fail.
std::optional<file_beside> create_beside(const std::string& path) {
    for (unsigned n = 0; n < temporary_names; ++n) {
        std::string name = path + ".m3snap-" + std::to_string(n) + ".tmp";
        stream file = stream::create_new(name.c_str());
        if (file) return file_beside{std::move(name), std::move(file)};
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> read_image_file(const std::string& path) {
    stream in = stream::open_read(path.c_str());
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t chunk = 65536;
    // A short read ends the loop: a file of 65536 bytes takes two passes, the second getting 0.
    for (std::size_t got = chunk; got == chunk;) {
        if (bytes.size() > max_image_size) bad_image(path, "larger than any disk image");
        const std::size_t at = bytes.size();
        bytes.resize(at + chunk);
        got = in.read(bytes.data() + at, chunk);
        bytes.resize(at + got);
    }
    return bytes;
}

bool replace_image_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::optional<file_beside> temporary = create_beside(path);
    if (!temporary) return false;
    const bool written = temporary->file.write(bytes.data(), bytes.size()) == bytes.size();
    std::error_code ec;
    // close() comes first in the condition so that it runs even after a short write, before the
    // rename or removal.
    if (temporary->file.close() && written) {
        const std::filesystem::file_status old = std::filesystem::status(path, ec);
        if (std::filesystem::exists(old))
            std::filesystem::permissions(temporary->name, old.permissions(), ec);
        // Overwrites ec, so failing to copy the permissions does not stop the replacement.
        std::filesystem::rename(temporary->name, path, ec);
        if (!ec) return true;
    }
    std::filesystem::remove(temporary->name, ec);
    return false;
}

} // namespace m3snap

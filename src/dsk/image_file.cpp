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

std::optional<std::string> unused_name_beside(const std::string& path) {
    for (unsigned n = 0; n < temporary_names; ++n) {
        std::string name = path + ".m3snap-" + std::to_string(n) + ".tmp";
        std::error_code ec;
        if (!std::filesystem::exists(name, ec) && !ec) return name;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> read_image_file(const std::string& path) {
    stream in = stream::open_read(path.c_str());
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t chunk = 65536;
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
    const std::optional<std::string> temporary = unused_name_beside(path);
    if (!temporary) return false;
    stream out = stream::create(temporary->c_str(), {});
    if (!out) return false;
    const bool written = out.write(bytes.data(), bytes.size()) == bytes.size();
    std::error_code ec;
    if (out.close() && written) {
        const std::filesystem::file_status old = std::filesystem::status(path, ec);
        if (std::filesystem::exists(old))
            std::filesystem::permissions(*temporary, old.permissions(), ec);
        std::filesystem::rename(*temporary, path, ec);
        if (!ec) return true;
    }
    std::filesystem::remove(*temporary, ec);
    return false;
}

} // namespace m3snap

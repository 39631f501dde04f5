/*
 * Follows a path's symbolic links to the image itself and builds the lock and temporary names from
 * that target, so runs that reach one image through different links agree on its lock. Names are
 * shortened by a fixed rule, which gives the same result in every run.
 */
#include "io/own_names.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string_view>
#include <system_error>

#include "io/platform.hpp"

namespace m3snap {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view own_mark = ".m3snap-";
constexpr std::string_view temporary_end = ".tmp";
constexpr std::string_view lock_end = ".m3snap.lock";
constexpr std::size_t longest_name = 255;
constexpr std::size_t pid_digits = 10;
constexpr std::size_t hex_digits = 8;
// 255 - 1 - 8 - 10 - 1 - 8 - 4 = 223 bytes; the lock name, with its shorter ending, then fits too.
constexpr std::size_t longest_base =
    longest_name - 1 - own_mark.size() - pid_digits - 1 - hex_digits - temporary_end.size();

std::string hex(std::uint32_t v) {
    std::array<char, hex_digits + 1> text{};
    std::snprintf(text.data(), text.size(), "%08x", static_cast<unsigned>(v));
    return text.data();
}

std::uint32_t fnv1a(std::string_view s) {
    std::uint32_t h = 2166136261u;
    for (const char c : s)
        h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
    return h;
}

std::string base_of(const std::string& image_name) {
    if (image_name.size() <= longest_base) return image_name;
    // A 224-byte name keeps its first 214 bytes, then "~" and 8 digits: 223 again. The hash tells
    // apart long names with the same start.
    return image_name.substr(0, longest_base - 1 - hex_digits) + "~" + hex(fnv1a(image_name));
}

} // namespace

fs::path final_target(const fs::path& path) {
    constexpr int most_links = 40;
    fs::path p = path;
    std::error_code ec;
    // The limit ends a circle of links; the path reached by then is returned.
    for (int n = 0; n < most_links && fs::is_symlink(p, ec); ++n) {
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        // A relative link counts from the link's own folder: "a/img" leading to "../b/img" gives
        // "a/../b/img".
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p;
}

image_place image_place::of(const std::string& path) {
    image_place p;
    p.path = path;
    p.target = final_target(host::path_of(path));
    p.folder = p.target.has_parent_path() ? p.target.parent_path() : fs::path(".");
    p.base = base_of(host::name_of(p.target.filename()));
    return p;
}

std::string image_place::lock_name() const {
    return host::name_of(folder / host::path_of("." + base + std::string(lock_end)));
}

std::string image_place::temporary_prefix() const {
    return "." + base + std::string(own_mark);
}

std::string image_place::new_temporary_name() const {
    // One per thread, so threads share no generator.
    thread_local std::random_device random;
    const std::string name = temporary_prefix() + std::to_string(host::process_id()) + "-" +
                             hex(random()) + std::string(temporary_end);
    return host::name_of(folder / host::path_of(name));
}

bool image_place::is_temporary(const std::string& file_name) const {
    // Matches temporary files of any process id, but not the lock, which has "." where the mark
    // has "-".
    return file_name.starts_with(temporary_prefix()) && file_name.ends_with(temporary_end);
}

} // namespace m3snap

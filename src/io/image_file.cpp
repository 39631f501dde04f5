/*
 * Reads an image whole into memory under a size limit, and compares file names through keys that
 * hold either an existing file's identity or, failing that, a resolved path.
 */
#include "io/image_file.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "errors/errors.hpp"
#include "io/own_names.hpp"
#include "io/platform.hpp"

namespace m3snap {

namespace fs = std::filesystem;

std::optional<std::vector<std::uint8_t>> read_image_file(const std::string& path) {
    stream in = stream::open_read(path.c_str());
    if (!in) return std::nullopt;
    // A read error ends the file, as it always has for the readers of images.
    file_bytes got = read_up_to(in, largest_file + 1);
    // The read asks for one byte past the limit, so a file of exactly largest_file bytes passes
    // and a longer one shows without being read whole.
    if (got.bytes.size() > largest_file) bad_image(path, "larger than any disk image");
    return std::move(got.bytes);
}

image_key image_key::of(const std::string& path) {
    image_key k;
    if (const std::optional<host::file_facts> f = host::facts_of_name(path)) {
        k.there = true;
        k.volume = f->volume;
        k.index = f->index;
        return k;
    }
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist.
    const fs::path p =
        fs::weakly_canonical(fs::absolute(final_target(host::path_of(path)), ec), ec);
    if (!ec) k.place = host::name_of(p);
    return k;
}

bool image_key::same(const image_key& other) const {
    // A key with an identity never matches one without.
    if (there || other.there)
        return there && other.there && volume == other.volume && index == other.index;
    // An empty place means the path could not be resolved, so two such keys do not match.
    return !place.empty() && place == other.place;
}

bool same_image_file(const std::string& a, const std::string& b) {
    return a == b || image_key::of(a).same(image_key::of(b));
}

} // namespace m3snap

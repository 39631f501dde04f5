#include "io/image_file.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "errors/errors.hpp"

namespace m3snap {

namespace {

constexpr unsigned temporary_names = 100;

void remove_file(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove(name, ec);
}

} // namespace

std::optional<std::vector<std::uint8_t>> read_image_file(const std::string& path) {
    stream in = stream::open_read(path.c_str());
    if (!in) return std::nullopt;
    file_bytes got = read_up_to(in, largest_file + 1);
    if (got.bytes.size() > largest_file) bad_image(path, "larger than any disk image");
    return std::move(got.bytes);
}

image_replacement::image_replacement(std::string image, std::string name, stream file)
    : image_(std::move(image)), name_(std::move(name)), file_(std::move(file)) {}

image_replacement::image_replacement(image_replacement&& other) noexcept
    : image_(std::move(other.image_)), name_(std::exchange(other.name_, {})),
      file_(std::move(other.file_)) {}

image_replacement::~image_replacement() {
    if (name_.empty()) return;
    if (file_) file_.close();
    remove_file(name_);
}

std::optional<image_replacement> image_replacement::create_beside(const std::string& path) {
    for (unsigned n = 0; n < temporary_names; ++n) {
        std::string name = path + ".m3snap-" + std::to_string(n) + ".tmp";
        stream file = stream::create_new(name.c_str());
        if (file) return image_replacement(path, std::move(name), std::move(file));
    }
    return std::nullopt;
}

bool image_replacement::replace(std::span<const std::uint8_t> bytes) {
    const bool written = file_.write(bytes.data(), bytes.size()) == bytes.size();
    if (!file_.close() || !written) return false;
    std::error_code ec;
    const std::filesystem::file_status old = std::filesystem::status(image_, ec);
    if (std::filesystem::exists(old))
        std::filesystem::permissions(name_, old.permissions(), ec);
    std::filesystem::rename(name_, image_, ec);
    if (ec) return false;
    name_.clear();
    return true;
}

} // namespace m3snap

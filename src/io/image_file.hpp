// Disk image files on the host: read whole, and replaced whole, atomically. An image holds
// other people's files, so a new image is written to a temporary file beside the old one
// and renamed over it only when every byte has been written and the file closed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/file.hpp"

namespace m3snap {

// The bytes of the image file `path`; nothing when it cannot be opened. A file larger
// than any .DSK image can be is a bad image.
std::optional<std::vector<std::uint8_t>> read_image_file(const std::string& path);

// The file that is to take the place of an image: created beside it, in its directory,
// under a name that no file had, in one step, so that no other file is ever taken for it.
// Removed when it is dropped without being made the image.
class image_replacement {
  public:
    // Nothing when no such file can be made.
    static std::optional<image_replacement> create_beside(const std::string& path);
    image_replacement(image_replacement&& other) noexcept;
    image_replacement& operator=(image_replacement&&) = delete;
    ~image_replacement();

    // Writes `bytes` into the file and renames it over the image, which keeps its
    // permissions. False when that fails: then the image is as it was and the file is gone.
    bool replace(std::span<const std::uint8_t> bytes);

  private:
    image_replacement(std::string image, std::string name, stream file);
    std::string image_;
    std::string name_; // empty once renamed or removed
    stream file_;
};

} // namespace m3snap

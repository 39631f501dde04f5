// Disk image files on the host: read whole, and replaced whole, atomically. An image holds
// other people's files, so a new image is written to a temporary file beside the old one
// and renamed over it only when every byte has been written and the file closed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/file.hpp"

namespace m3snap {

// The bytes of the image file `path`; nothing when it cannot be opened. A file larger
// than any .DSK image can be ends the run via bad_image.
std::optional<std::vector<std::uint8_t>> read_image_file(const std::string& path);

// A file created beside `path`, in its directory, under a name that no file had: made in
// one step, so that no other file is ever taken for it.
struct file_beside {
    std::string name;
    stream file;
};
// Nothing when no such file can be made.
std::optional<file_beside> create_beside(const std::string& path);

// Makes `bytes` the contents of the file `path`, which need not exist. False when the
// temporary file cannot be created, written, closed or renamed: then `path` is as it was
// and no temporary file is left.
bool replace_image_file(const std::string& path, std::span<const std::uint8_t> bytes);

} // namespace m3snap

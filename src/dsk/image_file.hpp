// Disk image files on the host: read whole, and replaced whole, atomically. An image holds
// other people's files, so a new image is written to a temporary file beside the old one
// and renamed over it only when every byte has been written and the file closed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace m3snap {

// The bytes of the image file `path`; nothing when it cannot be opened. A file larger
// than any .DSK image can be ends the run via bad_image.
std::optional<std::vector<std::uint8_t>> read_image_file(const std::string& path);

// A name beside `path`, in its directory, that no file has yet; nothing when none is
// found.
std::optional<std::string> unused_name_beside(const std::string& path);

// Makes `bytes` the contents of the file `path`, which need not exist. False when the
// temporary file cannot be created, written, closed or renamed: then `path` is as it was
// and no temporary file is left.
bool replace_image_file(const std::string& path, std::span<const std::uint8_t> bytes);

} // namespace m3snap

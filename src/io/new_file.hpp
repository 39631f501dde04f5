// A new file that must never stand cut under its name, nor take the place of another:
// its bytes are written whole to a temporary file beside it (".NAME.m3snap-XXXXXX"),
// forced to the disk, and only then given the name, which succeeds only while no file
// has it. Killed at any point, the run leaves either no file of that name or the whole
// one; a temporary file it leaves is hidden and removed by the next run that writes there.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace m3snap {

enum class new_file { made, taken };

// Makes `bytes` the file `path`. `taken` when a file of that name is there, which is left
// as it is. A temporary file that cannot be made ends the run via cannot_create(path,
// reason), one that cannot be written via write_error(path, reason), leaving no file of
// its own.
new_file publish_new_file(const std::string& path, std::span<const std::uint8_t> bytes);

} // namespace m3snap

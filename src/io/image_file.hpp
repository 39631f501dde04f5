// Disk image files on the host: reading one for a run that only reads it, and telling
// whether two names lead to one image. Changing one is image_update.hpp, under the lock of
// image_lock.hpp; every file of the program's own beside an image goes when the run ends,
// also when it is ended by SIGINT, SIGTERM or SIGHUP (on Windows by Ctrl-C or by closing
// the console): cleanup.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/file.hpp"
#include "io/image_update.hpp"

namespace m3snap {

// The bytes of the image file `path`, for a run that only reads it; nothing when it cannot
// be opened. A file larger than any .DSK image can be ends the run via bad_image.
std::optional<std::vector<std::uint8_t>> read_image_file(const std::string& path);

// True when the names `a` and `b` lead to one image file: told by the identity of the open
// files (device and inode; on Windows volume serial number and file index), or, when
// either is not there, by the absolute path of the file its symbolic links lead to.
bool same_image_file(const std::string& a, const std::string& b);

// The same identity, taken once for a name and compared many times.
class image_key {
  public:
    static image_key of(const std::string& path);
    bool same(const image_key& other) const;

  private:
    bool there = false; // the file exists: its identity tells it
    std::uint64_t volume = 0, index = 0;
    std::string place; // else the absolute path its links lead to
};

} // namespace m3snap

// Where an image is, and the names of the program's own files beside it: for the image
// NAME (the file its symbolic links lead to), the lock ".NAME.m3snap.lock" and temporary
// files ".NAME.m3snap-PID-RANDOM.tmp". A NAME too long for these to fit in a file name of
// 255 bytes is cut short and ends in a hash of the whole, so an image of any name length
// can be written.
#pragma once

#include <filesystem>
#include <string>

namespace m3snap {

// The file `path` leads to through its symbolic links: `path` itself when it is none.
std::filesystem::path final_target(const std::filesystem::path& path);

struct image_place {
    std::string path;              // as given
    std::filesystem::path target;  // the file it leads to
    std::filesystem::path folder;  // the target's
    std::string base;              // NAME in the names of the program's files beside it

    static image_place of(const std::string& path);

    std::string lock_name() const;
    // The start of the name of every temporary file of this image.
    std::string temporary_prefix() const;
    // A name for a temporary file beside the image that no file has had, as far as chance goes.
    std::string new_temporary_name() const;
    // True when `file_name` (in the folder) is one of this image's temporary files.
    bool is_temporary(const std::string& file_name) const;
};

} // namespace m3snap

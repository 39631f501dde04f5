// Disk image files on the host. An image holds other people's files, so it is changed the
// way a version-control system changes its files: one run at a time holds its turn at the
// image from reading it to renaming the new image over it; the new image is written whole
// to a temporary file beside the old one, with the old one's owner, group and permission
// bits, forced to the disk, and renamed over it; a symbolic link stays a link. Every file
// of the program's own beside an image goes when the run ends, also when it is ended by
// SIGINT, SIGTERM or SIGHUP (on Windows by Ctrl-C or by closing the console), and one
// found there by a later run while it holds its turn is removed as left behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/file.hpp"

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

// How long a run waits for its turn at an image that another run is changing.
inline constexpr std::chrono::milliseconds image_turn_wait{30000};

// One run's change of one image, from reading it to renaming the new image over it.
class image_update {
  public:
    // Takes this run's turn at the image `path`, waiting at most `wait` for another run
    // to finish with it, and reads it. Nothing when this run may not write the image (a
    // read-only file or folder): the caller says it cannot create what it was to write
    // there. Ends the run via bad_image when `path` leads to a FIFO, a device or a folder
    // ("not a regular file"), to a file larger than any image, or when the turn does not
    // come within `wait`.
    static std::optional<image_update> open(const std::string& path,
                                            std::chrono::milliseconds wait = image_turn_wait);

    image_update(image_update&&) noexcept;
    image_update& operator=(image_update&&) noexcept;
    image_update(const image_update&) = delete;
    image_update& operator=(const image_update&) = delete;
    // Gives up the turn.
    ~image_update();

    // The image as read when the turn came; nothing when there was no such file.
    const std::optional<std::vector<std::uint8_t>>& bytes() const;
    // The name the image was given by.
    const std::string& path() const;

    // Makes `bytes` the image, through one temporary file renamed over the file that
    // `path` leads to. On failure ends the run via write_error(path), the image as it was and no
    // temporary file left. Returns a warning sentence when the image had other names
    // (hard links), which keep the old image.
    std::optional<std::string> commit(std::span<const std::uint8_t> bytes);

  private:
    friend std::vector<std::string> commit_images(const std::vector<struct image_change>&);
    struct state;
    explicit image_update(std::unique_ptr<state> s);
    std::unique_ptr<state> s_;
};

// One image's new bytes.
struct image_change {
    image_update* update;
    std::span<const std::uint8_t> bytes;
};

// Commits each change as image_update::commit does, all together: every new image is
// written beside its old one and forced to the disk before the first is renamed over its
// old one, and each folder is forced once after the renames. A failure before the first
// rename leaves every image as it was; a rename that fails leaves the images before it
// complete and the others as they were. Returns the warnings of the images with other
// names.
std::vector<std::string> commit_images(const std::vector<image_change>& changes);

} // namespace m3snap

// The change of disk image files on the host, as a version-control system changes its
// files: the new image is written whole to a temporary file beside the old one, with the
// old one's owner, group and permission bits, forced to the disk, and renamed over it,
// and the folder forced after the rename; a symbolic link stays a link. Temporary files
// left beside the image by a run that was killed are removed once the lock is held.
//
// States of an image_update: read (under its lock, image_lock.hpp) -> committed (its new
// image in place) or dropped (no temporary file left) -> released (the lock gone with it).
//
// Calling order. For one image: image_update::open (take the lock, read), compute the new
// bytes, commit_images({{&update, bytes}}), drop the update (the lock goes). For images
// changed together: open each, then one commit_images for all of them. No descriptor
// stays open for an update but its lock file's: the image is closed once read, and each
// temporary file once it is forced to the disk. A caller that must not hold many locks at
// once changes one image after another, each its own open, commit and drop.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/image_lock.hpp"

namespace m3snap {

struct image_change;

// One run's change of one image, from reading it to renaming the new image over it.
class image_update {
  public:
    // Takes the lock of the image `path` (image_lock::take, with its failures) and reads
    // the image. Nothing when this run may not write the image (a read-only file or
    // folder): the caller says it cannot create what it was to write there. Ends the run via
    // bad_image when the file is larger than any image.
    static std::optional<image_update> open(const std::string& path,
                                            std::chrono::milliseconds wait = image_turn_wait);
    // The same under a lock taken before, which the update holds from now on; the image is
    // read now, as it is while the lock is held. Nothing for a lock already released.
    static std::optional<image_update> open(image_lock lock);

    image_update(image_update&&) noexcept;
    image_update& operator=(image_update&&) noexcept;
    image_update(const image_update&) = delete;
    image_update& operator=(const image_update&) = delete;
    // Removes a temporary file not put in place, then releases the lock.
    ~image_update();

    // The image as read once the lock was held; nothing when there was no such file.
    const std::optional<std::vector<std::uint8_t>>& bytes() const;
    // The name the image was given by.
    const std::string& path() const;

  private:
    friend std::vector<std::string> commit_images(const std::vector<image_change>&);
    friend struct image_commits;
    friend class images_being_written;
    struct state;
    explicit image_update(std::unique_ptr<state> s);
    std::unique_ptr<state> s_;
};

// One image's new bytes.
struct image_change {
    image_update* update;
    std::span<const std::uint8_t> bytes;
};

// Makes each change's bytes its image, through one temporary file renamed over the file
// that its path leads to. Every new image is written beside its old one and forced to the
// disk before the first is renamed over its old one (a few at a time, so that few files
// are open at once), and each folder is forced once after the renames. A failure before
// the first rename ends the run via write_error(path), every image as it was and no
// temporary file left; a rename that fails leaves the images before it complete and the
// others as they were. Returns a warning sentence for each image that had other names
// (hard links), which keep the old image.
std::vector<std::string> commit_images(const std::vector<image_change>& changes);

// Forces each folder of `folders` to the disk, so that the renames made in it are there
// after a power loss.
void force_folders(const std::vector<std::string>& folders);

// What became of one image of images_being_written.
struct image_commit {
    std::exception_ptr failed;          // why it is as it was; nothing when it is in place
    std::optional<std::string> warning; // a sentence about an image put in place
};

// The new bytes of image k of a batch, made where it is written: its change, or nothing
// when it stays as it is. What it throws is why image k is as it was.
using image_change_of = std::function<std::optional<image_change>(std::size_t k)>;

// Told on the thread of image k of a batch once its new bytes are written beside it (before
// they are forced to the disk), or could not be: what made them may go.
using image_written = std::function<void(std::size_t k)>;

// The new images of a batch being made (`change_of`), written beside their old ones and
// forced to the disk, a few at a time, on threads of their own while the caller goes on (on
// Windows, at once). What `change_of` reads and the changes' updates stay as they are until
// it is done, and each change's bytes until `written` (when given) is told of it. Should it
// go before it is put in place, the images are as they were, and no temporary file is left
// once their updates are dropped.
class images_being_written {
  public:
    images_being_written(std::size_t images, image_change_of change_of,
                         image_written written = {});
    ~images_being_written();
    images_being_written(const images_being_written&) = delete;
    images_being_written& operator=(const images_being_written&) = delete;
    // Waits until every new image is written, then renames each over its old one, in order
    // and each on its own: one that failed (its making, its write, its force to the disk or
    // its rename) leaves its image as it was and the others go on. Each folder is forced
    // once after the renames, or, given `folders_left`, added to it to be forced later
    // (force_folders). Says what became of each image of the batch, in order; one that
    // stays as it is did not fail.
    std::vector<image_commit> put_in_place(std::vector<std::string>* folders_left = nullptr);

  private:
    struct writing;
    std::unique_ptr<writing> writing_;
};

} // namespace m3snap

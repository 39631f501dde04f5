// The lock of one disk image: while a run holds it, no other run changes the image
// (git's lockfile.h is the model). The lock is the file ".NAME.m3snap.lock" beside the
// image NAME (the file its symbolic links lead to), locked by the system (flock; on
// Windows LockFileEx on a file that goes with its last handle) and checked, once locked,
// to be still the file of that name.
//
// States: not held -> held (take) -> released (release, or the lock going). While held it
// keeps one descriptor open, the lock file's, and nothing else; its name is in the
// clean-up list, so an interrupt removes it.
//
// Calling order around one image's change (image_update.hpp): take the lock, read the
// image, write its new copy beside it, rename that over it, release the lock. A run may
// do this for one image after another, holding one lock at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace m3snap {

// How long a run waits for the lock of an image that another run is changing.
inline constexpr std::chrono::milliseconds image_turn_wait{30000};

class image_lock {
  public:
    // Takes the lock of the image `path`, waiting at most `wait` for another run to release
    // it. Nothing when this run may not make the lock file (a missing or read-only folder).
    // Ends the run via bad_image when `path` leads to a FIFO, a device or a folder ("not a
    // regular file"), or when the lock does not come within `wait` ("another run is
    // changing it").
    static std::optional<image_lock> take(const std::string& path,
                                          std::chrono::milliseconds wait = image_turn_wait);

    image_lock(image_lock&&) noexcept;
    image_lock& operator=(image_lock&&) noexcept;
    image_lock(const image_lock&) = delete;
    image_lock& operator=(const image_lock&) = delete;
    // Releases the lock when it is held.
    ~image_lock();

    // The name the image was given by.
    const std::string& path() const;
    bool held() const;
    // Removes the lock file and closes it; afterwards another run may change the image.
    void release();

  private:
    struct state;
    explicit image_lock(std::unique_ptr<state> s);
    std::unique_ptr<state> s_;
};

} // namespace m3snap

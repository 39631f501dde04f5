// The images of a series by the room each has, for first fit: the first image from a place
// on with at least a given room, found in steps that grow with the logarithm of the images,
// so that a run over a long series does not look at every full image for each snapshot.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace m3snap {

class room_index {
  public:
    // Image k has `room` from now on; 0 when it takes nothing more.
    void set(std::size_t k, std::size_t room);
    // The first image from k on with at least `room` (1 or more); nothing when none has.
    std::optional<std::size_t> first_from(std::size_t k, std::size_t room) const;

  private:
    std::optional<std::size_t> first_in(std::size_t node, std::size_t lo, std::size_t hi,
                                        std::size_t k, std::size_t room) const;
    std::size_t leaves_ = 0;        // a power of two, or 0
    std::vector<std::size_t> most_; // most_[1] of all images; image k at most_[leaves_ + k]
};

} // namespace m3snap

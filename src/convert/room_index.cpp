#include "convert/room_index.hpp"

#include <algorithm>

namespace m3snap {

void room_index::set(std::size_t k, std::size_t room) {
    if (k >= leaves_) {
        // Twice as many leaves as need be, the old ones kept and the tree above made again.
        std::size_t leaves = std::max<std::size_t>(leaves_, 1);
        while (leaves <= k)
            leaves *= 2;
        std::vector<std::size_t> most(2 * leaves, 0);
        std::copy_n(most_.begin() + static_cast<std::ptrdiff_t>(leaves_), leaves_,
                    most.begin() + static_cast<std::ptrdiff_t>(leaves));
        for (std::size_t node = leaves - 1; node >= 1; --node)
            most[node] = std::max(most[2 * node], most[2 * node + 1]);
        leaves_ = leaves;
        most_ = std::move(most);
    }
    std::size_t node = leaves_ + k;
    most_[node] = room;
    for (node /= 2; node >= 1; node /= 2)
        most_[node] = std::max(most_[2 * node], most_[2 * node + 1]);
}

std::optional<std::size_t> room_index::first_from(std::size_t k, std::size_t room) const {
    if (k >= leaves_) return std::nullopt;
    return first_in(1, 0, leaves_, k, room);
}

// The first image from k on with at least `room` among those under `node`, images lo to hi.
std::optional<std::size_t> room_index::first_in(std::size_t node, std::size_t lo, std::size_t hi,
                                                std::size_t k, std::size_t room) const {
    if (hi <= k || most_[node] < room) return std::nullopt;
    if (hi - lo == 1) return lo;
    const std::size_t mid = lo + (hi - lo) / 2;
    if (std::optional<std::size_t> left = first_in(2 * node, lo, mid, k, room)) return left;
    return first_in(2 * node + 1, mid, hi, k, room);
}

} // namespace m3snap

// A data file as the M3 decoders read it: its bytes held whole, read from a position that
// can be moved as in the file itself. A byte read past the end is 0xFF, as the decoders'
// look-ahead requires; a source that came through a pipe cannot be positioned, so that
// every move fails there as it would on the pipe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace m3snap {

class m3source {
  public:
    m3source(std::span<const std::uint8_t> bytes, bool positionable)
        : bytes_(bytes), positionable_(positionable) {}

    // The next byte; 0xFF when there is none.
    std::uint8_t get() { return pos_ < bytes_.size() ? bytes_[pos_++] : std::uint8_t{0xFF}; }
    // Up to n bytes into buf; how many there were.
    std::size_t read(std::uint8_t* buf, std::size_t n) {
        const std::size_t k = pos_ < bytes_.size() ? std::min(n, bytes_.size() - pos_) : 0;
        if (k > 0) std::memcpy(buf, bytes_.data() + pos_, k);
        pos_ += k;
        return k;
    }
    // n bytes into buf, each one missing at the end giving 0xFF.
    void read_padded(std::uint8_t* buf, std::size_t n) {
        const std::size_t got = read(buf, n);
        std::fill(buf + got, buf + n, std::uint8_t{0xFF});
    }
    // Appends n bytes to `out`, each one missing at the end giving 0xFF.
    void append_padded(std::vector<std::uint8_t>& out, std::size_t n) {
        const std::size_t k = pos_ < bytes_.size() ? std::min(n, bytes_.size() - pos_) : 0;
        out.insert(out.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + k));
        out.insert(out.end(), n - k, std::uint8_t{0xFF});
        pos_ += k;
    }
    // Moves to `offset` from the start, which may lie past the end; false when the source
    // cannot be positioned or the offset is negative.
    bool seek(std::int64_t offset) {
        if (!positionable_ || offset < 0) return false;
        pos_ = static_cast<std::size_t>(offset);
        return true;
    }
    // The position; -1 when the source cannot be positioned.
    std::int64_t tell() const { return positionable_ ? static_cast<std::int64_t>(pos_) : -1; }

  private:
    std::span<const std::uint8_t> bytes_;
    bool positionable_;
    std::size_t pos_ = 0;
};

} // namespace m3snap

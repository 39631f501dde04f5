// The run-length scheme of M3 data files. A block is a sequence of items: a run record
// of six bytes n-low, n-high, v, 0x37, 0xED, 0xCB (the byte v, n times) or a literal
// byte. The decoder looks six bytes ahead; an item is a run record exactly when the
// last three bytes of that window are the marker 0x37 0xED 0xCB. The window reads on
// past the block, and past the end of the file as 0xFF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "m3/source.hpp"

namespace m3snap {

inline constexpr std::size_t m3window_size = 6;

// The decoder's look-ahead: a fixed buffer that starts with the six-byte window and holds
// the stored bytes behind it. It reads the source a chunk at a time, but never more than
// the byte-wise decoder would have read: `budget` bytes in all, besides those put in
// ahead of them.
class m3lookahead {
  public:
    m3lookahead(m3source& src, std::uint32_t budget) : src_(src), budget_(budget) {}
    m3lookahead(const m3lookahead&) = delete;
    m3lookahead& operator=(const m3lookahead&) = delete;

    // Reads one byte from wherever the source stands into the buffer.
    void put_next() { buf_[len_++] = src_.get(); }
    // The window's first byte; at least six bytes from it on are in the buffer while the
    // budget allows.
    const std::uint8_t* window() {
        if (len_ - pos_ < m3window_size) refill();
        return buf_.data() + pos_;
    }
    // The bytes in the buffer from the window's first byte on.
    std::size_t ahead() const { return len_ - pos_; }
    void advance(std::size_t n) { pos_ += n; }
    // Reads and drops what the byte-wise decoder would still have read: the rest of the
    // budget and `extra` bytes more.
    void finish(std::size_t extra);

  private:
    void refill();

    m3source& src_;
    std::uint32_t budget_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::array<std::uint8_t, 4096> buf_;
};

// The number of literals from the window on, at most `limit`: the items before the first
// window that holds a run record. Needs six bytes in the buffer for each window looked at.
std::size_t m3literals(const std::uint8_t* w, std::size_t ahead, std::size_t limit);

// Decodes items until `stored` stored bytes are used up: a literal uses one, a run record
// six; a record recognised with fewer than six left ends the block. The sink takes
// literals(bytes, n) and run(v, n).
template <class Sink> void m3decode(m3lookahead& in, std::uint32_t stored, Sink& sink) {
    std::size_t overrun = 0;
    while (stored > 0) {
        const std::uint8_t* w = in.window();
        const std::size_t n = m3literals(w, in.ahead(), stored);
        if (n > 0) {
            sink.literals(w, n);
            in.advance(n);
            stored -= static_cast<std::uint32_t>(n);
            continue;
        }
        sink.run(w[2], static_cast<std::uint16_t>(w[0] | w[1] << 8));
        in.advance(m3window_size);
        overrun = stored < m3window_size ? m3window_size - stored : 0;
        stored = stored < m3window_size ? 0 : stored - std::uint32_t{m3window_size};
    }
    in.finish(overrun);
}

// Expands one compressed main or screen block from `src`, positioned at its first stored
// byte, onto the end of `dst`. Leaves `src` six bytes past the last stored byte used.
void m3dcomp(m3source& src, std::vector<std::uint8_t>& dst, std::uint16_t stored);

} // namespace m3snap

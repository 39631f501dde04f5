/*
 * Expands a compressed block onto the end of a vector through a buffered look-ahead. m3dcomp sets
 * how many bytes may be read; the decoding loop then asks m3literals how far plain bytes reach,
 * passes them or a run to the sink, and has finish() drain the rest.
 */
#include "m3/decode.hpp"

#include <algorithm>
#include <cstring>

namespace m3snap {

void m3lookahead::refill() {
    // The unread tail moves to the front, so a window cut by the buffer's end becomes whole.
    const std::size_t keep = len_ - pos_;
    std::memmove(buf_.data(), buf_.data() + pos_, keep);
    pos_ = 0;
    const std::size_t want = std::min<std::size_t>(buf_.size() - keep, budget_);
    src_.read_padded(buf_.data() + keep, want);
    len_ = keep + want;
    budget_ -= static_cast<std::uint32_t>(want);
}

void m3lookahead::finish(std::size_t extra) {
    std::size_t left = budget_ + extra;
    budget_ = 0;
    while (left > 0) {
        const std::size_t n = std::min(left, buf_.size());
        if (src_.read(buf_.data(), n) != n) return;
        left -= n;
    }
}

std::size_t m3literals(const std::uint8_t* w, std::size_t ahead, std::size_t limit) {
    // Six bytes make one window, so ahead = 10 gives 5; a smaller ahead than 5 would wrap.
    const std::size_t windows = std::min(limit, ahead - (m3window_size - 1));
    const std::uint8_t* const marks = w + 3;
    const std::uint8_t* p = marks;
    const std::uint8_t* const end = marks + windows;
    while ((p = static_cast<const std::uint8_t*>(
                std::memchr(p, 0x37, static_cast<std::size_t>(end - p)))) != nullptr) {
        if (p[1] == 0xED && p[2] == 0xCB) return static_cast<std::size_t>(p - marks);
        ++p;
    }
    return windows;
}

namespace {

struct append_sink {
    std::vector<std::uint8_t>& dst;
    void literals(const std::uint8_t* b, std::size_t n) { dst.insert(dst.end(), b, b + n); }
    void run(std::uint8_t v, std::uint16_t n) { dst.insert(dst.end(), n, v); }
};

} // namespace

void m3dcomp(m3source& src, std::vector<std::uint8_t>& dst, std::uint16_t stored) {
    // Ten stored bytes give a budget of 16.
    m3lookahead in(src, std::uint32_t{stored} + m3window_size);
    append_sink sink{dst};
    m3decode(in, stored, sink);
}

} // namespace m3snap

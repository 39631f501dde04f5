// Eight bytes at a time in one 64-bit word: the byte at the lowest address is the lowest
// lane. The scans of the run-length coders look for bytes of interest with these.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace m3snap {

static_assert(std::endian::native == std::endian::little,
              "the word scans take the byte at the lowest address as the lowest lane");

// The byte b in each of the eight lanes of a word.
constexpr std::uint64_t lanes(std::uint8_t b) {
    return 0x0101010101010101u * b;
}

inline std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The top bit of every zero lane of v, exact up to the first zero lane: a lane above it
// may be marked as well.
constexpr std::uint64_t zero_lanes(std::uint64_t v) {
    return (v - lanes(1)) & ~v & lanes(0x80);
}

// The lane of the lowest bit set in a non-zero word.
constexpr std::size_t lane_of(std::uint64_t bits) {
    return static_cast<std::size_t>(std::countr_zero(bits)) / 8;
}

// The number of bytes from `p` on that equal the first, at most `limit` (at least 1).
inline std::size_t equal_bytes(const std::uint8_t* p, std::size_t limit) {
    const std::uint64_t b = lanes(*p);
    std::size_t n = 1;
    for (; limit - n >= 8; n += 8)
        if (const std::uint64_t diff = load8(p + n) ^ b) return n + lane_of(diff);
    while (n < limit && p[n] == *p)
        ++n;
    return n;
}

} // namespace m3snap

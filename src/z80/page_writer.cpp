#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "bytes/le.hpp"
#include "z80/z80.hpp"

namespace m3snap {

namespace {

static_assert(std::endian::native == std::endian::little,
              "the word scans take the byte at the lowest address as the lowest lane");

constexpr std::uint8_t ed = 0xED;
constexpr std::size_t max_run = 255;

// The largest form of a page is 27306 bytes; the word-wise copies may write up to seven
// bytes beyond what they keep.
constexpr std::size_t largest_block = 27306 + 8;

// The byte b in each of the eight lanes of a word.
constexpr std::uint64_t lanes(std::uint8_t b) {
    return 0x0101010101010101u * b;
}

std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The top bit of every zero lane of v, exact up to the first zero lane.
std::uint64_t zero_lanes(std::uint64_t v) {
    return (v - lanes(1)) & ~v & lanes(0x80);
}

std::size_t lane_of(std::uint64_t bits) {
    return static_cast<std::size_t>(std::countr_zero(bits)) / 8;
}

// Copies the lone literals at p to out, eight at a time: bytes that are not 0xED and
// differ from the byte after them; the last byte of the page is never one. Returns how
// many were copied. Up to seven bytes beyond them are written to out as well.
std::size_t copy_lone_literals(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* out) {
    std::size_t k = 0;
    for (; end - (p + k) > 8; k += 8) {
        const std::uint64_t x = load8(p + k);
        std::memcpy(out + k, &x, sizeof x);
        const std::uint64_t stop = zero_lanes(x ^ load8(p + k + 1)) | zero_lanes(x ^ lanes(ed));
        if (stop) return k + lane_of(stop);
    }
    for (; end - (p + k) > 1 && p[k] != ed && p[k] != p[k + 1]; ++k)
        out[k] = p[k];
    return k;
}

// The length of the run of equal bytes at p: at most 255, and not past end.
std::size_t run_length(const std::uint8_t* p, const std::uint8_t* end) {
    const std::size_t limit = std::min(max_run, static_cast<std::size_t>(end - p));
    const std::uint64_t b = lanes(*p);
    std::size_t n = 1;
    for (; limit - n >= 8; n += 8) {
        const std::uint64_t diff = load8(p + n) ^ b;
        if (diff) return n + lane_of(diff);
    }
    while (n < limit && p[n] == *p)
        ++n;
    return n;
}

// Compresses the 16K page at `page` into `out`, which has room for largest_block bytes,
// and returns the compressed length. Runs of five or more equal bytes, and of two or more
// 0xED, become ED ED n b; a single 0xED is written as it is and the byte after it is
// copied without starting a run. Whatever is written beyond the length has no meaning.
std::size_t compress_page(const std::uint8_t* page, std::uint8_t* const start) {
    const std::uint8_t* p = page;
    const std::uint8_t* const end = page + bank_size;
    std::uint8_t* out = start;
    while (p < end) {
        const std::size_t k = copy_lone_literals(p, end, out);
        p += k;
        out += k;
        const std::uint8_t b = *p;
        const std::size_t n = run_length(p, end);
        p += n;
        if (n >= 5 || (b == ed && n >= 2)) {
            const std::uint8_t code[4] = {ed, ed, static_cast<std::uint8_t>(n), b};
            std::memcpy(out, code, sizeof code);
            out += sizeof code;
        } else {
            std::memset(out, b, 4);
            out += n;
            if (b == ed && p < end) *out++ = *p++;
        }
    }
    return static_cast<std::size_t>(out - start);
}

} // namespace

void append_page_block(std::span<const std::uint8_t, bank_size> page, std::uint8_t number,
                       std::vector<std::uint8_t>& out) {
    std::array<std::uint8_t, 3 + largest_block> block; // not filled: only `length` are used
    const std::size_t length = compress_page(page.data(), block.data() + 3);
    put_le16(block, 0, static_cast<std::uint16_t>(length));
    block[2] = number;
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(3 + length));
}

} // namespace m3snap

#include "picture/png.hpp"

#include <array>

namespace m3snap {

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Level 3 of zlib: on a busy screen as small as level 9 and a twelfth of its time; see
// bench/README.md.
constexpr int deflate_level = 3;

void put_be32(bytes& out, std::size_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A chunk: length, type, data and the CRC-32 of type and data.
void put_chunk(bytes& out, const char (&type)[5], std::span<const std::uint8_t> data) {
    put_be32(out, data.size());
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, crc32_of(std::span(out).subspan(start)));
}

bytes header_of(std::size_t width, std::size_t height) {
    bytes h;
    put_be32(h, width);
    put_be32(h, height);
    // Bit depth 4, colour type 3 (indexed); deflate, adaptive filtering, no interlace.
    h.insert(h.end(), {4, 3, 0, 0, 0});
    return h;
}

bytes palette_bytes() {
    bytes b;
    for (const rgb& c : palette)
        b.insert(b.end(), {c.r, c.g, c.b});
    return b;
}

} // namespace

png_rows::png_rows(std::size_t width)
    : width_(width), packed_(1 + (width + 1) / 2), deflater_(deflate_level) {}

void png_rows::add(std::span<const std::uint8_t> row) {
    // Two pixels to a byte, the left one in the high half; a last pixel alone pads with 0.
    std::size_t x = 0;
    for (; x + 1 < width_; x += 2)
        packed_[1 + x / 2] = static_cast<std::uint8_t>(row[x] << 4 | row[x + 1]);
    if (x < width_) packed_[1 + x / 2] = static_cast<std::uint8_t>(row[x] << 4);
    deflater_.add(packed_, deflated_);
    ++height_;
}

std::vector<std::uint8_t> png_rows::finish() {
    deflater_.finish(deflated_);
    bytes out(signature.begin(), signature.end());
    put_chunk(out, "IHDR", header_of(width_, height_));
    put_chunk(out, "PLTE", palette_bytes());
    put_chunk(out, "IDAT", deflated_);
    put_chunk(out, "IEND", {});
    return out;
}

std::vector<std::uint8_t> png_of(const picture& p) {
    png_rows png(p.width);
    for (std::size_t y = 0; y < p.height; ++y)
        png.add(std::span(p.pixels).subspan(y * p.width, p.width));
    return png.finish();
}

} // namespace m3snap

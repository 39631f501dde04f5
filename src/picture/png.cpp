#include "picture/png.hpp"

#include <array>
#include <span>

#include "bytes/zlib.hpp"

namespace m3snap {

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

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

bytes header_of(const picture& p) {
    bytes h;
    put_be32(h, p.width);
    put_be32(h, p.height);
    // Bit depth 8, colour type 3 (indexed); deflate, adaptive filtering, no interlace.
    h.insert(h.end(), {8, 3, 0, 0, 0});
    return h;
}

bytes palette_bytes() {
    bytes b;
    for (const rgb& c : palette)
        b.insert(b.end(), {c.r, c.g, c.b});
    return b;
}

// Each row behind its filter type byte 0, all deflated as one stream.
bytes image_data_of(const picture& p) {
    bytes rows;
    rows.reserve((p.width + 1) * p.height);
    for (std::size_t y = 0; y < p.height; ++y) {
        rows.push_back(0);
        const auto row = p.pixels.begin() + static_cast<std::ptrdiff_t>(y * p.width);
        rows.insert(rows.end(), row, row + static_cast<std::ptrdiff_t>(p.width));
    }
    return deflate_stream(rows);
}

} // namespace

std::vector<std::uint8_t> png_of(const picture& p) {
    bytes out(signature.begin(), signature.end());
    put_chunk(out, "IHDR", header_of(p));
    put_chunk(out, "PLTE", palette_bytes());
    put_chunk(out, "IDAT", image_data_of(p));
    put_chunk(out, "IEND", {});
    return out;
}

} // namespace m3snap

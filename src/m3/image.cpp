#include "m3/image.hpp"

#include <algorithm>

#include "driver/errors.hpp"
#include "driver/settings.hpp"
#include "m3/decode.hpp"
#include "m3/header.hpp"

namespace m3snap {

std::array<std::uint8_t, image_size> image;
std::array<std::uint8_t, image2_size> image2;

namespace {

// Stores decoded bytes into `image` at a running offset, dropping what lies beyond it.
struct image_sink {
    std::size_t pos;
    void literals(const std::uint8_t* b, std::size_t n) {
        const std::size_t end = std::min(pos + n, image_size);
        std::copy(b, b + (end - pos), image.begin() + static_cast<std::ptrdiff_t>(pos));
        pos = end;
    }
    void run(std::uint8_t v, std::uint16_t n) {
        const std::size_t end = std::min(pos + n, image_size);
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(pos),
                  image.begin() + static_cast<std::ptrdiff_t>(end), v);
        pos = end;
    }
};

void seek_or_fail(stream& src, std::int64_t offset) {
    if (!src.seek(offset)) notm3(infile);
}

void copy_to_image(stream& src, std::size_t offset, std::size_t n) {
    src.read_padded(image.data() + offset, n);
}

} // namespace

void m3dcomp_image(stream& src, std::uint16_t offset, std::uint16_t stored) {
    m3lookahead in(src, std::uint32_t{stored} + m3window_size);
    image_sink sink{std::min<std::size_t>(offset, image_size)};
    m3decode(in, stored, sink);
}

void m3dcomp2_image(stream& src, std::uint16_t offset, std::uint16_t stored) {
    const std::int64_t p = src.tell();
    const std::uint8_t lo = src.get();
    const std::uint16_t length = static_cast<std::uint16_t>(lo | src.get() << 8);
    if (p < 0 || length != stored) notm3(infile);
    // The window starts with the last two bytes of the block and reads on from its third.
    m3lookahead in(src, std::uint32_t{stored} + m3window_size - 2);
    seek_or_fail(src, p + length - 2);
    in.put_next();
    in.put_next();
    seek_or_fail(src, p + 2);
    image_sink sink{std::min<std::size_t>(offset, image_size)};
    m3decode(in, stored, sink);
    seek_or_fail(src, p + length);
}

void build_48Kimage(stream& src) {
    const std::uint16_t screen_offset = m3word(m3off::screen_offset);
    const std::uint16_t screen_length = m3word(m3off::screen_length);
    image.fill(0);
    seek_or_fail(src, m3dhdr_size);
    if (screen_offset == raw_screen_offset)
        copy_to_image(src, image_main, main_raw);
    else
        m3dcomp_image(src, image_main, main_stored_length());
    seek_or_fail(src, screen_offset);
    if (screen_length == screen_raw)
        copy_to_image(src, image_screen, screen_raw);
    else
        m3dcomp_image(src, image_screen, screen_length);
    seek_or_fail(src, system_offset());
    copy_to_image(src, image_system, system_raw);
}

void build_16Kimage(stream& src, std::uint16_t page_length) {
    std::fill_n(image.begin(), page_raw, std::uint8_t{0});
    if (page_length != page_raw) {
        m3dcomp2_image(src, 0, page_length);
        return;
    }
    if (src.read(image.data(), page_raw) != page_raw) notm3(infile);
}

} // namespace m3snap

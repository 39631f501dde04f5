/*
 * Rebuilds snapshot memory in the shared array `image` from the blocks of a data file, either the
 * whole 48K or one extra page. Each builder compares a stored length or offset with its raw value
 * to choose between a plain copy and the decoder, which writes through a sink that stops at the
 * array's end. Both builders write from offset 0, so the 48K contents must be used before a page
 * is built.
 */
#include "m3/image.hpp"

#include <algorithm>

#include "driver/errors.hpp"
#include "m3/decode.hpp"

namespace m3snap {

std::array<std::uint8_t, image_size> image;

namespace {

// Stores decoded bytes into `image` at a running offset, dropping what lies beyond it.
struct image_sink {
    // Must not exceed image_size, or `end - pos` would wrap; both decoders clamp their start
    // offset for this. At pos 49150 a run of 5 stores two bytes and leaves pos at 49152.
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

void seek_or_fail(stream& src, std::int64_t offset, std::string_view name) {
    if (!src.seek(offset)) notm3(name);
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

void m3dcomp2_image(stream& src, std::uint16_t offset, std::uint16_t stored,
                    std::string_view name) {
    const std::int64_t p = src.tell();
    // Braced initialisers are evaluated left to right, so the low byte is read first.
    const std::array<std::uint8_t, 2> length_bytes = {src.get(), src.get()};
    const std::uint16_t length = le16(length_bytes, 0);
    if (p < 0 || length != stored) notm3(name);
    // The window starts with the last two bytes of the block and reads on from its third.
    m3lookahead in(src, std::uint32_t{stored} + m3window_size - 2);
    seek_or_fail(src, p + length - 2, name);
    in.put_next();
    in.put_next();
    seek_or_fail(src, p + 2, name);
    image_sink sink{std::min<std::size_t>(offset, image_size)};
    m3decode(in, stored, sink);
    // The look-ahead has read past the block. With p = 1000 and a length of 100 it reads from 1002
    // up to 1106, and this returns to 1100.
    seek_or_fail(src, p + length, name);
}

void build_48Kimage(stream& src, std::string_view name) {
    const std::uint16_t screen_offset = le16(m3dhdr, m3off::screen_offset);
    const std::uint16_t screen_length = le16(m3dhdr, m3off::screen_length);
    image.fill(0);
    seek_or_fail(src, m3dhdr_size, name);
    // 40992 is 211 + 40781, the offset that a raw main block gives the screen block.
    if (screen_offset == raw_screen_offset)
        copy_to_image(src, image_main, main_raw);
    else
        m3dcomp_image(src, image_main, main_stored_length());
    seek_or_fail(src, screen_offset, name);
    if (screen_length == screen_raw)
        copy_to_image(src, image_screen, screen_raw);
    else
        m3dcomp_image(src, image_screen, screen_length);
    seek_or_fail(src, system_offset(), name);
    copy_to_image(src, image_system, system_raw);
}

void build_16Kimage(stream& src, std::uint16_t page_length, std::string_view name) {
    std::fill_n(image.begin(), page_size, std::uint8_t{0});
    if (page_length != page_size) {
        // The block's closing two bytes decode behind the page, so a full page also changes
        // offsets 16384 and 16385.
        m3dcomp2_image(src, 0, page_length, name);
        return;
    }
    if (src.read(image.data(), page_size) != page_size) notm3(name);
}

} // namespace m3snap

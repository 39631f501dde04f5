/*
 * Expands display memory into palette indices: the bank on show is picked once, then each pixel
 * byte gives eight pixels in its cell's two colours.
 */
#include "picture/screen.hpp"

namespace m3snap {

namespace {

// The reference points into `m`, which must outlive it.
const bank& shown_bank(const machine& m) {
    const bool shadow = m.is_128k && (m.port_7ffd & 0x08) != 0;
    return m.ram[shadow ? 7 : 5];
}

// The palette index of a colour number 0-7, bright or not: bright black is black.
std::uint8_t index_of(unsigned colour, bool bright) {
    return static_cast<std::uint8_t>(bright && colour != 0 ? colour + 8 : colour);
}

} // namespace

picture screen_of(const machine& m) {
    const bank& screen = shown_bank(m);
    picture p{screen_width, screen_height, std::vector<std::uint8_t>(screen_width * screen_height)};
    auto pixel = p.pixels.begin();
    // One iterator fills `pixels` in order, so y must stay the outer loop and x must rise.
    for (std::size_t y = 0; y < screen_height; ++y)
        for (std::size_t x = 0; x < screen_width; x += 8) {
            // Attribute 0x46, for example, gives ink 14 and paper 0.
            const std::uint8_t attribute = screen[attribute_offset(x, y)];
            const bool bright = (attribute & 0x40) != 0;
            const std::uint8_t ink = index_of(attribute & 0x07u, bright);
            const std::uint8_t paper = index_of(attribute >> 3 & 0x07u, bright);
            const unsigned bits = screen[pixel_byte_offset(x, y)];
            for (unsigned bit = 0x80; bit != 0; bit >>= 1)
                *pixel++ = (bits & bit) != 0 ? ink : paper;
        }
    return p;
}

} // namespace m3snap

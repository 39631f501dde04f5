#include "picture/screen.hpp"

namespace m3snap {

namespace {

const bank& shown_bank(const machine& m) {
    const bool shadow = m.is_128k && (m.port_7ffd & 0x08) != 0;
    return m.ram[shadow ? 7 : 5];
}

// The palette index of one pixel, set (ink) or not (paper), under its attribute byte.
std::uint8_t colour_of(bool ink, std::uint8_t attribute) {
    const unsigned bright = (attribute & 0x40) != 0 ? 8 : 0;
    const unsigned colour = ink ? attribute & 0x07 : attribute >> 3 & 0x07;
    return static_cast<std::uint8_t>(bright + colour);
}

} // namespace

picture screen_of(const machine& m) {
    const bank& screen = shown_bank(m);
    picture p{screen_width, screen_height, std::vector<std::uint8_t>(screen_width * screen_height)};
    for (std::size_t y = 0; y < screen_height; ++y)
        for (std::size_t x = 0; x < screen_width; ++x) {
            const bool ink = (screen[pixel_byte_offset(x, y)] << (x % 8) & 0x80) != 0;
            p.pixels[y * screen_width + x] = colour_of(ink, screen[attribute_offset(x, y)]);
        }
    return p;
}

} // namespace m3snap

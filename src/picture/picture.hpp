// A picture as rows of palette indices, and the one palette every picture is drawn in: the
// Spectrum's colours and the grey a contact sheet lies on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace m3snap {

struct rgb {
    std::uint8_t r, g, b;
};

// Index 0-7 is the Spectrum colour of that number (black, blue, red, magenta, green, cyan,
// yellow, white), 9-15 the same colours bright. Bright black is black, index 0, which
// leaves index 8 free for the grey a contact sheet lies on, and every index fits in four
// bits. Normal colours are at 0xD7 and bright ones at 0xFF, the levels most emulators show.
inline constexpr std::array<rgb, 16> palette = {{
    {0x00, 0x00, 0x00}, // black, bright or not
    {0x00, 0x00, 0xD7}, // blue
    {0xD7, 0x00, 0x00}, // red
    {0xD7, 0x00, 0xD7}, // magenta
    {0x00, 0xD7, 0x00}, // green
    {0x00, 0xD7, 0xD7}, // cyan
    {0xD7, 0xD7, 0x00}, // yellow
    {0xD7, 0xD7, 0xD7}, // white
    {0x50, 0x50, 0x50}, // the grey behind a contact sheet, no Spectrum colour
    {0x00, 0x00, 0xFF}, // bright blue
    {0xFF, 0x00, 0x00}, // bright red
    {0xFF, 0x00, 0xFF}, // bright magenta
    {0x00, 0xFF, 0x00}, // bright green
    {0x00, 0xFF, 0xFF}, // bright cyan
    {0xFF, 0xFF, 0x00}, // bright yellow
    {0xFF, 0xFF, 0xFF}, // bright white
}};
inline constexpr std::uint8_t sheet_grey = 8;
inline constexpr std::uint8_t bright_yellow = 14;
inline constexpr std::uint8_t bright_white = 15;

struct picture {
    std::size_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels; // palette indices, `width` to a row, top row first
};

} // namespace m3snap

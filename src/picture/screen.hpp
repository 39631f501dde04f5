// The picture a Spectrum shows: its 256 x 192 pixels, without the border.
#pragma once

#include <cstddef>

#include "machine/machine.hpp"
#include "picture/picture.hpp"

namespace m3snap {

inline constexpr std::size_t screen_width = 256;
inline constexpr std::size_t screen_height = 192;

// The screen's bytes at the start of its bank: 6144 bytes of pixels, then one attribute
// byte (flash, bright, paper, ink from bit 7 down) for each 8 x 8 cell, 32 to a row.
// The pixel rows lie in three thirds of 64 rows; within a third come the first rows of
// its eight character rows, then their second rows, and so on. Bit 7 is the leftmost pixel.
inline constexpr std::size_t screen_size = 6912;
constexpr std::size_t pixel_byte_offset(std::size_t x, std::size_t y) {
    return (y / 64) * 2048 + (y % 8) * 256 + (y / 8 % 8) * 32 + x / 8;
}
constexpr std::size_t attribute_offset(std::size_t x, std::size_t y) {
    return 6144 + (y / 8) * 32 + x / 8;
}

// The screen `m` shows: bank 7 when it is a 128K machine whose port 0x7FFD selects the
// shadow screen (bit 3), bank 5 otherwise. A flashing cell is drawn in its first phase,
// ink as ink; palette indices are as in `palette`.
picture screen_of(const machine& m);

} // namespace m3snap

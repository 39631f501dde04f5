// Where an M3 data header keeps the registers and the extra pages of a 128K snapshot, as
// the format lays them out, for the tests and fuzz targets that build or read one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace m3layout {

// Offsets of the registers in the data header's register block; a word low byte first.
namespace reg {
inline constexpr std::size_t pc = 74, iy = 76, ix = 78, bc_ = 80, de_ = 82, hl_ = 84, f_ = 86,
                             a_ = 87, bc = 88, de = 90, paging = 92, r = 93, irq = 94, i = 95,
                             hl = 96, f = 98, a = 99, sp = 100;
} // namespace reg

// One extra page of a 128K snapshot: its RAM bank, the page mask bit that says it is
// present, the header word that holds its stored length, and its .Z80 page number.
struct extra_bank {
    int bank;
    std::size_t mask_byte;
    std::uint8_t mask_bit;
    std::size_t length_at;
    int z80_page;
};

// In the order the pages follow the system block.
inline constexpr std::array<extra_bank, 5> extra_banks{{
    {1, 56, 0x01, 58, 4},
    {3, 56, 0x02, 60, 6},
    {4, 56, 0x04, 62, 7},
    {6, 56, 0x08, 64, 9},
    {7, 57, 0x08, 66, 10},
}};

} // namespace m3layout

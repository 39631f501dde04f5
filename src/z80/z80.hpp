// The .Z80 snapshot: the 30-byte header of version 1, and in versions 2 and 3 an extra
// header after it (its length word, then 23 bytes in version 2, 54 or 55 in version 3),
// followed by 16K page blocks. This program writes version 2: a 55-byte header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/machine.hpp"

namespace m3snap {

inline constexpr std::size_t zhdr_size = 55;
using z80_header = std::array<std::uint8_t, zhdr_size>;

// .Z80 header offsets: version 1 up to byte 29, the extra header of versions 2 and 3 after.
namespace z80_field {
inline constexpr std::size_t a = 0;
inline constexpr std::size_t f = 1;
inline constexpr std::size_t bc = 2;
inline constexpr std::size_t hl = 4;
inline constexpr std::size_t pc_v1 = 6;
inline constexpr std::size_t sp = 8;
inline constexpr std::size_t i = 10;
inline constexpr std::size_t r = 11;
inline constexpr std::size_t flags = 12;
inline constexpr std::size_t de = 13;
inline constexpr std::size_t bc_alt = 15;
inline constexpr std::size_t de_alt = 17;
inline constexpr std::size_t hl_alt = 19;
inline constexpr std::size_t a_alt = 21;
inline constexpr std::size_t f_alt = 22;
inline constexpr std::size_t iy = 23;
inline constexpr std::size_t ix = 25;
inline constexpr std::size_t iff1 = 27;
inline constexpr std::size_t iff2 = 28;
inline constexpr std::size_t im = 29;
inline constexpr std::size_t extra_length = 30;
inline constexpr std::size_t extra = 32; // the extra header, after its length word
inline constexpr std::size_t pc = 32;
inline constexpr std::size_t hardware = 34;
inline constexpr std::size_t paging = 35;
inline constexpr std::size_t if1_paged = 36;
inline constexpr std::size_t emulation = 37;
inline constexpr std::size_t sound_select = 38;
inline constexpr std::size_t sound = 39;
inline constexpr std::size_t mgt_paged = 59;
inline constexpr std::size_t multiface_paged = 60;
inline constexpr std::size_t port_1ffd = 86; // version 3, 55-byte extra header
} // namespace z80_field

inline constexpr std::uint8_t z80_extra_length = 23;
inline constexpr std::uint8_t hardware_48k = 0;
inline constexpr std::uint8_t hardware_128k = 3;
inline constexpr std::size_t sound_registers = 16;

// The page numbers of a 48K machine's banks at 0x4000, 0x8000 and 0xC000 (low_banks) in a
// .Z80 file.
inline constexpr std::array<std::uint8_t, 3> pages_48k = {8, 4, 5};

// The page number of a 128K RAM bank in a .Z80 file.
inline constexpr std::uint8_t z80_page_of_bank(std::size_t ram_bank) {
    return static_cast<std::uint8_t>(ram_bank + 3);
}

// Appends one page block to `out`: the 16K `page`, compressed, as page `number`.
void append_page_block(std::span<const std::uint8_t, bank_size> page, std::uint8_t number,
                       std::vector<std::uint8_t>& out);

} // namespace m3snap

// The 211-byte data header of an M3 data file: register block, block layout and the
// 128K page table. All 16-bit fields are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bytes/le.hpp"
#include "machine/machine.hpp"

namespace m3snap {

inline constexpr std::size_t m3dhdr_size = 211;
using m3dheader = std::array<std::uint8_t, m3dhdr_size>;

// The header as this program writes it before any field is filled in.
extern const m3dheader m3dtemplate;

// Offsets of the named fields.
namespace m3off {
inline constexpr std::size_t main_address = 22;
inline constexpr std::size_t screen_offset = 26;
inline constexpr std::size_t screen_length = 28;
inline constexpr std::size_t unused30 = 30;
inline constexpr std::size_t model_flags = 32;
inline constexpr std::size_t page_mask = 56;
inline constexpr std::size_t page_lengths = 58;
// The register block: words low byte first, each pair's low register (F, C, E, L) first.
inline constexpr std::size_t pc = 74;
inline constexpr std::size_t iy = 76;
inline constexpr std::size_t ix = 78;
inline constexpr std::size_t bc_alt = 80;
inline constexpr std::size_t de_alt = 82;
inline constexpr std::size_t hl_alt = 84;
inline constexpr std::size_t af_alt = 86; // F' at 86, A' at 87
inline constexpr std::size_t bc = 88;
inline constexpr std::size_t de = 90;
inline constexpr std::size_t paging = 92;
inline constexpr std::size_t r = 93;
inline constexpr std::size_t interrupt = 94;
inline constexpr std::size_t i = 95;
inline constexpr std::size_t hl = 96;
inline constexpr std::size_t af = 98; // F at 98, A at 99
inline constexpr std::size_t sp = 100;
} // namespace m3off

// The extra pages of a 128K snapshot, in the order they follow the system block: the RAM
// bank, the page mask bit that says the page is there, and where the data header keeps
// its stored length. A page is a 16K bank (bank_size), which is also the stored length
// that marks it raw.
struct extra_page {
    std::uint8_t bank;
    std::size_t mask_byte;
    std::uint8_t mask_bit;
    std::size_t length_offset;
};
inline constexpr std::array<extra_page, 5> extra_pages = {{
    {1, m3off::page_mask, 0x01, m3off::page_lengths},
    {3, m3off::page_mask, 0x02, m3off::page_lengths + 2},
    {4, m3off::page_mask, 0x04, m3off::page_lengths + 4},
    {6, m3off::page_mask, 0x08, m3off::page_lengths + 6},
    {7, m3off::page_mask + 1, 0x08, m3off::page_lengths + 8},
}};

// Block sizes when stored raw, and where the blocks lie in Spectrum memory.
inline constexpr std::uint16_t main_raw = 40781;
inline constexpr std::uint16_t screen_raw = 6912;
inline constexpr std::uint16_t system_raw = 1459;
inline constexpr std::uint16_t screen_address = ram_start;
inline constexpr std::uint16_t system_address = screen_address + screen_raw; // 0x5B00
inline constexpr std::uint16_t main_address = 0x60B3;
static_assert(system_address + system_raw == main_address);
inline constexpr std::uint16_t raw_screen_offset = m3dhdr_size + main_raw; // 40992

inline constexpr std::uint8_t model_128k = 0x04;
inline constexpr std::uint8_t paging_rom48 = 0x10;
// Set in the paging byte: the loader locks the 128K paging before the snapshot starts.
inline constexpr std::uint8_t lock_bit = 0x20;
inline constexpr std::uint8_t int_iff2 = 0x04;
inline constexpr std::uint8_t int_im2 = 0x01;
inline constexpr std::uint8_t int_fixed = 0x40;

// The stored length of the main block: screen block offset - 211, modulo 65536.
template <class Header> std::uint16_t main_stored_length(const Header& h) {
    return static_cast<std::uint16_t>(le16(h, m3off::screen_offset) - m3dhdr_size);
}
// Where the system block starts: screen block offset + screen block length, modulo 65536.
template <class Header> std::uint16_t system_offset(const Header& h) {
    return static_cast<std::uint16_t>(le16(h, m3off::screen_offset) +
                                      le16(h, m3off::screen_length));
}
// True when the header's model flags say 128K.
template <class Header> bool is_128k_header(const Header& h) {
    return (h[m3off::model_flags] & model_128k) != 0;
}

} // namespace m3snap

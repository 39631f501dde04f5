// Where the registers of an M3 data header go in the headers of the .SNA and .Z80 files
// that -ms, -sm and -mz convert to and from: for each byte of the other header, the data
// header offset of the byte it is; and the headers built by them.
#pragma once

#include <array>
#include <cstdint>

#include "m3/header.hpp"
#include "sna/sna.hpp"
#include "z80/z80.hpp"

namespace m3snap {

// Entry i: the data header byte that is .SNA header byte i.
inline constexpr std::size_t sna_from_data_header_size = 25;
inline constexpr std::array<std::uint8_t, sna_from_data_header_size> sna_from_data_header = {
    m3off::i,
    m3off::hl_alt, m3off::hl_alt + 1, m3off::de_alt, m3off::de_alt + 1,
    m3off::bc_alt, m3off::bc_alt + 1, m3off::af_alt, m3off::af_alt + 1,
    m3off::hl, m3off::hl + 1, m3off::de, m3off::de + 1,
    m3off::bc, m3off::bc + 1,
    m3off::iy, m3off::iy + 1, m3off::ix, m3off::ix + 1,
    m3off::interrupt, // IFF2 in bit 2
    m3off::r, m3off::af, m3off::af + 1,
    m3off::sp, m3off::sp + 1,
};

// Entry i: the data header byte that becomes .Z80 header byte i; the flags byte (12) is
// built apart, and the PC is moved to bytes 32-33 afterwards.
inline constexpr std::array<std::uint8_t, z80_from_data_header_size> z80_from_data_header = {
    m3off::af + 1, m3off::af,                               // A, F
    m3off::bc, m3off::bc + 1, m3off::hl, m3off::hl + 1,     // BC, HL
    m3off::pc, m3off::pc + 1,                               // PC
    m3off::sp, m3off::sp + 1,                               // SP
    m3off::i, m3off::r,                                     // I, R
    0,                                                      // the flags byte
    m3off::de, m3off::de + 1,                               // DE
    m3off::bc_alt, m3off::bc_alt + 1, m3off::de_alt, m3off::de_alt + 1,
    m3off::hl_alt, m3off::hl_alt + 1, m3off::af_alt + 1, m3off::af_alt, // HL', A', F'
    m3off::iy, m3off::iy + 1, m3off::ix, m3off::ix + 1,
    m3off::interrupt, m3off::interrupt, m3off::interrupt,   // IFF1, IFF2, interrupt mode
};

// The .SNA header for the data header `h`: its registers, and the border colour.
sna_header sna_header_of(const m3dheader& h, std::uint8_t border);

using z80_header = std::array<std::uint8_t, zhdr_size>;
// .Z80 header bytes 0-37 for the data header `h` and the border colour; the rest zero.
z80_header z80_header_of(const m3dheader& h, std::uint8_t border);

} // namespace m3snap

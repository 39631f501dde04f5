// The registers of the headers that -ms, -sm and -mz build from one another.
//
// -ms and -sm map the M3 data header and the .SNA header byte for byte: both keep the PC
// pushed on the stack, so each register byte of the one is a byte of the other. Both ways
// come from one table, a row a register: where the data header keeps it (its row of the M3
// register table) and where the .SNA header does. -mz builds its .Z80 header as every .Z80
// is built, from the machine registers the same M3 table gives.
#pragma once

#include <array>
#include <cstdint>

#include "m3/header.hpp"
#include "m3/registers.hpp"
#include "sna/sna.hpp"
#include "z80/z80.hpp"

namespace m3snap {

// A register of the data header and the .SNA header offset of its low byte; a pair's high
// byte follows in both headers.
struct sna_register {
    m3_register data_header;
    std::size_t sna;
};

inline constexpr std::array<sna_register, 14> sna_registers = {{
    {m3reg::i, sna_field::i},
    {m3reg::hl_alt, sna_field::hl_alt},
    {m3reg::de_alt, sna_field::de_alt},
    {m3reg::bc_alt, sna_field::bc_alt},
    {m3reg::af_alt, sna_field::af_alt},
    {m3reg::hl, sna_field::hl},
    {m3reg::de, sna_field::de},
    {m3reg::bc, sna_field::bc},
    {m3reg::iy, sna_field::iy},
    {m3reg::ix, sna_field::ix},
    {m3reg::interrupt, sna_field::iff2}, // IFF2 in bit 2 of both
    {m3reg::r, sna_field::r},
    {m3reg::af, sna_field::af},
    {m3reg::sp, sna_field::sp}, // the PC is on the stack in both, so SP is as it is
}};

// The .SNA header bytes the table fills: all before the interrupt mode and the border.
inline constexpr std::size_t sna_from_data_header_size = sna_field::im;

// Entry i: the data header byte that is .SNA header byte i, derived from the table. The
// same entries take a .SNA header back into a data header.
inline constexpr std::array<std::uint8_t, sna_from_data_header_size> sna_from_data_header = [] {
    std::array<std::uint8_t, sna_from_data_header_size> map{};
    std::array<int, sna_from_data_header_size> filled{};
    for (const sna_register& g : sna_registers) {
        for (std::size_t k = 0; k < g.data_header.width(); ++k) {
            map[g.sna + k] = static_cast<std::uint8_t>(g.data_header.offset + k);
            ++filled[g.sna + k];
        }
    }
    for (const int f : filled)
        if (f != 1) throw "every .SNA header byte before the interrupt mode once";
    return map;
}();

// The .SNA header for the data header `h`: its registers, and the border colour.
sna_header sna_header_of(const m3dheader& h, std::uint8_t border);

// The .Z80 header for the data header `h` and the border colour, as -mz writes it.
z80_header z80_header_of(const m3dheader& h, std::uint8_t border);

} // namespace m3snap

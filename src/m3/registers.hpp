// The register block of the data header as one table: for each register, where the block
// keeps it and which field of a machine it is. The M3 reader and writer copy registers
// through it, and the conversions that map the data header to another header byte for
// byte take their data header offsets from its rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "m3/header.hpp"
#include "machine/machine.hpp"

namespace m3snap {

// A register of the data header: the offset of its low byte (a pair's high byte follows,
// so AF keeps F first), and the machine's pair or single register it is. The interrupt
// byte is none of a machine's fields: it holds IFF2 in bit 2 and interrupt mode 2 in bit 0.
struct m3_register {
    std::size_t offset;
    std::uint16_t machine::*pair = nullptr;
    std::uint8_t machine::*single = nullptr;

    constexpr std::size_t width() const { return pair != nullptr ? 2 : 1; }
};

namespace m3reg {
inline constexpr m3_register pc{m3off::pc, &machine::pc};
inline constexpr m3_register iy{m3off::iy, &machine::iy};
inline constexpr m3_register ix{m3off::ix, &machine::ix};
inline constexpr m3_register bc_alt{m3off::bc_alt, &machine::bc_alt};
inline constexpr m3_register de_alt{m3off::de_alt, &machine::de_alt};
inline constexpr m3_register hl_alt{m3off::hl_alt, &machine::hl_alt};
inline constexpr m3_register af_alt{m3off::af_alt, &machine::af_alt};
inline constexpr m3_register bc{m3off::bc, &machine::bc};
inline constexpr m3_register de{m3off::de, &machine::de};
inline constexpr m3_register paging{m3off::paging, nullptr, &machine::port_7ffd};
inline constexpr m3_register r{m3off::r, nullptr, &machine::r};
inline constexpr m3_register interrupt{m3off::interrupt};
inline constexpr m3_register i{m3off::i, nullptr, &machine::i};
inline constexpr m3_register hl{m3off::hl, &machine::hl};
inline constexpr m3_register af{m3off::af, &machine::af};
inline constexpr m3_register sp{m3off::sp, &machine::sp};
} // namespace m3reg

// The registers the reader and writer copy as they are. The PC and SP are apart, as the
// two treat them differently (the data file keeps the PC pushed on the stack below SP as
// well), and so are the interrupt and paging bytes.
inline constexpr std::array<m3_register, 12> registers_as_they_are = {
    m3reg::iy, m3reg::ix, m3reg::bc_alt, m3reg::de_alt, m3reg::hl_alt, m3reg::af_alt,
    m3reg::bc, m3reg::de, m3reg::r,      m3reg::i,      m3reg::hl,     m3reg::af,
};

} // namespace m3snap

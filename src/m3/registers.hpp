// Where the data header keeps the register pairs of a machine: the one table the M3 reader
// and writer share. The PC and SP are apart, as the two treat them differently: the data
// file keeps the PC pushed on the stack below SP as well.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "m3/header.hpp"
#include "machine/machine.hpp"

namespace m3snap {

struct register_word {
    std::size_t offset;
    std::uint16_t machine::*pair;
};

inline constexpr std::array<register_word, 10> register_words = {{
    {m3off::iy, &machine::iy},
    {m3off::ix, &machine::ix},
    {m3off::bc_alt, &machine::bc_alt},
    {m3off::de_alt, &machine::de_alt},
    {m3off::hl_alt, &machine::hl_alt},
    {m3off::af_alt, &machine::af_alt},
    {m3off::bc, &machine::bc},
    {m3off::de, &machine::de},
    {m3off::hl, &machine::hl},
    {m3off::af, &machine::af},
}};

} // namespace m3snap

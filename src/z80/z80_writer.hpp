// A machine state written as a .Z80 file of version 2, as -mz writes one: the 55-byte
// header and one compressed block for each RAM page, 0x4000, 0x8000 and 0xC000 first.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/machine.hpp"
#include "z80/z80.hpp"

namespace m3snap {

// The .Z80 file of `m`, a 48K or 128K machine. IFF1 and IFF2 are written as 0x04 when set,
// the interrupt byte's own bit, and R whole with its bit 7 again in the flags byte.
std::vector<std::uint8_t> write_z80(const machine& m);

// The 55-byte header of that file: the one place a .Z80 header is built.
z80_header z80_header_of(const machine& m);

} // namespace m3snap

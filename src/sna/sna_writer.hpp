// A 48K machine state written as a .SNA file, as -ms writes one: the 27-byte header and the
// RAM from 0x4000, with the PC pushed on the stack.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/machine.hpp"

namespace m3snap {

// The .SNA file of the 48K machine `m`; its PC is pushed below SP unless `m` has it on
// the stack already. IFF2 is written as 0x04 when set.
std::vector<std::uint8_t> write_sna(const machine& m);

} // namespace m3snap

// The .SNA snapshot: a 27-byte register header and the 48K of RAM from 0x4000. It has no
// program counter field; the PC is the word on the stack at SP.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace m3snap {

inline constexpr std::size_t snahdr_size = 27;
inline constexpr std::size_t smmap_size = 25;
inline constexpr std::size_t sna_ram = 49152;

namespace snaoff {
inline constexpr std::size_t iff2 = 19;
inline constexpr std::size_t sp = 23;
inline constexpr std::size_t im = 25;
inline constexpr std::size_t border = 26;
} // namespace snaoff

// File offset of the RAM byte at Spectrum address `a` (0x4000-0xFFFF).
inline constexpr std::int64_t sna_offset(std::uint16_t a) {
    return std::int64_t{snahdr_size} + a - 0x4000;
}

extern std::array<std::uint8_t, snahdr_size> snahdr;
// Entry i: the data header offset of the register byte that is .SNA header byte i.
extern const std::array<std::uint8_t, smmap_size> smmap;

// M3 data file (infile) to .SNA (outfile).
void m3csna();
// .SNA (infile) to an M3 snapshot: loader file outfile and its data file.
void snacm3();

} // namespace m3snap

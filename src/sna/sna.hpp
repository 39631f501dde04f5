// The .SNA snapshot: a 27-byte register header and the 48K of RAM from 0x4000. It has no
// program counter field; the PC is the word on the stack at SP.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "machine/machine.hpp"


namespace m3snap {

inline constexpr std::size_t snahdr_size = 27;

namespace sna_field {
inline constexpr std::size_t i = 0;
inline constexpr std::size_t hl_alt = 1;
inline constexpr std::size_t de_alt = 3;
inline constexpr std::size_t bc_alt = 5;
inline constexpr std::size_t af_alt = 7;
inline constexpr std::size_t hl = 9;
inline constexpr std::size_t de = 11;
inline constexpr std::size_t bc = 13;
inline constexpr std::size_t iy = 15;
inline constexpr std::size_t ix = 17;
inline constexpr std::size_t iff2 = 19;
inline constexpr std::size_t r = 20;
inline constexpr std::size_t af = 21;
inline constexpr std::size_t sp = 23;
inline constexpr std::size_t im = 25;
inline constexpr std::size_t border = 26;
} // namespace sna_field

// File offset of the RAM byte at Spectrum address `a` (0x4000-0xFFFF).
inline constexpr std::int64_t sna_ram_offset(std::uint16_t a) {
    return std::int64_t{snahdr_size} + a - ram_start;
}

using sna_header = std::array<std::uint8_t, snahdr_size>;

} // namespace m3snap

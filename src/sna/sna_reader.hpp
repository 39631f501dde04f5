// The .SNA snapshot read into a machine state. A 48K file is the 27-byte register header
// and the RAM from 0x4000, with the PC on the stack. A 128K file follows that with the PC,
// the last value sent to port 0x7FFD, the TR-DOS ROM flag and the other RAM banks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "machine/machine.hpp"

namespace m3snap {

inline constexpr std::size_t sna_48k_size = 49179;
// A 128K file holds each bank once, apart from the bank paged at 0xC000: when that is bank
// 2 or 5 it is stored twice, and the file is one bank longer.
inline constexpr std::size_t sna_128k_size = 131103;
inline constexpr std::size_t sna_128k_twice_size = 147487;

// True when a file of `size` bytes is a .SNA file by its size alone.
bool is_sna_size(std::size_t size);

// Reads a .SNA file of one of the three sizes; any other size is a bad snapshot. Of a bank
// stored twice, the copy at 0xC000 is taken. A 48K state has `pc_on_stack` set and SP as
// stored; a 128K state has the PC and SP as stored, and `interface_rom_paged` when the
// TR-DOS flag is not zero.
snapshot_read read_sna(std::span<const std::uint8_t> bytes, std::string_view name);

} // namespace m3snap

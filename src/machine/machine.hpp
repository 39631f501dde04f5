// A Spectrum's state as an emulator snapshot records it: the registers, the RAM banks, the
// paging and sound chip, and the few facts about the machine that a +3 snapshot cannot hold.
// Readers of emulator formats fill it; the M3 writer stores it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace m3snap {

inline constexpr std::size_t bank_size = 16384;
inline constexpr std::size_t bank_count = 8;
using bank = std::array<std::uint8_t, bank_size>;

struct machine {
    // Main and alternate register pairs, high byte first in the name: af holds A in bits 8-15.
    std::uint16_t af = 0, bc = 0, de = 0, hl = 0;
    std::uint16_t af_alt = 0, bc_alt = 0, de_alt = 0, hl_alt = 0;
    std::uint16_t ix = 0, iy = 0, sp = 0, pc = 0;
    std::uint8_t i = 0, r = 0; // r with its bit 7 in place
    bool iff1 = false, iff2 = false;
    std::uint8_t im = 1;     // interrupt mode 0, 1 or 2
    std::uint8_t border = 0; // 0-7

    // A 48K machine keeps its memory 0x4000, 0x8000, 0xC000 in banks 5, 2 and 0, as a 128K
    // machine with port 0x7FFD at 0 does; the other banks are unused.
    bool is_128k = false;
    std::uint8_t port_7ffd = 0;               // last value sent (128K)
    std::optional<std::uint8_t> port_1ffd;    // last value sent, where the source records it
    std::uint8_t sound_select = 0;            // selected sound chip register
    std::array<std::uint8_t, 16> sound{};     // sound chip registers 0-15
    std::array<bank, bank_count> ram{};

    // True when the PC is already pushed on the stack at SP and `pc` is not known
    // separately (a 48K .SNA): the writer then takes the stack as it is.
    bool pc_on_stack = false;
    bool interface_rom_paged = false; // Interface 1 or another interface's ROM paged in
    // The machine's name when it is neither a plain 48K nor a plain 128K Spectrum
    // ("Spectrum +3", "Spectrum 16K", ...); empty otherwise.
    std::string other_model;
};

} // namespace m3snap

// Random machine states that an M3 snapshot holds whole, so that they come back from it
// unchanged but for the two stack bytes the PC is pushed into.
#pragma once

#include <gtest/gtest.h>

#include "snapshot_files.hpp"

namespace sf {

// sf::random_machine with interrupt mode 1 or 2, IFF1 = IFF2, border 0 and sound register
// 0 selected: what the M3 snapshot cannot keep set to what it restores.
inline machine storable_machine(std::uint32_t seed, bool is_128k) {
    machine m = random_machine(seed, is_128k);
    if (m.im == 0) m.im = 1;
    m.iff1 = m.iff2;
    m.border = 0;
    m.sound_select = 0;
    return m;
}

// The machine as it comes back from its M3 snapshot: the PC pushed below SP into the
// banks paged there, SP as it was.
inline machine with_pc_pushed(machine m) {
    const auto slot_bank = [&m](std::uint16_t a) {
        const std::size_t slots[4] = {0, 5, 2, m.is_128k ? std::size_t{m.port_7ffd & 7u} : 0};
        return slots[a / m3snap::bank_size];
    };
    const auto sp = static_cast<std::uint16_t>(m.sp - 2);
    const auto high = static_cast<std::uint16_t>(sp + 1);
    m.ram[slot_bank(sp)][sp % m3snap::bank_size] = static_cast<std::uint8_t>(m.pc);
    m.ram[slot_bank(high)][high % m3snap::bank_size] = static_cast<std::uint8_t>(m.pc >> 8);
    return m;
}

// The registers and the interrupt state of two machines.
inline void expect_same_registers(const machine& got, const machine& want) {
    EXPECT_EQ(got.af, want.af);
    EXPECT_EQ(got.bc, want.bc);
    EXPECT_EQ(got.de, want.de);
    EXPECT_EQ(got.hl, want.hl);
    EXPECT_EQ(got.af_alt, want.af_alt);
    EXPECT_EQ(got.bc_alt, want.bc_alt);
    EXPECT_EQ(got.de_alt, want.de_alt);
    EXPECT_EQ(got.hl_alt, want.hl_alt);
    EXPECT_EQ(got.ix, want.ix);
    EXPECT_EQ(got.iy, want.iy);
    EXPECT_EQ(got.sp, want.sp);
    EXPECT_EQ(got.pc, want.pc);
    EXPECT_EQ(got.i, want.i);
    EXPECT_EQ(got.r, want.r);
    EXPECT_EQ(got.iff1, want.iff1);
    EXPECT_EQ(got.iff2, want.iff2);
    EXPECT_EQ(got.im, want.im);
}

// What an M3 snapshot holds of a machine that it holds whole: registers, RAM (the banks of
// a 48K machine, or all eight), and for a 128K one the paging and the sound chip.
inline void expect_same_machine(const machine& got, const machine& want) {
    expect_same_registers(got, want);
    EXPECT_EQ(got.is_128k, want.is_128k);
    const std::size_t banks = want.is_128k ? 8 : 0;
    for (std::size_t b = 0; b < 8; ++b)
        if (b < banks || b == 0 || b == 2 || b == 5) {
            EXPECT_TRUE(got.ram[b] == want.ram[b]) << "bank " << b;
        }
    if (want.is_128k) {
        EXPECT_EQ(got.port_7ffd, want.port_7ffd);
        EXPECT_EQ(got.sound, want.sound);
    }
}

} // namespace sf

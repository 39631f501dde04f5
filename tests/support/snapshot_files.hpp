// .Z80 files of versions 1, 2 and 3 and .SNA files of 48K and 128K machines, written from a
// machine state by the tests' own writer from the file formats alone, and random machine
// states to write. The reader's tests build their files with it; the interop tests check
// it against libspectrum.
#pragma once

#include <array>
#include <cstdint>
#include <random>

#include "fixtures.hpp"
#include "machine/machine.hpp"

namespace sf {

using fx::bytes;
using m3snap::machine;

inline constexpr std::array<std::uint8_t, 4> end_marker{0x00, 0xED, 0xED, 0x00};

inline void put_word(bytes& b, std::size_t off, std::uint16_t v) {
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline bytes bank_bytes(const machine& m, int bank) {
    const auto& k = m.ram[static_cast<std::size_t>(bank)];
    return bytes(k.begin(), k.end());
}

// ED ED n b for runs of five or more equal bytes and for any two 0xED; the byte after a
// lone 0xED is written as it is, so that no run code starts there.
inline bytes z80_compress(const bytes& data) {
    bytes out;
    std::size_t i = 0;
    while (i < data.size()) {
        std::size_t j = i;
        while (j < data.size() && data[j] == data[i] && j - i < 255)
            ++j;
        const std::size_t run = j - i;
        if (run >= 5 || (data[i] == 0xED && run >= 2)) {
            out.insert(out.end(), {0xED, 0xED, static_cast<std::uint8_t>(run), data[i]});
            i = j;
            continue;
        }
        out.push_back(data[i++]);
        if (out.back() == 0xED && i < data.size()) out.push_back(data[i++]);
    }
    return out;
}

// The 30 bytes every .Z80 file begins with; the PC at bytes 6-7 when `v1`, else zero there.
inline bytes z80_base(const machine& m, bool v1, bool compressed) {
    bytes h(30, 0);
    h[0] = static_cast<std::uint8_t>(m.af >> 8);
    h[1] = static_cast<std::uint8_t>(m.af);
    put_word(h, 2, m.bc);
    put_word(h, 4, m.hl);
    put_word(h, 6, v1 ? m.pc : 0);
    put_word(h, 8, m.sp);
    h[10] = m.i;
    h[11] = m.r & 0x7F;
    h[12] = static_cast<std::uint8_t>((m.r >> 7) | m.border << 1 | (compressed ? 0x20 : 0));
    put_word(h, 13, m.de);
    put_word(h, 15, m.bc_alt);
    put_word(h, 17, m.de_alt);
    put_word(h, 19, m.hl_alt);
    h[21] = static_cast<std::uint8_t>(m.af_alt >> 8);
    h[22] = static_cast<std::uint8_t>(m.af_alt);
    put_word(h, 23, m.iy);
    put_word(h, 25, m.ix);
    h[27] = m.iff1 ? 1 : 0;
    h[28] = m.iff2 ? 1 : 0;
    h[29] = m.im;
    return h;
}

// A 48K machine's RAM from 0x4000: banks 5, 2 and 0.
inline bytes ram_48k(const machine& m) {
    return fx::join(fx::join(bank_bytes(m, 5), bank_bytes(m, 2)), bank_bytes(m, 0));
}

// A version 1 file of a 48K machine: raw, or compressed and ended by the end marker.
inline bytes z80_v1(const machine& m, bool compressed) {
    const bytes ram = ram_48k(m);
    bytes f = fx::join(z80_base(m, true, compressed), compressed ? z80_compress(ram) : ram);
    if (compressed) f.insert(f.end(), end_marker.begin(), end_marker.end());
    return f;
}

// A version 2 (extra 23) or 3 (54 or 55) header for hardware mode `mode`: the PC, the
// paging, the sound chip, and port 0x1FFD at byte 86 when the extra header has room.
inline bytes z80_header(const machine& m, std::uint16_t extra, std::uint8_t mode) {
    bytes h = fx::join(z80_base(m, false, false), bytes(2u + extra));
    put_word(h, 30, extra);
    put_word(h, 32, m.pc);
    h[34] = mode;
    h[35] = m.port_7ffd;
    h[38] = m.sound_select;
    std::copy(m.sound.begin(), m.sound.end(), h.begin() + 39);
    if (extra == 55) h[86] = m.port_1ffd.value_or(0);
    return h;
}

// A page block: the data compressed, or raw with the length 0xFFFF.
inline bytes z80_block(std::uint8_t page, const bytes& data, bool raw = false) {
    const bytes stored = raw ? data : z80_compress(data);
    bytes b(3);
    put_word(b, 0, raw ? 0xFFFF : static_cast<std::uint16_t>(stored.size()));
    b[2] = page;
    return fx::join(b, stored);
}

struct page_of_bank {
    std::uint8_t page;
    int bank;
};
// Where a 48K file keeps 0x4000, 0x8000 and 0xC000.
inline constexpr std::array<page_of_bank, 3> pages_48k{{{8, 5}, {4, 2}, {5, 0}}};

// Every page of the machine: pages 8, 4 and 5 of a 48K machine or pages 3-10 (banks 0-7)
// of a 128K one, in that order; bank 2 and every third bank raw, the others compressed.
inline bytes z80_blocks(const machine& m) {
    bytes out;
    if (!m.is_128k) {
        for (const page_of_bank& p : pages_48k)
            out = fx::join(out, z80_block(p.page, bank_bytes(m, p.bank), p.bank == 2));
        return out;
    }
    for (int bank = 0; bank < 8; ++bank)
        out = fx::join(out, z80_block(static_cast<std::uint8_t>(bank + 3), bank_bytes(m, bank),
                                      bank % 3 == 0));
    return out;
}

inline bytes z80_v23(const machine& m, std::uint16_t extra, std::uint8_t mode) {
    return fx::join(z80_header(m, extra, mode), z80_blocks(m));
}

inline bytes sna_header(const machine& m) {
    bytes h(27, 0);
    h[0] = m.i;
    put_word(h, 1, m.hl_alt);
    put_word(h, 3, m.de_alt);
    put_word(h, 5, m.bc_alt);
    put_word(h, 7, m.af_alt);
    put_word(h, 9, m.hl);
    put_word(h, 11, m.de);
    put_word(h, 13, m.bc);
    put_word(h, 15, m.iy);
    put_word(h, 17, m.ix);
    h[19] = m.iff2 ? 4 : 0;
    h[20] = m.r;
    put_word(h, 21, m.af);
    put_word(h, 23, m.sp);
    h[25] = m.im;
    h[26] = m.border;
    return h;
}

// A .SNA file: 48K with the stack as it is, or 128K with the PC, the paging, `trdos` and
// the banks not paged in, the paged bank twice when it is 2 or 5.
inline bytes sna(const machine& m, std::uint8_t trdos = 0) {
    if (!m.is_128k) return fx::join(sna_header(m), ram_48k(m));
    const int top = m.port_7ffd & 7;
    bytes f = sna_header(m);
    for (int bank : {5, 2, top})
        f = fx::join(f, bank_bytes(m, bank));
    f.insert(f.end(), {static_cast<std::uint8_t>(m.pc), static_cast<std::uint8_t>(m.pc >> 8),
                       m.port_7ffd, trdos});
    for (int bank = 0; bank < 8; ++bank)
        if (bank != 2 && bank != 5 && bank != top) f = fx::join(f, bank_bytes(m, bank));
    return f;
}

// A machine with random registers (SP from 0x4002 to 0xFFFD, interrupt mode 0-2), memory
// that compresses in places, and for a 128K one random paging and sound chip.
inline machine random_machine(std::uint32_t seed, bool is_128k) {
    std::mt19937 gen(seed);
    const auto word = [&gen] { return static_cast<std::uint16_t>(gen()); };
    const auto byte = [&gen] { return static_cast<std::uint8_t>(gen()); };
    machine m;
    for (std::uint16_t* r : {&m.af, &m.bc, &m.de, &m.hl, &m.af_alt, &m.bc_alt, &m.de_alt, &m.hl_alt,
                             &m.ix, &m.iy, &m.pc})
        *r = word();
    m.sp = static_cast<std::uint16_t>(0x4002 + gen() % 0xBFFC);
    m.i = byte();
    m.r = byte();
    m.iff1 = gen() & 1;
    m.iff2 = gen() & 1;
    m.im = static_cast<std::uint8_t>(gen() % 3);
    m.border = static_cast<std::uint8_t>(gen() % 8);
    m.is_128k = is_128k;
    for (int bank = 0; bank < 8; ++bank) {
        if (!is_128k && bank != 0 && bank != 2 && bank != 5) continue;
        const bytes b =
            fx::mixed_bytes(m3snap::bank_size, seed * 8 + static_cast<std::uint32_t>(bank));
        std::copy(b.begin(), b.end(), m.ram[static_cast<std::size_t>(bank)].begin());
    }
    if (is_128k) {
        m.port_7ffd = static_cast<std::uint8_t>(gen() & 0x3F);
        m.sound_select = static_cast<std::uint8_t>(gen() % 16);
        for (auto& s : m.sound)
            s = byte();
    }
    return m;
}

} // namespace sf

// .SZX files written from a machine state by the tests' own writer, from the file format
// alone: the header, chunks of any id, and the Z80R, SPCR, RAMP and AY chunks of a machine.
// The reader's tests build their files with it, the fuzz corpus its seeds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "bytes/zlib.hpp"
#include "snapshot_files.hpp"

namespace szx {

using fx::bytes;
using m3snap::machine;

// Machine ids of the header.
inline constexpr std::uint8_t id_16k = 0, id_48k = 1, id_128k = 2, id_plus2 = 3, id_plus2a = 4,
                              id_plus3 = 5, id_plus3e = 6, id_pentagon = 7, id_tc2048 = 8,
                              id_tc2068 = 9, id_scorpion = 10, id_se = 11, id_ts2068 = 12,
                              id_pentagon512 = 13, id_pentagon1024 = 14, id_48k_ntsc = 15,
                              id_128ke = 16;

inline constexpr std::uint8_t halted_flag = 0x02;

inline void put_dword(bytes& b, std::size_t off, std::uint32_t v) {
    sf::put_word(b, off, static_cast<std::uint16_t>(v));
    sf::put_word(b, off + 2, static_cast<std::uint16_t>(v >> 16));
}

inline bytes header(std::uint8_t machine_id, std::uint8_t minor = 5, std::uint8_t major = 1) {
    return {'Z', 'X', 'S', 'T', major, minor, machine_id, 0};
}

// A chunk: the four characters of `id` (NULs padding a shorter one), its length, `data`.
inline bytes chunk(std::string_view id, const bytes& data) {
    bytes c(8);
    for (std::size_t k = 0; k < 4 && k < id.size(); ++k)
        c[k] = static_cast<std::uint8_t>(id[k]);
    put_dword(c, 4, static_cast<std::uint32_t>(data.size()));
    return fx::join(c, data);
}

inline bytes z80r(const machine& m, std::uint8_t flags = 0) {
    bytes r(37);
    std::size_t at = 0;
    for (std::uint16_t w :
         {m.af, m.bc, m.de, m.hl, m.af_alt, m.bc_alt, m.de_alt, m.hl_alt, m.ix, m.iy, m.sp, m.pc}) {
        sf::put_word(r, at, w);
        at += 2;
    }
    r[24] = m.i;
    r[25] = m.r;
    r[26] = m.iff1 ? 1 : 0;
    r[27] = m.iff2 ? 1 : 0;
    r[28] = m.im;
    r[34] = flags;
    return chunk("Z80R", r);
}

inline bytes spcr(const machine& m) {
    bytes s(8);
    s[0] = m.border;
    s[1] = m.port_7ffd;
    s[2] = m.port_1ffd.value_or(0);
    s[3] = m.border;
    return chunk("SPCR", s);
}

// A RAMP chunk of `data` (16,384 bytes unless a test wants otherwise): raw, or compressed
// with zlib and flag bit 0 set.
inline bytes ramp(std::uint8_t page, const bytes& data, bool compressed) {
    bytes head = {static_cast<std::uint8_t>(compressed ? 1 : 0), 0, page};
    return chunk("RAMP", fx::join(head, compressed ? m3snap::deflate_stream(data) : data));
}

inline bytes ay(const machine& m) {
    bytes a = {0, m.sound_select};
    a.insert(a.end(), m.sound.begin(), m.sound.end());
    return chunk("AY", a);
}

// A CRTR chunk: the creator's name "Fuse" padded to 32 bytes, version 1.0, then `custom`.
inline bytes crtr(std::string_view custom) {
    bytes c(36);
    std::copy_n("Fuse", 4, c.begin());
    c[32] = 1;
    return chunk("CRTR", fx::join(c, bytes(custom.begin(), custom.end())));
}

// The RAM pages of the machine: 5, 2 and 0 of a 48K one, 0-7 of a 128K one; every other
// page compressed when `compressed`.
inline bytes pages(const machine& m, bool compressed) {
    bytes out;
    const std::vector<int> banks =
        m.is_128k ? std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7} : std::vector<int>{5, 2, 0};
    for (int b : banks)
        out = fx::join(out, ramp(static_cast<std::uint8_t>(b), sf::bank_bytes(m, b),
                                 compressed && b % 2 == 0));
    return out;
}

// A whole file of version 1.`minor`: header, Z80R, SPCR, the pages and the AY chunk.
inline bytes file(const machine& m, std::uint8_t machine_id, bool compressed = true,
                  std::uint8_t minor = 5, std::uint8_t z80_flags = 0) {
    bytes f = fx::join(header(machine_id, minor), z80r(m, z80_flags));
    f = fx::join(f, spcr(m));
    f = fx::join(f, pages(m, compressed));
    return fx::join(f, ay(m));
}

} // namespace szx

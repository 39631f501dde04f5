/*
 * Builds a version 2 file in one growing vector: the fixed header first, then a compressed block
 * for each RAM bank. The machine's model decides how many banks are written and how their pages
 * are numbered.
 */
#include "z80/z80_writer.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "bytes/le.hpp"
#include "z80/z80.hpp"

namespace m3snap {

namespace {

// The 128K banks after the three low ones, in the order -mz writes them.
constexpr std::array<std::size_t, 5> other_banks = {1, 3, 4, 6, 7};
constexpr std::uint8_t iff_set = 0x04;

void append_bank(const machine& m, std::size_t bank, std::uint8_t page,
                 std::vector<std::uint8_t>& out) {
    append_page_block(std::span<const std::uint8_t, bank_size>(m.ram[bank]), page, out);
}

} // namespace

// The header starts as all zeros, and the fields not set below rely on it: a zero PC word at bytes
// 6-7 is what marks the file as later than version 1.
z80_header z80_header_of(const machine& m) {
    z80_header z{};
    z[z80_field::a] = static_cast<std::uint8_t>(m.af >> 8);
    z[z80_field::f] = static_cast<std::uint8_t>(m.af);
    put_le16(z, z80_field::bc, m.bc);
    put_le16(z, z80_field::hl, m.hl);
    put_le16(z, z80_field::sp, m.sp);
    z[z80_field::i] = m.i;
    z[z80_field::r] = m.r;
    // Bit 0 repeats bit 7 of R and the border follows in bits 1-3: R = 0x85 with border 2 gives 1
    // + 4 = 5.
    z[z80_field::flags] = static_cast<std::uint8_t>((m.r >> 7) | m.border << 1);
    put_le16(z, z80_field::de, m.de);
    put_le16(z, z80_field::bc_alt, m.bc_alt);
    put_le16(z, z80_field::de_alt, m.de_alt);
    put_le16(z, z80_field::hl_alt, m.hl_alt);
    z[z80_field::a_alt] = static_cast<std::uint8_t>(m.af_alt >> 8);
    z[z80_field::f_alt] = static_cast<std::uint8_t>(m.af_alt);
    put_le16(z, z80_field::iy, m.iy);
    put_le16(z, z80_field::ix, m.ix);
    z[z80_field::iff1] = m.iff1 ? iff_set : 0;
    z[z80_field::iff2] = m.iff2 ? iff_set : 0;
    z[z80_field::im] = m.im;
    put_le16(z, z80_field::extra_length, z80_extra_length);
    put_le16(z, z80_field::pc, m.pc);
    z[z80_field::hardware] = m.is_128k ? hardware_128k : hardware_48k;
    z[z80_field::paging] = m.port_7ffd;
    // For a 48K machine the sound bytes stay zero, whatever the state holds.
    if (m.is_128k) {
        z[z80_field::sound_select] = m.sound_select;
        std::copy(m.sound.begin(), m.sound.end(), z.begin() + z80_field::sound);
    }
    return z;
}

std::vector<std::uint8_t> write_z80(const machine& m) {
    const z80_header z = z80_header_of(m);
    std::vector<std::uint8_t> out(z.begin(), z.end());
    // The same bank has a different page number on each model: the one at 0x8000 is page 4 on a
    // 48K machine and page 5 on a 128K one.
    for (std::size_t k = 0; k < low_banks.size(); ++k)
        append_bank(m, low_banks[k],
                    m.is_128k ? z80_page_of_bank(low_banks[k]) : pages_48k[k], out);
    if (m.is_128k)
        for (const std::size_t b : other_banks)
            append_bank(m, b, z80_page_of_bank(b), out);
    return out;
}

} // namespace m3snap

/*
 * Builds the 48K .SNA file in one buffer from a copy of the machine, so that the PC can be pushed
 * onto the copy's stack while the caller's state stays as given.
 */
#include "sna/sna_writer.hpp"

#include "bytes/le.hpp"
#include "sna/sna.hpp"
#include "sna/sna_reader.hpp"

namespace m3snap {

std::vector<std::uint8_t> write_sna(const machine& given) {
    machine m = given;
    if (!m.pc_on_stack) {
        m.sp = static_cast<std::uint16_t>(m.sp - 2);
        // Each half of the PC is tested alone because a push can straddle the top of the ROM: SP
        // 0x4001 becomes 0x3FFF, so the low byte is dropped and the high byte lands at 0x4000.
        if (m.sp >= ram_start) ram_at(m, m.sp) = static_cast<std::uint8_t>(m.pc);
        if (m.sp + 1u >= ram_start && m.sp != 0xFFFF)
            ram_at(m, static_cast<std::uint16_t>(m.sp + 1)) = static_cast<std::uint8_t>(m.pc >> 8);
    }
    std::vector<std::uint8_t> out(sna_48k_size);
    out[snaoff::i] = m.i;
    put_le16(out, snaoff::hl_alt, m.hl_alt);
    put_le16(out, snaoff::de_alt, m.de_alt);
    put_le16(out, snaoff::bc_alt, m.bc_alt);
    put_le16(out, snaoff::af_alt, m.af_alt);
    put_le16(out, snaoff::hl, m.hl);
    put_le16(out, snaoff::de, m.de);
    put_le16(out, snaoff::bc, m.bc);
    put_le16(out, snaoff::iy, m.iy);
    put_le16(out, snaoff::ix, m.ix);
    out[snaoff::iff2] = m.iff2 ? 0x04 : 0;
    out[snaoff::r] = m.r;
    put_le16(out, snaoff::af, m.af);
    put_le16(out, snaoff::sp, m.sp);
    out[snaoff::im] = m.im;
    out[snaoff::border] = m.border;
    std::size_t at = snahdr_size;
    for (const std::size_t b : low_banks) {
        std::copy(m.ram[b].begin(), m.ram[b].end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        at += bank_size;
    }
    return out;
}

} // namespace m3snap

/*
 * Turns a machine state into the bytes of a 48K .SNA file, the register header followed by the low
 * RAM banks. The header has no PC field, so the PC is first pushed on the stack of a copy, and SP
 * and RAM are then written from that copy.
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
        // Each byte is stored only where it lands in RAM: SP 0x4001 becomes 0x3FFF, so only the
        // high byte is kept, at 0x4000.
        if (m.sp >= ram_start) ram_at(m, m.sp) = static_cast<std::uint8_t>(m.pc);
        if (m.sp + 1u >= ram_start && m.sp != 0xFFFF)
            ram_at(m, static_cast<std::uint16_t>(m.sp + 1)) = static_cast<std::uint8_t>(m.pc >> 8);
    }
    std::vector<std::uint8_t> out(sna_48k_size);
    out[sna_field::i] = m.i;
    put_le16(out, sna_field::hl_alt, m.hl_alt);
    put_le16(out, sna_field::de_alt, m.de_alt);
    put_le16(out, sna_field::bc_alt, m.bc_alt);
    put_le16(out, sna_field::af_alt, m.af_alt);
    put_le16(out, sna_field::hl, m.hl);
    put_le16(out, sna_field::de, m.de);
    put_le16(out, sna_field::bc, m.bc);
    put_le16(out, sna_field::iy, m.iy);
    put_le16(out, sna_field::ix, m.ix);
    out[sna_field::iff2] = m.iff2 ? 0x04 : 0;
    out[sna_field::r] = m.r;
    put_le16(out, sna_field::af, m.af);
    put_le16(out, sna_field::sp, m.sp);
    out[sna_field::im] = m.im;
    out[sna_field::border] = m.border;
    std::size_t at = snahdr_size;
    for (const std::size_t b : low_banks) {
        std::copy(m.ram[b].begin(), m.ram[b].end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        at += bank_size;
    }
    return out;
}

} // namespace m3snap

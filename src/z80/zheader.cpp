#include "m3/header.hpp"
#include "z80/z80.hpp"

namespace m3snap {

std::array<std::uint8_t, zhdr_size> zhdr;

const std::array<std::uint8_t, zmap_size> zmap = {
    99,  98,          // A, F
    88,  89,  96, 97, // BC, HL
    74,  75,          // PC, moved to bytes 32-33 afterwards
    100, 101,         // SP
    95,  93,          // I, R
    0,                // placeholder for the flags byte
    90,  91,          // DE
    80,  81,  82, 83, // BC', DE'
    84,  85,  87, 86, // HL', A', F'
    76,  77,  78, 79, // IY, IX
    94,  94,  94,     // IFF1, IFF2, interrupt mode: all from the interrupt byte
};

void build_zhdr(std::uint8_t border) {
    for (std::size_t i = 0; i < zmap_size; ++i)
        zhdr[i] = m3dhdr[zmap[i]];
    zhdr[zoff::flags] = static_cast<std::uint8_t>((zhdr[zoff::r] >> 7) | border << 1);
    zhdr[zoff::iff1] &= int_iff2;
    zhdr[zoff::iff2] &= int_iff2;
    zhdr[zoff::im] = static_cast<std::uint8_t>((zhdr[zoff::im] & int_im2) + 1);
    // M3 and .SNA keep the PC pushed on the stack at SP; a .Z80 holds it popped, with
    // the PC in its own field and SP two higher.
    put_le16(zhdr, zoff::sp, static_cast<std::uint16_t>(le16(zhdr, zoff::sp) + 2));
    put_le16(zhdr, zoff::extra_length, z80_extra_length);
    put_le16(zhdr, zoff::pc, le16(zhdr, zoff::pc_v1));
    put_le16(zhdr, zoff::pc_v1, 0); // zero: the header is version 2
    zhdr[zoff::hardware] = (m3dhdr[m3off::model_flags] & model_128k) ? hardware_128k : hardware_48k;
    zhdr[zoff::paging] = m3dhdr[m3off::paging];
    zhdr[zoff::if1_paged] = 0;
    zhdr[zoff::emulation] = 0;
}

} // namespace m3snap

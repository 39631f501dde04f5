/*
 * Turns a 48K M3 snapshot into a .SNA: a register header, then the RAM in address order. The
 * source header must be in the shared m3dhdr first, since build_snahdr and the screen's place and
 * length come from it. The source keeps its blocks in another order, so each is reached by a seek.
 */
#include "driver/errors.hpp"
#include "driver/job_files.hpp"
#include "m3/decode.hpp"
#include "m3/header.hpp"
#include "sna/sna.hpp"

namespace m3snap {

namespace {

void build_snahdr(std::uint8_t border) {
    // The map fills bytes 0 to 24, so snahdr[9], the low byte of HL, comes from m3dhdr[96]; bytes
    // 25 and 26 are set below.
    for (std::size_t i = 0; i < smmap_size; ++i)
        snahdr[i] = m3dhdr[smmap[i]];
    // The copied interrupt byte also carries the interrupt mode, so the rest of it is masked off.
    snahdr[snaoff::iff2] &= int_iff2;
    snahdr[snaoff::im] = static_cast<std::uint8_t>(1 + (m3dhdr[m3off::interrupt] & int_im2));
    snahdr[snaoff::border] = border;
}

// Copies a block raw when its stored length is its raw size, else expands it.
void copy_block(stream& src, stream& dst, std::uint16_t stored, std::uint16_t raw) {
    if (stored == raw)
        dst.copy_from(src, raw);
    else
        m3dcomp(src, dst, stored);
}

} // namespace

void m3csna(const job& j) {
    stream src = open_source(j, j.source);
    stream dst = create_destination(j, j.destination, {&src});
    if (src.read(m3dhdr.data(), m3dhdr_size) != m3dhdr_size) notm3(j.source);
    if (m3dhdr[m3off::model_flags] & model_128k) notm3(j.source);
    build_snahdr(j.border);
    if (dst.write(snahdr.data(), snahdr_size) != snahdr_size) wrerr(j.destination);

    const std::uint16_t screen_offset = le16(m3dhdr, m3off::screen_offset);
    if (!src.seek(screen_offset)) notm3(j.source);
    copy_block(src, dst, le16(m3dhdr, m3off::screen_length), screen_raw);
    if (!src.seek(system_offset())) notm3(j.source);
    dst.copy_from(src, system_raw);
    // The main block lies right after the M3 header but goes out last, as it holds the highest
    // addresses.
    if (!src.seek(m3dhdr_size)) notm3(j.source);
    copy_block(src, dst, main_stored_length(), main_raw);

    if (!dst.close()) wrerr(j.destination);
    if (!src.close()) notm3(j.source);
}

} // namespace m3snap

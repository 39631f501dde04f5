#include "driver/errors.hpp"
#include "driver/file.hpp"
#include "driver/settings.hpp"
#include "m3/decode.hpp"
#include "m3/header.hpp"
#include "sna/sna.hpp"

namespace m3snap {

namespace {

void build_snahdr() {
    for (std::size_t i = 0; i < smmap_size; ++i)
        snahdr[i] = m3dhdr[smmap[i]];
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

void m3csna() {
    stream src = stream::open_read(infile);
    if (!src) cannot_open(infile);
    stream dst = stream::create(outfile, {infile});
    if (!dst) cannot_create(outfile);
    if (src.read(m3dhdr.data(), m3dhdr_size) != m3dhdr_size) notm3(infile);
    if (m3dhdr[m3off::model_flags] & model_128k) notm3(infile);
    build_snahdr();
    if (dst.write(snahdr.data(), snahdr_size) != snahdr_size) wrerr(outfile);

    const std::uint16_t screen_offset = m3word(m3off::screen_offset);
    if (!src.seek(screen_offset)) notm3(infile);
    copy_block(src, dst, m3word(m3off::screen_length), screen_raw);
    if (!src.seek(system_offset())) notm3(infile);
    dst.copy_from(src, system_raw);
    if (!src.seek(m3dhdr_size)) notm3(infile);
    copy_block(src, dst, main_stored_length(), main_raw);

    if (!dst.close()) wrerr(outfile);
    if (!src.close()) notm3(infile);
}

} // namespace m3snap

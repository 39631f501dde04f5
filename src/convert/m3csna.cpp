/*
 * Writes a 48K M3 data file as a .SNA file: the header is rearranged through a table, then the
 * memory is appended in address order. The M3 file keeps its main block first, so the source is
 * read by seeking to the screen, then the system block, then back to the main block.
 */
#include "convert/conversions.hpp"
#include "convert/register_maps.hpp"
#include "m3/decode.hpp"
#include "m3/header.hpp"
#include "m3/memory.hpp"
#include "m3/source.hpp"
#include "sna/sna.hpp"

namespace m3snap {

namespace {


// Copies a block raw when its stored length is its raw size, else expands it.
void copy_block(m3source& src, std::vector<std::uint8_t>& dst, std::uint16_t stored,
                std::uint16_t raw) {
    if (stored == raw)
        src.append_padded(dst, raw);
    else
        m3dcomp(src, dst, stored);
}

} // namespace

sna_header sna_header_of(const m3dheader& h, std::uint8_t border) {
    sna_header s;
    for (std::size_t i = 0; i < sna_from_data_header_size; ++i)
        s[i] = h[sna_from_data_header[i]];
    // The table copies a whole header byte here; the mask leaves only the interrupt flag.
    s[sna_field::iff2] &= int_iff2;
    // A clear int_im2 bit gives interrupt mode 1.
    s[sna_field::im] = static_cast<std::uint8_t>(1 + (h[m3off::interrupt] & int_im2));
    // The border comes from the options, not from the M3 header.
    s[sna_field::border] = border;
    return s;
}

conversion_result m3csna(const source_file& data, const std::string& destination,
                         const conversion_options& options) {
    return conversion_builder().run([&](conversion_builder& c) {
        const std::size_t sna = c.create(destination);
        std::vector<std::uint8_t>& out = c.bytes(sna);
        m3source src(data.bytes, data.positionable);
        const m3dheader h = read_data_header(src, data.name);
        // Only 48K files go on, as the output is one header and 48K of memory.
        if (is_128k_header(h)) not_m3_file(data.name);
        const sna_header s = sna_header_of(h, options.border);
        out.reserve(snahdr_size + 3 * bank_size);
        out.assign(s.begin(), s.end());

        if (!src.seek(le16(h, m3off::screen_offset))) not_m3_file(data.name);
        copy_block(src, out, le16(h, m3off::screen_length), screen_raw);
        if (!src.seek(system_offset(h))) not_m3_file(data.name);
        src.append_padded(out, system_raw);
        if (!src.seek(m3dhdr_size)) not_m3_file(data.name);
        copy_block(src, out, main_stored_length(h), main_raw);

        c.complete(sna);
        if (data.read_failed) not_m3_file(data.name);
    });
}

} // namespace m3snap

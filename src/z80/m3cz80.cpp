#include "driver/errors.hpp"
#include "driver/job_files.hpp"
#include "m3/header.hpp"
#include "m3/image.hpp"
#include "m3/naming.hpp"
#include "z80/z80.hpp"

namespace m3snap {

namespace {

struct page_slot {
    std::uint8_t page;
    std::uint16_t offset;
};

// The 48K image's pages, in file order.
constexpr std::array<page_slot, 3> pages_48k = {{{8, 0}, {4, 16384}, {5, 32768}}};
constexpr std::array<page_slot, 3> pages_128k = {{{8, 0}, {5, 16384}, {3, 32768}}};

void write_extra_pages(stream& src, stream& dst, const std::string& source) {
    for (const extra_page& e : extra_pages) {
        if (!(m3dhdr[e.mask_byte] & e.mask_bit)) continue;
        build_16Kimage(src, le16(m3dhdr, e.length_offset), source);
        write_image(z80_page_of_bank(e.bank), 0, dst);
    }
}

} // namespace

void m3cz80(const job& j) {
    stream src = open_source(j, j.source);
    // The loader file beside the source is opened first, so that it is kept like the
    // source: a destination that is the loader would lose the sound registers it holds.
    stream loader = open_companion(j, loader_name(j.source));
    stream dst = create_destination(j, j.destination, {&src, &loader});
    if (src.read(m3dhdr.data(), m3dhdr_size) != m3dhdr_size) notm3(j.source);
    const bool is_128k = (m3dhdr[m3off::model_flags] & model_128k) != 0;
    build_zhdr(j.border);
    set_sound(is_128k, loader);
    if (dst.write(zhdr.data(), zhdr_size) != zhdr_size) wrerr(j.destination);

    build_48Kimage(src, j.source);
    for (const page_slot& p : is_128k ? pages_128k : pages_48k)
        write_image(p.page, p.offset, dst);
    if (is_128k) write_extra_pages(src, dst, j.source);

    if (!dst.close()) wrerr(j.destination);
    if (!src.close()) notm3(j.source);
}

} // namespace m3snap

#include "driver/errors.hpp"
#include "driver/file.hpp"
#include "driver/settings.hpp"
#include "m3/header.hpp"
#include "m3/image.hpp"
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

// The extra pages of a 128K snapshot, in the order they follow the system block.
struct extra_page {
    std::uint8_t page;
    std::size_t mask_byte;
    std::uint8_t mask_bit;
};
constexpr std::array<extra_page, 5> extra_pages = {{
    {4, m3off::page_mask, 0x01},      // bank 1
    {6, m3off::page_mask, 0x02},      // bank 3
    {7, m3off::page_mask, 0x04},      // bank 4
    {9, m3off::page_mask, 0x08},      // bank 6
    {10, m3off::page_mask + 1, 0x08}, // bank 7
}};

} // namespace

void m3cz80() {
    stream src = stream::open_read(infile);
    if (!src) cannot_open(infile);
    stream dst = stream::create(outfile, {infile});
    if (!dst) cannot_create(outfile);
    if (src.read(m3dhdr.data(), m3dhdr_size) != m3dhdr_size) notm3(infile);
    const std::uint8_t flag = m3dhdr[m3off::model_flags] & model_128k;
    build_zhdr();
    set_sound(flag);
    if (dst.write(zhdr.data(), zhdr_size) != zhdr_size) wrerr(outfile);

    build_48Kimage(src);
    for (const page_slot& p : flag ? pages_128k : pages_48k)
        write_image(p.page, p.offset, dst);
    if (flag) {
        for (std::size_t k = 0; k < extra_pages.size(); ++k) {
            const extra_page& e = extra_pages[k];
            if (!(m3dhdr[e.mask_byte] & e.mask_bit)) continue;
            build_16Kimage(src, m3word(m3off::page_lengths + 2 * k));
            write_image(e.page, 0, dst);
        }
    }

    if (!dst.close()) wrerr(outfile);
    if (!src.close()) notm3(infile);
}

} // namespace m3snap

/*
 * Writes an M3 data file, 48K or 128K, as a .Z80 file. The header is made by way of a machine,
 * with the sound registers taken from the loader file when there is one. Memory is expanded into
 * one m3memory buffer and appended as page blocks; for a 128K file the same buffer then takes each
 * extra page in turn, so every page must be appended before the next is built.
 */
#include <algorithm>
#include <span>

#include "convert/conversions.hpp"
#include "convert/register_maps.hpp"
#include "m3/header.hpp"
#include "m3/reader.hpp"
#include "m3/memory.hpp"
#include "m3/source.hpp"
#include "z80/z80.hpp"
#include "z80/z80_writer.hpp"

namespace m3snap {

namespace {

// Ties 16K of the memory buffer, from `offset` on, to the page number it gets in the .Z80 file.
struct page_slot {
    std::uint8_t page;
    std::size_t offset;
};

// The memory's pages 0x4000, 0x8000 and 0xC000, in file order, as .Z80 numbers them.
constexpr std::array<page_slot, 3> slots_48k = {{{pages_48k[0], 0},
                                                 {pages_48k[1], bank_size},
                                                 {pages_48k[2], 2 * bank_size}}};
// The same offsets, but numbered by bank: bank 5, at 0x4000, becomes page 8, as a 128K .Z80 page
// is its bank plus 3.
constexpr std::array<page_slot, 3> slots_128k = {{{z80_page_of_bank(low_banks[0]), 0},
                                                  {z80_page_of_bank(low_banks[1]), bank_size},
                                                  {z80_page_of_bank(low_banks[2]), 2 * bank_size}}};


// The sound chip registers of the loader file into bytes 39-54; false when the loader
// file was not read or does not hold its first line whole.
bool take_sound(const std::optional<source_file>& loader, z80_header& z) {
    const auto sound = loader ? loader_sound(loader->bytes) : std::nullopt;
    if (!sound) return false;
    std::copy(sound->begin(), sound->end(), z.begin() + z80_field::sound);
    return true;
}

void append_pages(const m3memory& mem, std::span<const page_slot> pages,
                  std::vector<std::uint8_t>& out) {
    for (const page_slot& p : pages)
        append_page_block(
            std::span<const std::uint8_t, bank_size>(mem.data() + p.offset, bank_size), p.page,
            out);
}

// Reads on from where build_48Kimage() left the source, since no offset is passed, so it must
// follow that call and keep the order of extra_pages. A page with a clear bit has no block and is
// skipped.
void append_extra_pages(m3source& src, const m3dheader& h, m3memory& mem,
                        const std::string& name, std::vector<std::uint8_t>& out) {
    for (const extra_page& e : extra_pages) {
        if (!(h[e.mask_byte] & e.mask_bit)) continue;
        build_page_image(src, le16(h, e.length_offset), mem, name);
        append_pages(mem, std::array<page_slot, 1>{{{z80_page_of_bank(e.bank), 0}}}, out);
    }
}

} // namespace

// Only registers, model and border are set in the machine; the caller adds the sound registers
// afterwards.
z80_header z80_header_of(const m3dheader& h, std::uint8_t border) {
    machine m;
    take_registers(h, m);
    m.is_128k = is_128k_header(h);
    m.border = border;
    return z80_header_of(m);
}

conversion_result m3cz80(const source_file& data, const std::optional<source_file>& loader,
                         const std::string& destination, const conversion_options& options) {
    return conversion_builder().run([&](conversion_builder& c) {
        const std::size_t z80 = c.create(destination);
        std::vector<std::uint8_t>& out = c.bytes(z80);
        m3source src(data.bytes, data.positionable);
        const m3dheader h = read_data_header(src, data.name);
        const bool is_128k = is_128k_header(h);
        z80_header z = z80_header_of(h, options.border);
        // Missing sound registers are no failure: the conversion goes on and says so in a message.
        if (is_128k && !take_sound(loader, z)) c.say(no_sound_registers());
        // Room for every page at its raw size with a three-byte block head, eight pages for 128K
        // or three for 48K.
        out.reserve(zhdr_size + (is_128k ? 8 : 3) * (3 + bank_size));
        out.assign(z.begin(), z.end());

        m3memory mem;
        build_48Kimage(src, h, mem, data.name);
        append_pages(mem, is_128k ? slots_128k : slots_48k, out);
        if (is_128k) append_extra_pages(src, h, mem, data.name, out);

        c.complete(z80);
        if (data.read_failed) not_m3_file(data.name);
    });
}

} // namespace m3snap

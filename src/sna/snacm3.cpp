#include <string>

#include "driver/errors.hpp"
#include "driver/file.hpp"
#include "driver/settings.hpp"
#include "m3/header.hpp"
#include "m3/loader.hpp"
#include "m3/naming.hpp"
#include "sna/sna.hpp"

namespace m3snap {

namespace {

constexpr std::uint16_t rom_top = 0x4000;

void write_loader(stream& loader) {
    m3loader[loff::screen_offset] = static_cast<std::uint8_t>(raw_screen_offset);
    m3loader[loff::screen_offset + 1] = static_cast<std::uint8_t>(raw_screen_offset >> 8);
    m3loader[loff::entry] = static_cast<std::uint8_t>(loader_entry);
    m3loader[loff::entry + 1] = static_cast<std::uint8_t>(loader_entry >> 8);
    if (loader.write(m3loader.data(), loader_size) != loader_size) wrerr(outfile);
    if (!loader.close()) wrerr(outfile);
}

// Fills the data header over its template from the .SNA header in snahdr.
void fill_m3dhdr() {
    for (std::size_t i = 0; i < smmap_size; ++i)
        m3dhdr[smmap[i]] = snahdr[i];
    m3dhdr[m3off::paging] = lock | paging_rom48;
    std::uint8_t irq = (m3dhdr[m3off::interrupt] & int_iff2) | int_fixed;
    if (snahdr[snaoff::im] == 2) irq |= int_im2;
    m3dhdr[m3off::interrupt] = irq;
    m3dhdr[0] = 0;
    set_m3word(m3off::main_address, main_address);
    set_m3word(m3off::screen_offset, raw_screen_offset);
    set_m3word(m3off::screen_length, screen_raw);
    set_m3word(m3off::unused30, 0);
    m3dhdr[m3off::model_flags] = 0;
}

// Takes the PC from the word at SP; below 0x4000 the stack is in ROM and the
// template's PC stays.
void take_pc_from_stack(stream& src) {
    const auto sp = static_cast<std::uint16_t>(snahdr[snaoff::sp] | snahdr[snaoff::sp + 1] << 8);
    if (sp < rom_top) {
        std::fputs("Warning: Stack pointer is in the ROM.\n", stderr);
        return;
    }
    if (!src.seek(sna_offset(sp))) notsna(infile);
    m3dhdr[m3off::pc] = src.get();
    m3dhdr[m3off::pc + 1] = src.get();
}

void copy_from_sna(stream& src, stream& dst, std::uint16_t address, std::uint16_t n) {
    if (!src.seek(sna_offset(address))) notsna(infile);
    dst.copy_from(src, n);
}

} // namespace

void snacm3() {
    m3dhdr = m3dtemplate;
    m3loader = m3loader_template;
    stream src = stream::open_read(infile);
    if (!src) cannot_open(infile);
    stream loader = stream::create(outfile, {infile});
    if (!loader) cannot_create(outfile);
    const std::string dname = mkdname(outfile);
    stream data = stream::create(dname.c_str(), {infile, outfile});
    if (!data) cannot_create(dname.c_str());
    write_loader(loader);

    if (src.read(snahdr.data(), snahdr_size) != snahdr_size) notsna(infile);
    fill_m3dhdr();
    take_pc_from_stack(src);
    if (!src.seek(sna_offset(main_address))) notsna(infile);
    if (data.write(m3dhdr.data(), m3dhdr_size) != m3dhdr_size) wrerr(dname.c_str());
    copy_from_sna(src, data, main_address, main_raw);
    copy_from_sna(src, data, 0x4000, screen_raw);
    copy_from_sna(src, data, 0x5B00, system_raw);

    if (!data.close()) wrerr(dname.c_str());
    if (!src.close()) notsna(infile);
}

} // namespace m3snap

#include <optional>
#include <string>

#include "driver/errors.hpp"
#include "driver/job_files.hpp"
#include "m3/header.hpp"
#include "m3/loader.hpp"
#include "m3/naming.hpp"
#include "m3/zcm3.hpp"
#include "sna/sna.hpp"
#include "sna/sna_reader.hpp"

namespace m3snap {

namespace {

// A regular file of one of the two 128K .SNA sizes: a 128K machine, which goes through the
// same writer as -zm.
bool is_128k_sna(const stream& src) {
    const std::optional<std::int64_t> size = src.regular_size();
    return size && (*size == sna_128k_size || *size == sna_128k_twice_size);
}

// The template already holds the raw screen block offset and the entry point a .SNA
// snapshot needs; only the data file's name is filled in.
void write_loader(stream& loader, const std::string& loader_file, const std::string& data_file) {
    loader_image image = m3loader_template;
    set_name_field(image, data_file);
    if (loader.write(image.data(), loader_size) != loader_size) wrerr(loader_file);
    if (!loader.close()) wrerr(loader_file);
}

// Fills the data header, which holds the template, from the .SNA header in snahdr. The
// template's main block address and 48K model flags stay as they are.
void fill_m3dhdr(std::uint8_t lock) {
    for (std::size_t i = 0; i < smmap_size; ++i)
        m3dhdr[smmap[i]] = snahdr[i];
    m3dhdr[m3off::paging] = lock | paging_rom48;
    std::uint8_t irq = (m3dhdr[m3off::interrupt] & int_iff2) | int_fixed;
    if (snahdr[snaoff::im] == 2) irq |= int_im2;
    m3dhdr[m3off::interrupt] = irq;
    put_le16(m3dhdr, m3off::screen_offset, raw_screen_offset);
    put_le16(m3dhdr, m3off::screen_length, screen_raw);
    put_le16(m3dhdr, m3off::unused30, 0);
}

// Takes the PC from the word at SP; below 0x4000 the stack is in ROM and the
// template's PC stays.
void take_pc_from_stack(stream& src, const std::string& source) {
    const std::uint16_t sp = le16(snahdr, snaoff::sp);
    if (sp < rom_top) {
        warn_stack_in_rom();
        return;
    }
    if (!src.seek(sna_offset(sp))) notsna(source);
    m3dhdr[m3off::pc] = src.get();
    m3dhdr[m3off::pc + 1] = src.get();
}

void copy_from_sna(stream& src, stream& dst, std::uint16_t address, std::uint16_t n,
                   const std::string& source) {
    if (!src.seek(sna_offset(address))) notsna(source);
    dst.copy_from(src, n);
}

} // namespace

void snacm3(const job& j) {
    stream src = open_source(j, j.source);
    if (is_128k_sna(src)) {
        store_as_m3(j, src);
        return;
    }
    m3dhdr = m3dtemplate;
    stream loader = create_destination(j, j.destination, {&src});
    const std::string dname = mkdname(j.destination);
    stream data = create_destination(j, dname, {&src, &loader});
    write_loader(loader, j.destination, dname);

    if (src.read(snahdr.data(), snahdr_size) != snahdr_size) notsna(j.source);
    fill_m3dhdr(j.lock);
    take_pc_from_stack(src, j.source);
    if (!src.seek(sna_offset(main_address))) notsna(j.source);
    if (data.write(m3dhdr.data(), m3dhdr_size) != m3dhdr_size) wrerr(dname);
    copy_from_sna(src, data, main_address, main_raw, j.source);
    copy_from_sna(src, data, 0x4000, screen_raw, j.source);
    copy_from_sna(src, data, 0x5B00, system_raw, j.source);

    if (!data.close()) wrerr(dname);
    if (!src.close()) notsna(j.source);
}

} // namespace m3snap

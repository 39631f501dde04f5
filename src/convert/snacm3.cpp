#include "convert/conversions.hpp"
#include "convert/identify.hpp"
#include "convert/register_maps.hpp"
#include "m3/header.hpp"
#include "m3/loader.hpp"
#include "m3/naming.hpp"
#include "m3/source.hpp"
#include "sna/sna.hpp"

namespace m3snap {

namespace {

// The template already holds the raw screen block offset and the entry point a .SNA
// snapshot needs; only the data file's name is filled in.
std::vector<std::uint8_t> loader_file(const std::string& data_file) {
    loader_image image = m3loader_template;
    set_name_field(image, data_file);
    return {image.begin(), image.end()};
}

// The data header: the template with the registers of the .SNA header `s`. The template's
// main block address and 48K model flags stay as they are.
m3dheader data_header(const sna_header& s, bool lock) {
    m3dheader h = m3dtemplate;
    for (std::size_t i = 0; i < sna_from_data_header_size; ++i)
        h[sna_from_data_header[i]] = s[i];
    h[m3off::paging] = static_cast<std::uint8_t>((lock ? lock_bit : 0) | paging_rom48);
    std::uint8_t irq = (h[m3off::interrupt] & int_iff2) | int_fixed;
    if (s[sna_field::im] == 2) irq |= int_im2;
    h[m3off::interrupt] = irq;
    put_le16(h, m3off::screen_offset, raw_screen_offset);
    put_le16(h, m3off::screen_length, screen_raw);
    put_le16(h, m3off::unused30, 0);
    return h;
}

// Takes the PC from the word at SP; below 0x4000 the stack is in ROM and the template's
// PC stays.
void take_pc_from_stack(m3source& src, const std::string& source, m3dheader& h,
                        conversion_builder& c) {
    const std::uint16_t sp = le16(h, m3off::sp);
    if (sp < ram_start) {
        c.say(stack_in_rom());
        return;
    }
    if (!src.seek(sna_ram_offset(sp))) not_sna_file(source);
    h[m3off::pc] = src.get();
    h[m3off::pc + 1] = src.get();
}

void copy_from_sna(m3source& src, std::vector<std::uint8_t>& dst, std::uint16_t address,
                   std::uint16_t n, const std::string& source) {
    if (!src.seek(sna_ram_offset(address))) not_sna_file(source);
    src.append_padded(dst, n);
}

conversion_result sna48_to_m3(const source_file& sna, const std::string& destination,
                              const conversion_options& options) {
    return conversion_builder().run([&](conversion_builder& c) {
        const std::string dname = data_file_name(destination);
        const std::size_t loader = c.create(destination);
        const std::size_t data = c.create(dname);
        c.bytes(loader) = loader_file(dname);
        c.complete(loader);

        m3source src(sna.bytes, sna.positionable);
        sna_header s;
        if (src.read(s.data(), snahdr_size) != snahdr_size) not_sna_file(sna.name);
        m3dheader h = data_header(s, options.lock);
        take_pc_from_stack(src, sna.name, h, c);
        if (!src.seek(sna_ram_offset(main_address))) not_sna_file(sna.name);
        std::vector<std::uint8_t>& out = c.bytes(data);
        out.reserve(m3dhdr_size + main_raw + screen_raw + system_raw);
        out.assign(h.begin(), h.end());
        copy_from_sna(src, out, main_address, main_raw, sna.name);
        copy_from_sna(src, out, screen_address, screen_raw, sna.name);
        copy_from_sna(src, out, system_address, system_raw, sna.name);

        c.complete(data);
        if (sna.read_failed) not_sna_file(sna.name);
    });
}

} // namespace

conversion_result snacm3(const source_file& sna, const std::string& destination,
                         const conversion_options& options) {
    if (identify(sna.bytes) == file_kind::sna_128k)
        return zcm3({sna}, destination, options);
    return sna48_to_m3(sna, destination, options);
}

} // namespace m3snap

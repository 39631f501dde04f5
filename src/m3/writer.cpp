#include "m3/writer.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "bytes/le.hpp"
#include "bytes/text.hpp"
#include "errors/errors.hpp"
#include "m3/encode.hpp"
#include "m3/header.hpp"
#include "m3/loader.hpp"
#include "m3/naming.hpp"
#include "m3/registers.hpp"

namespace m3snap {

namespace {

// Where the loader finds the value it sends to port 0x1FFD, with bit 2 set: the +3's
// BANK678 system variable.
constexpr std::uint16_t bank678 = 0x5B67;
constexpr std::uint8_t port_1ffd_rom = 0x04;

// The PC goes onto the stack below SP, as an interrupt would push it; the data file's SP
// points at it.
void push_pc(machine& m, std::string_view source) {
    const auto sp = static_cast<std::uint16_t>(m.sp - 2);
    const auto high = static_cast<std::uint16_t>(sp + 1);
    if (sp < ram_start || high < ram_start)
        cannot_store(source, "SP is " + hex(m.sp, 4) + ", so the PC would be pushed into the ROM");
    ram_at(m, sp) = static_cast<std::uint8_t>(m.pc);
    ram_at(m, high) = static_cast<std::uint8_t>(m.pc >> 8);
    m.sp = sp;
}

// The PC a 48K .SNA leaves on the stack: the word at SP. When the stack is in the ROM the
// template's PC stays (and lost_state says so).
void put_stacked_pc(m3dheader& h, const machine& m) {
    if (const std::optional<std::uint16_t> pc = pc_at_sp(m)) put_le16(h, m3reg::pc.offset, *pc);
}

void put_registers(m3dheader& h, const machine& m) {
    for (const m3_register& g : registers_as_they_are) {
        if (g.pair != nullptr)
            put_le16(h, g.offset, m.*g.pair);
        else
            h[g.offset] = m.*g.single;
    }
    put_le16(h, m3reg::sp.offset, m.sp);
    if (!m.pc_on_stack) put_le16(h, m3reg::pc.offset, m.pc);
    h[m3reg::interrupt.offset] =
        static_cast<std::uint8_t>(int_fixed | (m.iff2 ? int_iff2 : 0) | (m.im == 2 ? int_im2 : 0));
}

using byte_span = std::span<const std::uint8_t>;

// The stored bytes of each block, in file order. A raw block is the memory itself; a
// compressed one is held in `packed`.
struct stored_blocks {
    std::array<std::vector<std::uint8_t>, 2 + 5> packed;
    byte_span main, screen, system;
    std::array<byte_span, 5> pages; // 128K only
};

// `raw` as stored: its encoding when that is shorter, kept in `packed`.
byte_span store(byte_span raw, bool compress, std::vector<std::uint8_t>& packed) {
    if (!compress) return raw;
    packed = m3store(raw);
    return packed.size() < raw.size() ? byte_span(packed) : raw;
}

// The extra pages are stored the last first, as each page's encoding depends on the bytes
// that follow it in the file.
void store_pages(const machine& m, bool compress, stored_blocks& s) {
    m3follow follow = m3follow_eof;
    for (std::size_t k = extra_pages.size(); k-- > 0;) {
        const byte_span raw(m.ram[extra_pages[k].bank]);
        std::vector<std::uint8_t>& packed = s.packed[2 + k];
        if (compress) packed = m3store_page(raw, follow);
        s.pages[k] = compress && packed.size() < raw.size() ? byte_span(packed) : raw;
        std::copy_n(s.pages[k].begin(), follow.size(), follow.begin());
    }
}

stored_blocks store_blocks(const machine& m, bool compress) {
    stored_blocks s;
    const byte_span all = m.ram.low_memory(); // banks 5, 2 and 0: 0x4000-0xFFFF
    const std::size_t main_at = main_address - ram_start;
    s.main = store(all.subspan(main_at, main_raw), compress, s.packed[0]);
    s.screen = store(all.subspan(0, screen_raw), compress, s.packed[1]);
    s.system = all.subspan(screen_raw, main_at - screen_raw);
    if (m.is_128k) store_pages(m, compress, s);
    return s;
}

// The template with the registers, the paging and the layout of `blocks` filled in.
m3dheader data_header(const machine& m, const m3_options& options, const stored_blocks& blocks) {
    m3dheader h = m3dtemplate;
    h[0] = 0;
    put_le16(h, m3off::main_address, main_address);
    put_le16(h, m3off::screen_offset, static_cast<std::uint16_t>(m3dhdr_size + blocks.main.size()));
    put_le16(h, m3off::screen_length, static_cast<std::uint16_t>(blocks.screen.size()));
    put_le16(h, m3off::unused30, 0);
    put_registers(h, m);
    if (m.pc_on_stack) put_stacked_pc(h, m);
    const std::uint8_t lock = options.lock ? lock_bit : 0;
    h[m3reg::paging.offset] =
        static_cast<std::uint8_t>((m.is_128k ? m.port_7ffd : paging_rom48) | lock);
    h[m3off::model_flags] = m.is_128k ? model_128k : 0;
    if (m.is_128k) {
        for (std::size_t k = 0; k < extra_pages.size(); ++k) {
            const extra_page& e = extra_pages[k];
            h[e.mask_byte] = static_cast<std::uint8_t>(h[e.mask_byte] | e.mask_bit);
            put_le16(h, e.length_offset, static_cast<std::uint16_t>(blocks.pages[k].size()));
        }
    }
    return h;
}

std::vector<std::uint8_t> data_file(const m3dheader& h, const stored_blocks& blocks) {
    std::size_t size = h.size() + blocks.main.size() + blocks.screen.size() + blocks.system.size();
    for (const byte_span page : blocks.pages)
        size += page.size();
    std::vector<std::uint8_t> out(size);
    auto at = std::copy(h.begin(), h.end(), out.begin());
    for (const byte_span b : {blocks.main, blocks.screen, blocks.system})
        at = std::copy(b.begin(), b.end(), at);
    for (const byte_span page : blocks.pages)
        at = std::copy(page.begin(), page.end(), at);
    return out;
}

std::vector<std::uint8_t> loader_file(const machine& m, const m3dheader& h,
                                      std::string_view data_name) {
    loader_image loader = m3loader_template;
    set_name_field(loader, data_name);
    put_le16(loader, loader_field::screen_offset, le16(h, m3off::screen_offset));
    if (m.is_128k && !m.sound_unknown)
        std::copy(m.sound.begin(), m.sound.end(), loader.begin() + loader_field::sound);
    return std::vector<std::uint8_t>(loader.begin(), loader.end());
}

// The +2A/+3 all-RAM paging (bit 0 of port 0x1FFD) puts RAM where M3 keeps the ROM.
void refuse_all_ram(const machine& m, std::string_view source) {
    if (m.port_1ffd && (*m.port_1ffd & 0x01) != 0)
        cannot_store(source, "port 0x1FFD is " + hex(*m.port_1ffd, 2) + ", the all-RAM paging");
}

} // namespace

m3_files write_m3(machine m, const m3_options& options, std::string_view data_name,
                  std::string_view source) {
    refuse_all_ram(m, source);
    if (!m.pc_on_stack) push_pc(m, source);
    const stored_blocks blocks = store_blocks(m, options.compress);
    const m3dheader h = data_header(m, options, blocks);
    return {data_file(h, blocks), loader_file(m, h, data_name)};
}

std::vector<std::string> lost_state(const machine& m) {
    std::vector<std::string> lost;
    if (!m.other_model.empty())
        lost.push_back("The snapshot is of a " + m.other_model + "; the M3 snapshot is of a " +
                       machine_name(m.is_128k) + ".");
    if (m.pc_on_stack && stack_in_rom(m)) lost.push_back("Stack pointer is in the ROM.");
    if (m.im == 0) lost.push_back("Interrupt mode 0 is stored as interrupt mode 1.");
    if (m.iff1 != m.iff2)
        lost.push_back(std::string("IFF1 is ") + (m.iff1 ? "1" : "0") + " and IFF2 is " +
                       (m.iff2 ? "1" : "0") + "; both are restored as IFF2.");
    if (m.border != 0)
        lost.push_back("The border colour " + std::to_string(m.border) + " is not stored.");
    if (m.port_1ffd) {
        const auto loader_sets = static_cast<std::uint8_t>(ram_at(m, bank678) | port_1ffd_rom);
        if (*m.port_1ffd != loader_sets)
            lost.push_back("Port 0x1FFD holds " + hex(*m.port_1ffd, 2) +
                           "; the loader sets it to " + hex(loader_sets, 2) + ".");
    }
    if (m.is_128k && m.sound_select != 0)
        lost.push_back("The selected sound register " + std::to_string(m.sound_select) +
                       " is not stored; register 0 is selected.");
    if (m.interface_rom_paged)
        lost.push_back("An interface ROM is paged in; the M3 snapshot starts with the "
                       "Spectrum ROM.");
    return lost;
}

} // namespace m3snap

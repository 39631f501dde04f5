/*
 * Turns the bytes of a data file into a machine. The header gives the registers and the model; one
 * m3memory buffer takes the low 48K, is copied into the banks, and is then reused for each extra
 * page of a 128K snapshot. The source position carries over between the build steps, so they must
 * run in file order.
 */
#include "m3/reader.hpp"

#include <algorithm>

#include "errors/errors.hpp"
#include "m3/header.hpp"
#include "m3/loader.hpp"
#include "m3/memory.hpp"
#include "m3/registers.hpp"
#include "m3/source.hpp"

namespace m3snap {

namespace {

void take_memory(const m3memory& mem, machine& m) {
    for (std::size_t k = 0; k < low_banks.size(); ++k)
        std::copy_n(mem.begin() + static_cast<std::ptrdiff_t>(k * bank_size), bank_size,
                    m.ram[low_banks[k]].begin());
}

} // namespace

void take_registers(const m3dheader& h, machine& m) {
    for (const m3_register& g : registers_as_they_are) {
        if (g.pair != nullptr)
            m.*g.pair = le16(h, g.offset);
        else
            m.*g.single = h[g.offset];
    }
    m.pc = le16(h, m3reg::pc.offset);
    // The data file keeps the PC pushed on the stack as well.
    m.sp = static_cast<std::uint16_t>(le16(h, m3reg::sp.offset) + 2);
    // 0x45 sets both flip-flops and gives interrupt mode 1 + 1 = 2; with bit 0 clear it is mode 1,
    // so mode 0 never results.
    m.iff1 = m.iff2 = (h[m3reg::interrupt.offset] & int_iff2) != 0;
    m.im = static_cast<std::uint8_t>(1 + (h[m3reg::interrupt.offset] & int_im2));
    m.port_7ffd = h[m3reg::paging.offset];
}

std::optional<std::array<std::uint8_t, 16>> loader_sound(std::span<const std::uint8_t> loader) {
    // The size test comes first, as it keeps index 276 inside the file.
    if (loader.size() < loader_sound_part || loader[loader_field::line1_end] != end_of_line)
        return std::nullopt;
    std::array<std::uint8_t, 16> sound;
    std::copy_n(loader.begin() + loader_field::sound, sound.size(), sound.begin());
    return sound;
}

machine read_m3(std::span<const std::uint8_t> data,
                std::optional<std::span<const std::uint8_t>> loader, std::string_view name) {
    m3source src(data, true);
    const m3dheader h = read_data_header(src, name);
    machine m;
    take_registers(h, m);
    m.is_128k = is_128k_header(h);
    m3memory mem;
    build_48Kimage(src, h, mem, name);
    // Must come before the extra pages, which overwrite the first 16K of `mem`.
    take_memory(mem, m);
    if (!m.is_128k) return m;
    for (const extra_page& e : extra_pages) {
        // A page whose bit is clear takes no bytes in the file, so `src` stays put.
        if (!(h[e.mask_byte] & e.mask_bit)) continue;
        build_page_image(src, le16(h, e.length_offset), mem, name);
        std::copy_n(mem.begin(), bank_size, m.ram[e.bank].begin());
    }
    const auto sound = loader ? loader_sound(*loader) : std::nullopt;
    m.sound_unknown = !sound;
    if (sound) m.sound = *sound;
    return m;
}

} // namespace m3snap

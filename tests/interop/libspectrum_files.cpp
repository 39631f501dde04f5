/*
 * Turns one in-memory machine into a snapshot file written by libspectrum, or into the
 * ls::machine_state that a reader of such a file should report. For the file, registers and
 * hardware are poured into a libspectrum_snap, which the library then serialises. The .SNA helpers
 * work on copies and reshape a machine to what that format can hold. The pc_on_stack flag links
 * them to state_of, which undoes the push when it is set.
 */
#include "libspectrum_files.hpp"

#include <cstring>
#include <stdexcept>

#include "snapshot_files.hpp"

namespace lsf {

namespace {

// The bank that holds `address` (0x4000 on) as the machine is paged.
std::size_t paged_bank(const machine& m, std::uint16_t address) {
    // The top two address bits pick the 16K slot, and the port's low three bits pick the bank at
    // 0xC000. With port_7ffd 0x13, address 0xC123 lies in bank 3 on a 128K machine and in bank 0
    // on a 48K one.
    switch (address >> 14) {
    case 1:
        return 5;
    case 2:
        return 2;
    default:
        return m.is_128k ? m.port_7ffd & 7u : 0u;
    }
}

std::uint8_t& ram_byte(machine& m, std::uint16_t address) {
    return m.ram[paged_bank(m, address)][address & 0x3FFFu];
}

std::uint8_t peek(const machine& m, std::uint16_t address) {
    return m.ram[paged_bank(m, address)][address & 0x3FFFu];
}

void give_registers(libspectrum_snap* s, const machine& m) {
    libspectrum_snap_set_a(s, static_cast<libspectrum_byte>(m.af >> 8));
    libspectrum_snap_set_f(s, static_cast<libspectrum_byte>(m.af));
    libspectrum_snap_set_bc(s, m.bc);
    libspectrum_snap_set_de(s, m.de);
    libspectrum_snap_set_hl(s, m.hl);
    libspectrum_snap_set_a_(s, static_cast<libspectrum_byte>(m.af_alt >> 8));
    libspectrum_snap_set_f_(s, static_cast<libspectrum_byte>(m.af_alt));
    libspectrum_snap_set_bc_(s, m.bc_alt);
    libspectrum_snap_set_de_(s, m.de_alt);
    libspectrum_snap_set_hl_(s, m.hl_alt);
    libspectrum_snap_set_ix(s, m.ix);
    libspectrum_snap_set_iy(s, m.iy);
    libspectrum_snap_set_i(s, m.i);
    libspectrum_snap_set_r(s, m.r);
    libspectrum_snap_set_sp(s, m.sp);
    libspectrum_snap_set_pc(s, m.pc);
    libspectrum_snap_set_iff1(s, m.iff1 ? 1 : 0);
    libspectrum_snap_set_iff2(s, m.iff2 ? 1 : 0);
    libspectrum_snap_set_im(s, m.im);
}

void give_hardware(libspectrum_snap* s, const machine& m) {
    libspectrum_snap_set_machine(s, m.is_128k ? LIBSPECTRUM_MACHINE_128 : LIBSPECTRUM_MACHINE_48);
    libspectrum_snap_set_out_ula(s, m.border);
    libspectrum_snap_set_out_128_memoryport(s, m.port_7ffd);
    libspectrum_snap_set_out_ay_registerport(s, m.sound_select);
    for (std::size_t k = 0; k < m.sound.size(); ++k)
        libspectrum_snap_set_ay_registers(s, static_cast<int>(k), m.sound[k]);
    for (int bank = 0; bank < 8; ++bank) {
        // The snap keeps this pointer and frees it with itself, so every bank needs its own block
        // from libspectrum's allocator.
        auto* page = libspectrum_new(libspectrum_byte, m3snap::bank_size);
        std::memcpy(page, m.ram[static_cast<std::size_t>(bank)].data(), m3snap::bank_size);
        libspectrum_snap_set_pages(s, bank, page);
    }
}

} // namespace

// The PC pushed on the stack, as a 48K .SNA file keeps it.
machine with_pc_pushed(machine m) {
    // SP drops first, then the low byte goes to SP and the high byte above it: SP 0x8001 and PC
    // 0x1234 put 0x34 at 0x7FFF in bank 5 and 0x12 at 0x8000 in bank 2. Paging is therefore
    // resolved for each byte.
    m.sp = static_cast<std::uint16_t>(m.sp - 2);
    ram_byte(m, m.sp) = static_cast<std::uint8_t>(m.pc);
    ram_byte(m, static_cast<std::uint16_t>(m.sp + 1)) = static_cast<std::uint8_t>(m.pc >> 8);
    m.pc_on_stack = true;
    return m;
}

// What a .SNA file keeps of a machine: IFF2 alone, no sound chip.
machine as_sna_keeps(machine m) {
    m.iff1 = m.iff2;
    m.sound = {};
    m.sound_select = 0;
    return m;
}

// The state as libspectrum describes it, the stacked PC popped.
ls::machine_state state_of(const machine& m) {
    ls::machine_state s;
    s.machine = m.is_128k ? ls::model::k128 : ls::model::k48;
    // Reads the word back low byte first; m.pc is ignored here, as the stack holds the value that
    // counts.
    s.pc = m.pc_on_stack ? static_cast<std::uint16_t>(
                               peek(m, m.sp) | peek(m, static_cast<std::uint16_t>(m.sp + 1)) << 8)
                         : m.pc;
    s.sp = m.pc_on_stack ? static_cast<std::uint16_t>(m.sp + 2) : m.sp;
    s.af = m.af;
    s.bc = m.bc;
    s.de = m.de;
    s.hl = m.hl;
    s.af_ = m.af_alt;
    s.bc_ = m.bc_alt;
    s.de_ = m.de_alt;
    s.hl_ = m.hl_alt;
    s.ix = m.ix;
    s.iy = m.iy;
    s.i = m.i;
    s.r = m.r;
    s.iff1 = m.iff1 ? 1 : 0;
    s.iff2 = m.iff2 ? 1 : 0;
    s.im = m.im;
    s.border = m.border;
    s.paging = m.is_128k ? m.port_7ffd : 0;
    s.sound = m.sound;
    // A 48K machine lists just its three banks, because compare_banks reports a bank present on
    // one side alone.
    for (int bank = 0; bank < 8; ++bank)
        if (m.is_128k || bank == 0 || bank == 2 || bank == 5)
            s.banks[bank] = sf::bank_bytes(m, bank);
    return s;
}

// The file libspectrum writes of `m`.
bytes libspectrum_file(const machine& m, libspectrum_id_t type, int flags) {
    // Must precede the handle, whose construction already calls libspectrum.
    ls::start_libspectrum();
    ls::snap_handle h;
    give_registers(h.snap, m);
    give_hardware(h.snap, m);
    libspectrum_byte* buffer = nullptr;
    std::size_t length = 0;
    int out_flags = 0;
    if (libspectrum_snap_write(&buffer, &length, &out_flags, h.snap, type, nullptr, flags) !=
        LIBSPECTRUM_ERROR_NONE)
        throw std::runtime_error("libspectrum cannot write the snapshot");
    // The bytes are copied out before libspectrum's own buffer is released.
    bytes file(buffer, buffer + length);
    libspectrum_free(buffer);
    return file;
}

} // namespace lsf

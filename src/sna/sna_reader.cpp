#include "sna/sna_reader.hpp"

#include <algorithm>
#include <string>

#include "bytes/le.hpp"
#include "errors/errors.hpp"
#include "sna/sna.hpp"

namespace m3snap {

namespace {

// The 128K part after the 48K of RAM.
inline constexpr std::size_t pc_128k = sna_48k_size;
inline constexpr std::size_t port_7ffd_128k = sna_48k_size + 2;
inline constexpr std::size_t trdos_128k = sna_48k_size + 3;
inline constexpr std::size_t banks_128k = sna_48k_size + 4;

using byte_span = std::span<const std::uint8_t>;

void copy_bank(byte_span bytes, std::size_t offset, bank& to) {
    const auto from = bytes.subspan(offset, bank_size);
    std::copy(from.begin(), from.end(), to.begin());
}

void read_registers(byte_span b, std::string_view name, machine& m) {
    m.i = b[sna_field::i];
    m.hl_alt = le16(b, sna_field::hl_alt);
    m.de_alt = le16(b, sna_field::de_alt);
    m.bc_alt = le16(b, sna_field::bc_alt);
    m.af_alt = le16(b, sna_field::af_alt);
    m.hl = le16(b, sna_field::hl);
    m.de = le16(b, sna_field::de);
    m.bc = le16(b, sna_field::bc);
    m.iy = le16(b, sna_field::iy);
    m.ix = le16(b, sna_field::ix);
    // The file keeps IFF2 alone; the return from the interrupt that a .SNA is restored
    // through copies it to IFF1.
    m.iff2 = (b[sna_field::iff2] & 0x04) != 0;
    m.iff1 = m.iff2;
    m.r = b[sna_field::r];
    m.af = le16(b, sna_field::af);
    m.sp = le16(b, sna_field::sp);
    if (b[sna_field::im] > 2)
        bad_snapshot(name, "interrupt mode " + std::to_string(b[sna_field::im]) + " does not exist");
    m.im = b[sna_field::im];
    m.border = b[sna_field::border] & 0x07;
}

// The 48K part: banks 5 and 2 at 0x4000 and 0x8000, `top` at 0xC000. Read last, so that
// of a bank stored twice the copy at 0xC000 is kept.
void read_low_banks(byte_span b, int top, machine& m) {
    copy_bank(b, snahdr_size, m.ram[5]);
    copy_bank(b, snahdr_size + bank_size, m.ram[2]);
    copy_bank(b, snahdr_size + 2 * bank_size, m.ram[static_cast<std::size_t>(top)]);
}

void read_128k(byte_span b, std::string_view name, machine& m) {
    m.is_128k = true;
    m.sound_unknown = true;
    m.pc = le16(b, pc_128k);
    m.port_7ffd = b[port_7ffd_128k];
    // Emulators write 1 for a paged TR-DOS ROM; any value but 0 is taken as paged.
    m.interface_rom_paged = b[trdos_128k] != 0;
    const int top = m.port_7ffd & 0x07;
    const bool twice = top == 2 || top == 5;
    const std::size_t expected = twice ? sna_128k_twice_size : sna_128k_size;
    if (b.size() != expected)
        bad_snapshot(
            name, "bank " + std::to_string(top) + " is paged at 0xC000, so the file should be " +
                      (twice ? "147,487" : "131,103") + " bytes, not " + std::to_string(b.size()));
    std::size_t at = banks_128k;
    for (int k = 0; k < static_cast<int>(bank_count); ++k) {
        if (k == 2 || k == 5 || k == top) continue;
        copy_bank(b, at, m.ram[static_cast<std::size_t>(k)]);
        at += bank_size;
    }
    read_low_banks(b, top, m);
}

} // namespace

bool is_sna_size(std::size_t size) {
    return size == sna_48k_size || size == sna_128k_size || size == sna_128k_twice_size;
}

snapshot_read read_sna(byte_span bytes, std::string_view name) {
    if (!is_sna_size(bytes.size()))
        bad_snapshot(name, "a .SNA file is 49,179, 131,103 or 147,487 bytes, not " +
                               std::to_string(bytes.size()));
    snapshot_read out;
    machine& m = out.state;
    read_registers(bytes, name, m);
    if (bytes.size() == sna_48k_size) {
        out.format = ".SNA 48K";
        read_low_banks(bytes, 0, m);
        m.pc_on_stack = true;
    } else {
        out.format = ".SNA 128K";
        read_128k(bytes, name, m);
    }
    return out;
}

} // namespace m3snap

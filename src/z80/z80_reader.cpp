/*
 * Decodes a .Z80 file held in memory into a machine state, the name of its format and any
 * warnings. The first 30 bytes give the registers, and the PC word among them picks the path: one
 * stream of 48K memory, or an extra header that selects a machine and is followed by page blocks.
 * Both compressed forms use the same scan for 0xED and the same step decoding but end differently:
 * the stream when memory is full, a block when its input is used up. Errors leave through
 * bad_snapshot() and cannot_store(), and the code after those calls relies on their not returning.
 */
#include "z80/z80_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bytes/lanes.hpp"
#include "bytes/le.hpp"
#include "bytes/text.hpp"
#include "errors/errors.hpp"
#include "z80/z80.hpp"

namespace m3snap {

namespace {

using byte_span = std::span<const std::uint8_t>;

inline constexpr std::size_t base_size = 30;
inline constexpr std::size_t ram_48k = 3 * bank_size;

inline constexpr std::uint16_t v2_extra = 23;
inline constexpr std::uint16_t v3_extra = 54;
// The extra byte is the port at offset 86: a 54-byte extra header covers offsets 32 to 85 only.
inline constexpr std::uint16_t v3_extra_1ffd = 55;
inline constexpr std::uint16_t raw_block = 0xFFFF;
inline constexpr std::array<std::uint8_t, 4> end_marker{0x00, 0xED, 0xED, 0x00};

// ram16 and ram48 share one page numbering but need different pages. ram128_1ffd differs from
// ram128 only in that port 0x1FFD may be read for it. unstorable ends in cannot_store() before any
// memory is read.
enum class memory { ram16, ram48, ram128, ram128_1ffd, unstorable };
// Tells rom_paged() which header byte, if any, reports the interface's ROM.
enum class interface_rom { none, if1, mgt };

// What a hardware mode byte stands for.
struct hardware {
    std::uint8_t mode;
    const char* name;
    memory ram;
    interface_rom rom;
    bool plain; // a plain 48K or 128K Spectrum, not named as another model
    // The machine when bit 7 of byte 37 is set, or nullptr when the bit changes nothing.
    const char* modified;
};

// Modes 0-2 and 7 on mean the same in both versions; 3-6 differ.
constexpr std::array<hardware, 5> v2_modes{{
    {0, spectrum_48k, memory::ram48, interface_rom::none, true, "Spectrum 16K"},
    {1, spectrum_48k, memory::ram48, interface_rom::if1, true, "Spectrum 16K"},
    {2, "SamRam", memory::unstorable, interface_rom::none, false, nullptr},
    {3, spectrum_128k, memory::ram128, interface_rom::none, true, "Spectrum +2"},
    {4, spectrum_128k, memory::ram128, interface_rom::if1, true, "Spectrum +2"},
}};
// A 48K with the MGT interface takes mode 3 here, which moves the 128K modes up by one: mode 4 is
// a 128K with Interface 1 in version 2 but one without it in version 3.
constexpr std::array<hardware, 7> v3_modes{{
    {0, spectrum_48k, memory::ram48, interface_rom::none, true, "Spectrum 16K"},
    {1, spectrum_48k, memory::ram48, interface_rom::if1, true, "Spectrum 16K"},
    {2, "SamRam", memory::unstorable, interface_rom::none, false, nullptr},
    {3, spectrum_48k, memory::ram48, interface_rom::mgt, true, "Spectrum 16K"},
    {4, spectrum_128k, memory::ram128, interface_rom::none, true, "Spectrum +2"},
    {5, spectrum_128k, memory::ram128, interface_rom::if1, true, "Spectrum +2"},
    {6, spectrum_128k, memory::ram128, interface_rom::mgt, true, "Spectrum +2"},
}};
constexpr std::array<hardware, 10> common_modes{{
    {7, "Spectrum +3", memory::ram128_1ffd, interface_rom::none, false, "Spectrum +2A"},
    // Some writers took 8 for the +3.
    {8, "Spectrum +3", memory::ram128_1ffd, interface_rom::none, false, "Spectrum +2A"},
    {9, "Pentagon 128K", memory::ram128, interface_rom::none, false, nullptr},
    {10, "Scorpion 256K", memory::unstorable, interface_rom::none, false, nullptr},
    {11, "Didaktik Kompakt", memory::ram48, interface_rom::none, false, nullptr},
    {12, "Spectrum +2", memory::ram128, interface_rom::none, false, nullptr},
    {13, "Spectrum +2A", memory::ram128_1ffd, interface_rom::none, false, nullptr},
    {14, "Timex TC2048", memory::unstorable, interface_rom::none, false, nullptr},
    {15, "Timex TC2068", memory::unstorable, interface_rom::none, false, nullptr},
    {128, "Timex TS2068", memory::unstorable, interface_rom::none, false, nullptr},
}};

// The result points into the table itself, so the table must outlive it. A nullptr is no error
// yet: machine_of() then tries the common table.
template <std::size_t N>
const hardware* find_mode(const std::array<hardware, N>& table, std::uint8_t mode) {
    const auto it = std::find_if(table.begin(), table.end(),
                                 [mode](const hardware& h) { return h.mode == mode; });
    return it == table.end() ? nullptr : &*it;
}

// The machine of a version 2 or 3 header, with bit 7 of byte 37 applied.
hardware machine_of(byte_span b, int version, std::string_view name) {
    const std::uint8_t mode = b[z80_field::hardware];
    const hardware* h = version == 2 ? find_mode(v2_modes, mode) : find_mode(v3_modes, mode);
    if (h == nullptr) h = find_mode(common_modes, mode);
    if (h == nullptr)
        bad_snapshot(name, "unknown hardware mode " + std::to_string(mode) + " in a version " +
                               std::to_string(version) + " header");
    // A copy, because the tables are constant and bit 7 may change the name, the memory and the
    // plain mark.
    hardware m = *h;
    // Mode 0 with the bit set becomes a "Spectrum 16K" with ram16, while version 3 mode 4 becomes
    // a "Spectrum +2" and keeps its ram128. Clearing `plain` is what later gets the new name
    // recorded in other_model.
    if ((b[z80_field::emulation] & 0x80) != 0 && m.modified != nullptr) {
        m.name = m.modified;
        m.plain = false;
        if (m.ram == memory::ram48) m.ram = memory::ram16;
    }
    if (m.ram == memory::unstorable)
        cannot_store(name, std::string("the machine is a ") + m.name +
                               ", whose memory and paging it cannot hold");
    return m;
}

// The RAM bank that page `page` holds, or -1 when the machine has no such page.
int bank_of_page(memory ram, std::uint8_t page) {
    // The position in pages_48k is also the position in low_banks: page 8 is at index 0 and gives
    // the bank at 0x4000. A 16K machine is allowed pages 4 and 5 too, though it does not need
    // them.
    if (ram == memory::ram16 || ram == memory::ram48) {
        const auto k = std::find(pages_48k.begin(), pages_48k.end(), page);
        if (k == pages_48k.end()) return -1;
        return static_cast<int>(low_banks[static_cast<std::size_t>(k - pages_48k.begin())]);
    }
    // The inverse of z80_page_of_bank(): page 3 is bank 0 and page 10 is bank 7.
    return page >= 3 && page <= 10 ? page - 3 : -1;
}

// The pages a file of the machine must hold.
std::vector<std::uint8_t> required_pages(memory ram) {
    switch (ram) {
    case memory::ram16:
        return {8};
    case memory::ram48:
        return {4, 5, 8};
    default:
        return {3, 4, 5, 6, 7, 8, 9, 10};
    }
}

// Takes only what all versions keep in the same place. PC is left to the callers, as its offset
// depends on the version.
void read_registers(byte_span b, std::string_view name, machine& m) {
    // A comes before F in the file, so le16() would swap them: A = 0x12 and F = 0x34 must give
    // 0x1234.
    m.af = static_cast<std::uint16_t>(b[z80_field::a] << 8 | b[z80_field::f]);
    m.bc = le16(b, z80_field::bc);
    m.hl = le16(b, z80_field::hl);
    m.sp = le16(b, z80_field::sp);
    m.i = b[z80_field::i];
    // Byte 12 = 255 stands for 1, as the first emulator wrote it.
    const std::uint8_t flags = b[z80_field::flags] == 0xFF ? 1 : b[z80_field::flags];
    // The low seven bits of R come from its own byte and the top one from bit 0 of the flags: 0x05
    // with that bit set gives 0x85.
    m.r = static_cast<std::uint8_t>((b[z80_field::r] & 0x7F) | (flags & 0x01) << 7);
    m.border = (flags >> 1) & 0x07;
    m.de = le16(b, z80_field::de);
    m.bc_alt = le16(b, z80_field::bc_alt);
    m.de_alt = le16(b, z80_field::de_alt);
    m.hl_alt = le16(b, z80_field::hl_alt);
    m.af_alt = static_cast<std::uint16_t>(b[z80_field::a_alt] << 8 | b[z80_field::f_alt]);
    m.iy = le16(b, z80_field::iy);
    m.ix = le16(b, z80_field::ix);
    m.iff1 = b[z80_field::iff1] != 0;
    m.iff2 = b[z80_field::iff2] != 0;
    m.im = b[z80_field::im] & 0x03;
    if (m.im == 3) bad_snapshot(name, "interrupt mode 3 does not exist");
}

// One step of the expansion at in[at]: `count` bytes `value`, taking `length` input bytes;
// length 0 when a run code is cut short by the end of the input.
struct step {
    // A count of 0 with a length of 4 is valid: ED ED 00 b adds nothing, but its four bytes are
    // still passed over.
    std::size_t length, count;
    std::uint8_t value;
};

// Needs at < in.size(). A 0xED that is last, or is followed by another value, stands for itself.
// ED ED 05 00 gives length 4, count 5, value 0.
step step_at(byte_span in, std::size_t at) {
    if (in[at] != 0xED || at + 1 >= in.size() || in[at + 1] != 0xED) return {1, 1, in[at]};
    if (in.size() - at < 4) return {0, 0, 0};
    return {4, in[at + 2], in[at + 3]};
}

// Needs at <= in.size(), or the subtraction wraps round to a huge size.
bool end_marker_at(byte_span in, std::size_t at) {
    return in.size() - at >= end_marker.size() &&
           std::equal(end_marker.begin(), end_marker.end(),
                      in.begin() + static_cast<std::ptrdiff_t>(at));
}

std::string of_48k(std::size_t n) {
    return std::to_string(n) + " of 49,152 bytes of memory";
}

std::string page_text(std::uint8_t page) {
    return "page " + std::to_string(page);
}

// The number of bytes from `p` before the first 0xED, or before `end` when there is none.
std::size_t bytes_before_ed(const std::uint8_t* p, const std::uint8_t* end) {
    const std::uint8_t* q = p;
    // The XOR turns each 0xED into a zero lane, and the first such lane gives its offset: 0xED as
    // the fourth byte of the second word returns 8 + 3 = 11. The loop condition keeps the
    // eight-byte load inside the input.
    for (; end - q >= 8; q += 8)
        if (const std::uint64_t m = zero_lanes(load8(q) ^ lanes(0xED)))
            return static_cast<std::size_t>(q - p) + lane_of(m);
    // Fewer than eight bytes are left here, too few for another word.
    while (q < end && *q != 0xED)
        ++q;
    return static_cast<std::size_t>(q - p);
}

// Expands the compressed memory of a version 1 file into `ram` and returns the number of
// input bytes it took. It stops where the memory is full, wherever the input goes on.
std::size_t expand_v1(byte_span in, std::span<std::uint8_t> ram, std::string_view name) {
    // `at` counts the input taken and `n` the memory filled; they drift apart with every run.
    std::size_t at = 0, n = 0;
    while (n < ram.size()) {
        // The bytes up to the next 0xED stand for themselves, as far as the memory goes.
        // Only the last of them can begin the end marker, whose second byte is 0xED.
        const std::size_t k = bytes_before_ed(in.data() + at,
                                              in.data() + std::min(in.size(), at + ram.size() - n));
        // Literals 11 22 00 before ED ED 00 at n = 100 give k = 3, and the marker is found at the
        // third of them, after 102 bytes of memory. With k = 0 there is no literal to look at, and
        // at + k - 1 would point before the current position.
        if (k > 0 && end_marker_at(in, at + k - 1))
            bad_snapshot(name, "the end marker comes after " + of_48k(n + k - 1));
        // The scan above was limited to the rest of both the input and the memory, so this copy
        // overruns neither.
        std::memcpy(ram.data() + n, in.data() + at, k);
        n += k;
        at += k;
        // Full memory must be tested before the end of the input: a file that stops exactly here
        // without a marker is complete, and the caller only warns about it.
        if (n == ram.size()) break;
        if (at == in.size()) bad_snapshot(name, "the file ends after " + of_48k(n));
        const step s = step_at(in, at);
        if (s.length == 0) bad_snapshot(name, "the file ends inside a run after " + of_48k(n));
        // Tested before the fill, which would otherwise write past the end of the memory.
        if (s.count > ram.size() - n)
            bad_snapshot(name, "the compressed memory expands to more than 49,152 bytes");
        std::fill_n(ram.begin() + static_cast<std::ptrdiff_t>(n), s.count, s.value);
        n += s.count;
        at += s.length;
    }
    return at;
}

void read_v1_memory(byte_span b, std::string_view name, snapshot_read& out) {
    const byte_span in = b.subspan(base_size);
    const std::span<std::uint8_t> ram = out.state.ram.low_memory();
    const std::string file(name);
    // Byte 12 = 0xFF has bit 5 set but stands for 1, where that bit is clear, so such a file holds
    // raw memory.
    if ((b[z80_field::flags] & 0x20) != 0 && b[z80_field::flags] != 0xFF) {
        const std::size_t used = expand_v1(in, ram, name);
        const byte_span rest = in.subspan(used);
        // What is left may be a marker cut short, such as 00 ED. The memory is already complete,
        // so this is treated like a missing marker.
        const bool marker_prefix = rest.size() < end_marker.size() &&
                                   std::equal(rest.begin(), rest.end(), end_marker.begin());
        if (rest.empty() || marker_prefix)
            out.warnings.push_back("The compressed memory of " + file + " has no end marker.");
        else if (!end_marker_at(rest, 0))
            bad_snapshot(name, "the compressed memory expands to more than 49,152 bytes");
        else if (rest.size() > end_marker.size())
            out.warnings.push_back(file + " has " +
                                   std::to_string(rest.size() - end_marker.size()) +
                                   " bytes after its end marker, which are ignored.");
    } else {
        if (in.size() < ram_48k) bad_snapshot(name, "the file ends after " + of_48k(in.size()));
        if (in.size() > ram_48k)
            bad_snapshot(name, std::to_string(in.size() - ram_48k) +
                                   " bytes follow the 49,152 bytes of uncompressed memory");
        std::copy_n(in.begin(), ram_48k, ram.begin());
    }
}

// Fills one bank from one block. The block's length bounds the input, so no end marker is looked
// for, and the result must be exactly one bank.
void expand_block(byte_span in, bank& to, std::uint8_t page, std::string_view name) {
    const auto too_long = [&] {
        bad_snapshot(name,
                     "the block of " + page_text(page) + " expands to more than 16,384 bytes");
    };
    std::size_t at = 0, n = 0;
    while (at < in.size()) {
        // The bytes up to the next 0xED stand for themselves.
        const std::size_t k = bytes_before_ed(in.data() + at, in.data() + in.size());
        // The scan is limited by the input alone, so the room left in the bank has to be checked
        // before copying.
        if (k > bank_size - n) too_long();
        std::memcpy(to.data() + n, in.data() + at, k);
        n += k;
        at += k;
        // The literals may run to the end of the block, and step_at() needs a byte to read.
        if (at == in.size()) break;
        const step s = step_at(in, at);
        if (s.length == 0)
            bad_snapshot(name, "the block of " + page_text(page) + " ends inside a run");
        if (s.count > bank_size - n) too_long();
        std::fill_n(to.begin() + static_cast<std::ptrdiff_t>(n), s.count, s.value);
        n += s.count;
        at += s.length;
    }
    // Only a shortfall can reach this point, an empty block with n = 0 included.
    if (n != bank_size)
        bad_snapshot(name, "the block of " + page_text(page) + " expands to " + std::to_string(n) +
                               " bytes, not 16,384");
}

// `at` starts just after the extra header. The blocks may come in any order, as `seen` records
// which pages were given and completeness is checked after the last one.
void read_blocks(byte_span b, std::size_t at, const hardware& h, std::string_view name,
                 machine& m) {
    // One entry for each value a page byte can have, so any page can index it.
    std::array<bool, 256> seen{};
    while (at < b.size()) {
        if (b.size() - at < 3)
            bad_snapshot(name,
                         "the file ends inside a block header at offset " + std::to_string(at));
        const std::uint16_t length = le16(b, at);
        const std::uint8_t page = b[at + 2];
        at += 3;
        const int k = bank_of_page(h.ram, page);
        if (k < 0) bad_snapshot(name, page_text(page) + " is not memory of a " + h.name);
        if (seen[page]) bad_snapshot(name, page_text(page) + " is given twice");
        seen[page] = true;
        const std::size_t stored = length == raw_block ? bank_size : length;
        // The three header bytes were checked above, so `at` is not past the end and the
        // subtraction cannot wrap.
        if (b.size() - at < stored)
            bad_snapshot(name, "the block of " + page_text(page) +
                                   " is cut short: " + std::to_string(b.size() - at) + " of " +
                                   std::to_string(stored) + " bytes");
        const byte_span data = b.subspan(at, stored);
        bank& to = m.ram[static_cast<std::size_t>(k)];
        if (length == raw_block)
            std::copy(data.begin(), data.end(), to.begin());
        else
            expand_block(data, to, page, name);
        at += stored;
    }
    for (std::uint8_t page : required_pages(h.ram))
        if (!seen[page]) bad_snapshot(name, page_text(page) + " is missing");
    // bank_of_page() knows pages 4 and 5 for a 16K machine, so the index is never -1 here.
    if (h.ram == memory::ram16)
        for (std::uint8_t page : {std::uint8_t{4}, std::uint8_t{5}})
            if (!seen[page]) m.ram[static_cast<std::size_t>(bank_of_page(h.ram, page))].fill(0xFF);
}

// Bytes 59 and 60 lie beyond the 55 bytes of a version 2 header, where block data would be read
// instead. Byte 60 is therefore guarded by v3, and byte 59 by the mgt modes, which stand only in
// the version 3 table.
bool rom_paged(byte_span b, std::uint16_t extra, const hardware& h) {
    const bool v3 = extra != v2_extra;
    switch (h.rom) {
    case interface_rom::if1:
        if (b[z80_field::if1_paged] == 0xFF) return true;
        break;
    case interface_rom::mgt:
        if (b[z80_field::mgt_paged] == 0xFF) return true;
        break;
    case interface_rom::none:
        break;
    }
    return v3 && b[z80_field::multiface_paged] == 0xFF;
}

void read_v2_v3(byte_span b, std::string_view name, snapshot_read& out) {
    // The caller has checked only 30 bytes, and the length word takes two more.
    if (b.size() < z80_field::extra) bad_snapshot(name, "the file ends inside the header");
    const std::uint16_t extra = le16(b, z80_field::extra_length);
    if (extra != v2_extra && extra != v3_extra && extra != v3_extra_1ffd)
        bad_snapshot(name, "unknown extra header length " + std::to_string(extra));
    if (b.size() < z80_field::extra + extra)
        bad_snapshot(name,
                     "the file ends inside the " + std::to_string(extra) + "-byte extra header");
    const int version = extra == v2_extra ? 2 : 3;
    out.format = ".Z80 version " + std::to_string(version);
    const hardware h = machine_of(b, version, name);
    machine& m = out.state;
    m.pc = le16(b, z80_field::pc);
    m.is_128k = h.ram == memory::ram128 || h.ram == memory::ram128_1ffd;
    // On a 48K machine the byte is ignored and port_7ffd keeps its initial value.
    if (m.is_128k) m.port_7ffd = b[z80_field::paging];
    if (h.ram == memory::ram128_1ffd && extra == v3_extra_1ffd) {
        m.port_1ffd = b[z80_field::port_1ffd];
        if ((*m.port_1ffd & 0x01) != 0)
            cannot_store(name, std::string("the ") + h.name +
                                   " is in all-RAM paging (port 0x1FFD = " + hex(*m.port_1ffd, 2) +
                                   ")");
    }
    m.sound_select = b[z80_field::sound_select];
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(z80_field::sound), sound_registers,
                m.sound.begin());
    m.interface_rom_paged = rom_paged(b, extra, h);
    // This names a 16K machine too, since bit 7 of byte 37 cleared its plain mark.
    if (!h.plain) m.other_model = h.name;
    read_blocks(b, z80_field::extra + extra, h, name, m);
}

} // namespace

snapshot_read read_z80(byte_span bytes, std::string_view name) {
    if (bytes.size() < base_size)
        bad_snapshot(name, "the file is " + std::to_string(bytes.size()) +
                               " bytes, too short for a snapshot");
    snapshot_read out;
    read_registers(bytes, name, out.state);
    // Zero here hands the file to the later versions, which keep PC in the extra header.
    if (le16(bytes, z80_field::pc_v1) != 0) {
        out.format = ".Z80 version 1";
        out.state.pc = le16(bytes, z80_field::pc_v1);
        read_v1_memory(bytes, name, out);
    } else {
        read_v2_v3(bytes, name, out);
    }
    return out;
}

} // namespace m3snap

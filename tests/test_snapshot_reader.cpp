// Emulator snapshots read into a machine state: .Z80 files of versions 1, 2 and 3 and .SNA
// files of 48K and 128K machines built here byte by byte, the state they give, and the one
// line that each damaged or unstorable file ends in.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/errors.hpp"
#include "fixtures.hpp"
#include "machine/snapshot_reader.hpp"

namespace {

using m3snap::machine;
using m3snap::snapshot_read;

const std::string z80_name = "game.z80";
const std::string sna_name = "game.sna";

void put_word(fx::bytes& b, std::size_t off, std::uint16_t v) {
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

fx::bytes bank_bytes(int bank, std::uint32_t seed) {
    return fx::mixed_bytes(0x4000, seed * 8 + static_cast<std::uint32_t>(bank));
}

// ED ED n b for runs of five or more equal bytes and for any two 0xED; the byte after a
// lone 0xED is written as it is, so that no run code starts there.
fx::bytes z80_compress(const fx::bytes& data) {
    fx::bytes out;
    std::size_t i = 0;
    while (i < data.size()) {
        std::size_t j = i;
        while (j < data.size() && data[j] == data[i] && j - i < 255)
            ++j;
        const std::size_t run = j - i;
        if (run >= 5 || (data[i] == 0xED && run >= 2)) {
            out.insert(out.end(), {0xED, 0xED, static_cast<std::uint8_t>(run), data[i]});
            i = j;
            continue;
        }
        out.push_back(data[i++]);
        if (out.back() == 0xED && i < data.size()) out.push_back(data[i++]);
    }
    return out;
}

// Register values that differ in every byte, so that a swapped pair shows.
struct registers {
    std::uint16_t af = 0x1A2B, bc = 0x3C4D, de = 0x5E6F, hl = 0x7081, af_alt = 0x92A3,
                  bc_alt = 0xB4C5, de_alt = 0xD6E7, hl_alt = 0xF809, ix = 0x1B2C, iy = 0x3D4E,
                  sp = 0x8F70, pc = 0x6182;
    std::uint8_t i = 0x3F, r = 0xC5, im = 2, border = 6;
    bool iff1 = true, iff2 = false;
};

// The 30 bytes every .Z80 file begins with; PC at bytes 6-7 (version 1) when `v1_pc`.
fx::bytes z80_base(const registers& g, bool v1_pc, bool compressed) {
    fx::bytes h(30, 0);
    h[0] = static_cast<std::uint8_t>(g.af >> 8);
    h[1] = static_cast<std::uint8_t>(g.af);
    put_word(h, 2, g.bc);
    put_word(h, 4, g.hl);
    put_word(h, 6, v1_pc ? g.pc : 0);
    put_word(h, 8, g.sp);
    h[10] = g.i;
    h[11] = g.r & 0x7F;
    h[12] = static_cast<std::uint8_t>((g.r >> 7) | g.border << 1 | (compressed ? 0x20 : 0));
    put_word(h, 13, g.de);
    put_word(h, 15, g.bc_alt);
    put_word(h, 17, g.de_alt);
    put_word(h, 19, g.hl_alt);
    h[21] = static_cast<std::uint8_t>(g.af_alt >> 8);
    h[22] = static_cast<std::uint8_t>(g.af_alt);
    put_word(h, 23, g.iy);
    put_word(h, 25, g.ix);
    h[27] = g.iff1 ? 1 : 0;
    h[28] = g.iff2 ? 1 : 0;
    h[29] = g.im;
    return h;
}

// A version 2 or 3 header: extra header of `extra` bytes, hardware mode `mode`.
fx::bytes z80_header(std::uint16_t extra, std::uint8_t mode, const registers& g = {}) {
    fx::bytes h = z80_base(g, false, false);
    h.resize(32 + extra, 0);
    put_word(h, 30, extra);
    put_word(h, 32, g.pc);
    h[34] = mode;
    return h;
}

// A page block: the data compressed, or raw with the length 0xFFFF.
fx::bytes z80_block(std::uint8_t page, const fx::bytes& data, bool raw = false) {
    const fx::bytes stored = raw ? data : z80_compress(data);
    fx::bytes b(3);
    put_word(b, 0, raw ? 0xFFFF : static_cast<std::uint16_t>(stored.size()));
    b[2] = page;
    return fx::join(b, stored);
}

// The 48K memory of a file: pages 8, 4 and 5 hold banks 5, 2 and 0.
struct page_of_bank {
    std::uint8_t page;
    int bank;
};
constexpr std::array<page_of_bank, 3> pages_48k{{{8, 5}, {4, 2}, {5, 0}}};

fx::bytes memory_48k(std::uint32_t seed) {
    fx::bytes ram;
    for (const page_of_bank& p : pages_48k)
        ram = fx::join(ram, bank_bytes(p.bank, seed));
    return ram;
}

fx::bytes blocks_48k(std::uint32_t seed) {
    fx::bytes out;
    for (const page_of_bank& p : pages_48k)
        out = fx::join(out, z80_block(p.page, bank_bytes(p.bank, seed), p.bank == 2));
    return out;
}

fx::bytes blocks_128k(std::uint32_t seed) {
    fx::bytes out;
    for (int bank = 0; bank < 8; ++bank)
        out = fx::join(out, z80_block(static_cast<std::uint8_t>(bank + 3), bank_bytes(bank, seed),
                                      bank % 3 == 0));
    return out;
}

const std::array<std::uint8_t, 4> end_marker{0x00, 0xED, 0xED, 0x00};

fx::bytes v1_file(std::uint32_t seed, bool compressed, bool marker = true) {
    const fx::bytes ram = memory_48k(seed);
    fx::bytes f =
        fx::join(z80_base(registers{}, true, compressed), compressed ? z80_compress(ram) : ram);
    if (compressed && marker) f.insert(f.end(), end_marker.begin(), end_marker.end());
    return f;
}

fx::bytes v3_48k(std::uint32_t seed) {
    return fx::join(z80_header(54, 0), blocks_48k(seed));
}

fx::bytes v3_128k(std::uint32_t seed, std::uint8_t mode = 4, std::uint16_t extra = 54) {
    fx::bytes h = z80_header(extra, mode);
    h[35] = 0x13;
    return fx::join(h, blocks_128k(seed));
}

// A .SNA header with the registers of `g`; the 128K part and memory follow.
fx::bytes sna_header(const registers& g) {
    fx::bytes h(27, 0);
    h[0] = g.i;
    put_word(h, 1, g.hl_alt);
    put_word(h, 3, g.de_alt);
    put_word(h, 5, g.bc_alt);
    put_word(h, 7, g.af_alt);
    put_word(h, 9, g.hl);
    put_word(h, 11, g.de);
    put_word(h, 13, g.bc);
    put_word(h, 15, g.iy);
    put_word(h, 17, g.ix);
    h[19] = g.iff2 ? 4 : 0;
    h[20] = g.r;
    put_word(h, 21, g.af);
    put_word(h, 23, g.sp);
    h[25] = g.im;
    h[26] = g.border;
    return h;
}

fx::bytes sna_128k(std::uint32_t seed, std::uint8_t port_7ffd, std::uint8_t trdos = 0) {
    const int top = port_7ffd & 7;
    fx::bytes f = sna_header(registers{});
    for (int bank : {5, 2, top})
        f = fx::join(f, bank_bytes(bank, seed));
    f.insert(f.end(), {0x82, 0x61, port_7ffd, trdos});
    for (int bank = 0; bank < 8; ++bank)
        if (bank != 2 && bank != 5 && bank != top) f = fx::join(f, bank_bytes(bank, seed));
    return f;
}

snapshot_read read(const fx::bytes& file, const std::string& name = z80_name) {
    return m3snap::read_snapshot(file, name);
}

// The line a reading ends in, or "" when it succeeds.
std::string failure(const fx::bytes& file, const std::string& name = z80_name) {
    try {
        read(file, name);
    } catch (const m3snap::fatal& e) {
        return e.what();
    }
    return "";
}

void expect_registers(const machine& m, const registers& g, bool sna) {
    EXPECT_EQ(m.af, g.af);
    EXPECT_EQ(m.bc, g.bc);
    EXPECT_EQ(m.de, g.de);
    EXPECT_EQ(m.hl, g.hl);
    EXPECT_EQ(m.af_alt, g.af_alt);
    EXPECT_EQ(m.bc_alt, g.bc_alt);
    EXPECT_EQ(m.de_alt, g.de_alt);
    EXPECT_EQ(m.hl_alt, g.hl_alt);
    EXPECT_EQ(m.ix, g.ix);
    EXPECT_EQ(m.iy, g.iy);
    EXPECT_EQ(m.sp, g.sp);
    EXPECT_EQ(m.i, g.i);
    EXPECT_EQ(m.r, g.r);
    EXPECT_EQ(m.im, g.im);
    EXPECT_EQ(m.border, g.border);
    EXPECT_EQ(m.iff2, g.iff2);
    // A .SNA keeps IFF2 alone, and IFF1 follows it.
    EXPECT_EQ(m.iff1, sna ? g.iff2 : g.iff1);
}

void expect_bank(const machine& m, int bank, const fx::bytes& want) {
    const auto& got = m.ram[static_cast<std::size_t>(bank)];
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end())) << "bank " << bank;
}

void expect_48k_memory(const machine& m, std::uint32_t seed) {
    for (const page_of_bank& p : pages_48k)
        expect_bank(m, p.bank, bank_bytes(p.bank, seed));
}

void expect_128k_memory(const machine& m, std::uint32_t seed) {
    for (int bank = 0; bank < 8; ++bank)
        expect_bank(m, bank, bank_bytes(bank, seed));
}

TEST(SnapshotReader, Z80RegistersLandInTheirFieldsInEveryVersion) {
    const registers g;
    const fx::bytes v2 = fx::join(z80_header(23, 0, g), blocks_48k(1));
    const fx::bytes v3 = fx::join(z80_header(54, 0, g), blocks_48k(1));
    for (const auto& [file, format] :
         std::vector<std::pair<fx::bytes, std::string>>{{v1_file(1, false), ".Z80 version 1"},
                                                        {v1_file(1, true), ".Z80 version 1"},
                                                        {v2, ".Z80 version 2"},
                                                        {v3, ".Z80 version 3"}}) {
        SCOPED_TRACE(format);
        const snapshot_read r = read(file);
        EXPECT_EQ(r.format, format);
        expect_registers(r.state, g, false);
        EXPECT_EQ(r.state.pc, g.pc);
        EXPECT_FALSE(r.state.pc_on_stack);
        EXPECT_FALSE(r.state.is_128k);
        EXPECT_EQ(r.state.other_model, "");
        EXPECT_TRUE(r.warnings.empty());
        expect_48k_memory(r.state, 1);
    }
}

TEST(SnapshotReader, Z80Byte12Of255IsReadAsOneAndTheMemoryAsRaw) {
    fx::bytes f = v1_file(2, false);
    f[12] = 0xFF;
    const snapshot_read r = read(f);
    EXPECT_EQ(r.state.r, 0x80 | (registers{}.r & 0x7F));
    EXPECT_EQ(r.state.border, 0);
    expect_48k_memory(r.state, 2);
}

TEST(SnapshotReader, Z80Version1ToleratesAMissingEndMarkerOrBytesAfterIt) {
    struct tolerated {
        const char* what;
        fx::bytes file;
        std::string warning;
    };
    const fx::bytes with_marker = v1_file(3, true);
    const fx::bytes no_marker = v1_file(3, true, false);
    const fx::bytes part_marker(with_marker.begin(), with_marker.end() - 2);
    const std::vector<tolerated> cases{
        {"no end marker", no_marker, "The compressed memory of game.z80 has no end marker."},
        {"half an end marker", part_marker, "The compressed memory of game.z80 has no end marker."},
        {"bytes after the marker", fx::join(with_marker, {1, 2, 3}),
         "game.z80 has 3 bytes after its end marker, which are ignored."},
        {"bytes after raw memory", fx::join(v1_file(3, false), {9, 9}),
         "game.z80 has 2 bytes after its memory, which are ignored."},
    };
    for (const tolerated& c : cases) {
        SCOPED_TRACE(c.what);
        const snapshot_read r = read(c.file);
        EXPECT_EQ(r.warnings, std::vector<std::string>{c.warning});
        expect_48k_memory(r.state, 3);
    }
}

// What the hardware mode byte means differs between versions 2 and 3.
TEST(SnapshotReader, Z80HardwareModesMeanTheirVersionsMachines) {
    struct mode_case {
        std::uint16_t extra;
        std::uint8_t mode;
        bool modified; // bit 7 of byte 37
        bool is_128k;
        std::string other_model;
    };
    const std::vector<mode_case> cases{
        {23, 0, false, false, ""},
        {23, 1, false, false, ""},
        {23, 3, false, true, ""},
        {23, 4, false, true, ""},
        {23, 3, true, true, "Spectrum +2"},
        {54, 0, false, false, ""},
        {54, 3, false, false, ""},
        {54, 4, false, true, ""},
        {54, 5, false, true, ""},
        {54, 6, false, true, ""},
        {54, 4, true, true, "Spectrum +2"},
        {54, 7, false, true, "Spectrum +3"},
        {55, 7, true, true, "Spectrum +2A"},
        {54, 9, false, true, "Pentagon 128K"},
        {54, 12, false, true, "Spectrum +2"},
        {55, 13, false, true, "Spectrum +2A"},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE("extra " + std::to_string(c.extra) + ", mode " + std::to_string(c.mode));
        fx::bytes h = z80_header(c.extra, c.mode);
        h[35] = 0x17;
        if (c.modified) h[37] = 0x80;
        const snapshot_read r = read(fx::join(h, c.is_128k ? blocks_128k(4) : blocks_48k(4)));
        EXPECT_EQ(r.format, c.extra == 23 ? ".Z80 version 2" : ".Z80 version 3");
        EXPECT_EQ(r.state.is_128k, c.is_128k);
        EXPECT_EQ(r.state.port_7ffd, c.is_128k ? 0x17 : 0);
        EXPECT_EQ(r.state.other_model, c.other_model);
        if (c.is_128k)
            expect_128k_memory(r.state, 4);
        else
            expect_48k_memory(r.state, 4);
    }
}

TEST(SnapshotReader, Z80SoundChipAndPagingOf128K) {
    fx::bytes f = v3_128k(5);
    f[38] = 11;
    for (std::size_t k = 0; k < 16; ++k)
        f[39 + k] = static_cast<std::uint8_t>(0xA0 + k);
    const snapshot_read r = read(f);
    EXPECT_EQ(r.state.port_7ffd, 0x13);
    EXPECT_EQ(r.state.sound_select, 11);
    for (std::size_t k = 0; k < 16; ++k)
        EXPECT_EQ(r.state.sound[k], 0xA0 + k) << "register " << k;
    EXPECT_FALSE(r.state.port_1ffd.has_value());
    EXPECT_FALSE(r.state.interface_rom_paged);
}

// A 55-byte extra header records port 0x1FFD; only the machines that have the port keep it.
TEST(SnapshotReader, Z80Port1FFDFromA55ByteHeader) {
    struct port_case {
        std::uint8_t mode;
        std::uint16_t extra;
        std::optional<std::uint8_t> kept;
    };
    const std::vector<port_case> cases{
        {7, 55, 0x04}, {13, 55, 0x04}, {7, 54, std::nullopt}, {4, 55, std::nullopt}};
    for (const port_case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", extra " + std::to_string(c.extra));
        fx::bytes f = v3_128k(6, c.mode, c.extra);
        if (c.extra == 55) f[86] = 0x04;
        EXPECT_EQ(read(f).state.port_1ffd, c.kept);
    }
}

TEST(SnapshotReader, Z80InterfaceRomPagedAsTheHeaderRecordsIt) {
    struct rom_case {
        std::uint16_t extra;
        std::uint8_t mode;
        std::size_t byte; // set to 0xFF
        bool paged;
    };
    const std::vector<rom_case> cases{
        {23, 1, 36, true}, {23, 0, 36, false}, {54, 5, 36, true}, {54, 4, 36, false},
        {54, 3, 59, true}, {54, 0, 59, false}, {54, 0, 60, true}, {54, 4, 60, true},
    };
    for (const rom_case& c : cases) {
        SCOPED_TRACE("extra " + std::to_string(c.extra) + ", mode " + std::to_string(c.mode) +
                     ", byte " + std::to_string(c.byte));
        fx::bytes h = z80_header(c.extra, c.mode);
        h[c.byte] = 0xFF;
        const bool big = c.mode >= (c.extra == 23 ? 3 : 4);
        const snapshot_read r = read(fx::join(h, big ? blocks_128k(7) : blocks_48k(7)));
        EXPECT_EQ(r.state.interface_rom_paged, c.paged);
    }
}

// A 16K Spectrum stores page 8 alone; the RAM it does not have reads as 0xFF.
TEST(SnapshotReader, Z80Spectrum16K) {
    fx::bytes h = z80_header(54, 0);
    h[37] = 0x80;
    const fx::bytes screen = bank_bytes(5, 8);
    const snapshot_read r = read(fx::join(h, z80_block(8, screen)));
    EXPECT_EQ(r.state.other_model, "Spectrum 16K");
    expect_bank(r.state, 5, screen);
    expect_bank(r.state, 2, fx::bytes(0x4000, 0xFF));
    expect_bank(r.state, 0, fx::bytes(0x4000, 0xFF));
}

TEST(SnapshotReader, SnaOfEachSize) {
    const registers g;
    {
        SCOPED_TRACE("48K");
        const snapshot_read r = read(fx::join(sna_header(g), memory_48k(9)), sna_name);
        EXPECT_EQ(r.format, ".SNA 48K");
        expect_registers(r.state, g, true);
        EXPECT_TRUE(r.state.pc_on_stack);
        EXPECT_FALSE(r.state.is_128k);
        expect_48k_memory(r.state, 9);
    }
    for (std::uint8_t port : std::array<std::uint8_t, 6>{0x10, 0x13, 0x02, 0x05, 0x17, 0x0E}) {
        SCOPED_TRACE("128K, port 0x7FFD = " + std::to_string(port));
        const fx::bytes f = sna_128k(10, port);
        const int top = port & 7;
        EXPECT_EQ(f.size(), top == 2 || top == 5 ? 147487u : 131103u);
        const snapshot_read r = read(f, sna_name);
        EXPECT_EQ(r.format, ".SNA 128K");
        expect_registers(r.state, g, true);
        EXPECT_EQ(r.state.pc, 0x6182);
        EXPECT_FALSE(r.state.pc_on_stack);
        EXPECT_TRUE(r.state.is_128k);
        EXPECT_EQ(r.state.port_7ffd, port);
        EXPECT_FALSE(r.state.interface_rom_paged);
        expect_128k_memory(r.state, 10);
    }
}

TEST(SnapshotReader, SnaTrDosRomPaged) {
    EXPECT_TRUE(read(sna_128k(11, 0x10, 1), sna_name).state.interface_rom_paged);
}

// The same bank paged twice: the copy at 0xC000 is the one kept.
TEST(SnapshotReader, SnaBankStoredTwiceKeepsTheCopyAt0xC000) {
    fx::bytes f = sna_128k(12, 0x05);
    std::fill_n(f.begin() + 27, 0x4000, std::uint8_t{0x55});
    expect_bank(read(f, sna_name).state, 5, bank_bytes(5, 12));
}

// Damaged files and machines an M3 snapshot cannot hold: each ends in its one line.
struct refused {
    const char* what;
    std::function<fx::bytes()> file;
    std::string line;
    std::string name = z80_name;
};

std::string bad(const std::string& reason, const std::string& name = z80_name) {
    return "Bad snapshot file " + name + ": " + reason + "\n";
}

std::string unstorable(const std::string& reason) {
    return "Cannot store " + z80_name + " as an M3 snapshot: " + reason + "\n";
}

fx::bytes without(fx::bytes f, std::size_t n) {
    f.resize(f.size() - n);
    return f;
}

fx::bytes with_mode(std::uint8_t mode, std::uint8_t byte37 = 0) {
    fx::bytes h = z80_header(54, mode);
    h[37] = byte37;
    return fx::join(h, blocks_48k(20));
}

// A 48K version 3 file whose page 4 block is `block`.
fx::bytes with_page4(const fx::bytes& block) {
    const fx::bytes h = z80_header(54, 0);
    return fx::join(fx::join(fx::join(h, z80_block(8, bank_bytes(5, 21))), block),
                    z80_block(5, bank_bytes(0, 21)));
}

fx::bytes compressed_block(std::uint8_t page, const fx::bytes& stream) {
    fx::bytes b(3);
    put_word(b, 0, static_cast<std::uint16_t>(stream.size()));
    b[2] = page;
    return fx::join(b, stream);
}

const std::vector<refused>& refused_cases() {
    static const std::vector<refused> cases{
        {"empty file", [] { return fx::bytes{}; },
         bad("the file is 0 bytes, too short for a snapshot")},
        {"29 bytes", [] { return fx::bytes(29, 1); },
         bad("the file is 29 bytes, too short for a snapshot")},
        {"no extra header length", [] { return z80_base({}, false, false); },
         bad("the file ends inside the header")},
        {"extra header cut short", [] { return without(z80_header(54, 0), 1); },
         bad("the file ends inside the 54-byte extra header")},
        {"unknown extra header length", [] { return fx::join(z80_header(30, 0), blocks_48k(22)); },
         bad("unknown extra header length 30")},
        {"block header cut short",
         [] {
             return fx::join(v3_48k(22), {0x10, 0x00});
         },
         bad("the file ends inside a block header at offset " + std::to_string(v3_48k(22).size()))},
        {"block cut short", [] { return without(v3_48k(22), 1); },
         bad("the block of page 5 is cut short: " +
             std::to_string(z80_block(5, bank_bytes(0, 22)).size() - 4) + " of " +
             std::to_string(z80_block(5, bank_bytes(0, 22)).size() - 3) + " bytes")},
        {"raw block cut short", [] { return with_page4(z80_block(4, fx::bytes(100), true)); },
         bad("the block of page 4 is cut short: " +
             std::to_string(100 + z80_block(5, bank_bytes(0, 21)).size()) + " of 16384 bytes")},
        {"block expands to more than 16K",
         [] { return with_page4(z80_block(4, fx::bytes(0x4001, 0x22))); },
         bad("the block of page 4 expands to more than 16,384 bytes")},
        {"block expands to less than 16K",
         [] { return with_page4(z80_block(4, fx::bytes(0x3FFF, 0x22))); },
         bad("the block of page 4 expands to 16383 bytes, not 16,384")},
        {"block ends inside a run",
         [] {
             return with_page4(compressed_block(4, {0x01, 0xED, 0xED, 0x05}));
         },
         bad("the block of page 4 ends inside a run")},
        {"page missing",
         [] { return fx::join(z80_header(54, 0), z80_block(8, bank_bytes(5, 23))); },
         bad("page 4 is missing")},
        {"128K page missing",
         [] { return without(v3_128k(24), z80_block(10, bank_bytes(7, 24), false).size()); },
         bad("page 10 is missing")},
        {"page twice", [] { return fx::join(v3_48k(25), z80_block(4, bank_bytes(2, 25))); },
         bad("page 4 is given twice")},
        {"ROM page in a 48K file",
         [] { return fx::join(v3_48k(26), z80_block(0, bank_bytes(1, 26))); },
         bad("page 0 is not memory of a Spectrum 48K")},
        {"page 3 in a 48K file",
         [] { return fx::join(v3_48k(26), z80_block(3, bank_bytes(1, 26))); },
         bad("page 3 is not memory of a Spectrum 48K")},
        {"page 11 in a 128K file",
         [] { return fx::join(v3_128k(27), z80_block(11, bank_bytes(1, 27))); },
         bad("page 11 is not memory of a Spectrum 128K")},
        {"unknown hardware mode in version 2",
         [] { return fx::join(z80_header(23, 5), blocks_128k(28)); },
         bad("unknown hardware mode 5 in a version 2 header")},
        {"unknown hardware mode in version 3", [] { return with_mode(16); },
         bad("unknown hardware mode 16 in a version 3 header")},
        {"interrupt mode 3",
         [] {
             fx::bytes f = v3_48k(29);
             f[29] = 3;
             return f;
         },
         bad("interrupt mode 3 does not exist")},
        {"version 1 raw memory cut short", [] { return without(v1_file(30, false), 1); },
         bad("the file ends after 49151 of 49,152 bytes of memory")},
        {"version 1 compressed memory cut short",
         [] {
             return fx::join(z80_base({}, true, true), {1, 2, 3});
         },
         bad("the file ends after 3 of 49,152 bytes of memory")},
        {"version 1 end marker too early",
         [] {
             fx::bytes f = z80_base({}, true, true);
             f.insert(f.end(), {1, 2});
             f.insert(f.end(), end_marker.begin(), end_marker.end());
             return f;
         },
         bad("the end marker comes after 2 of 49,152 bytes of memory")},
        {"version 1 run past the memory",
         [] {
             fx::bytes f = z80_base({}, true, true);
             f = fx::join(f, z80_compress(fx::bytes(49150, 0x11)));
             f.insert(f.end(), {0xED, 0xED, 3, 0x22});
             return f;
         },
         bad("the compressed memory expands to more than 49,152 bytes")},
        {"version 1 bytes after the memory that are no end marker",
         [] {
             return fx::join(v1_file(31, true, false), {1, 2, 3, 4});
         },
         bad("the compressed memory expands to more than 49,152 bytes")},
        {"version 1 cut inside a run",
         [] {
             fx::bytes f = z80_base({}, true, true);
             f.insert(f.end(), {0x01, 0xED, 0xED, 0x04});
             return f;
         },
         bad("the file ends inside a run after 1 of 49,152 bytes of memory")},
        {"SamRam", [] { return with_mode(2); },
         unstorable("the machine is a SamRam, whose memory and paging it cannot hold")},
        {"Scorpion 256K", [] { return with_mode(10); },
         unstorable("the machine is a Scorpion 256K, whose memory and paging it cannot hold")},
        {"Timex TC2048", [] { return with_mode(14); },
         unstorable("the machine is a Timex TC2048, whose memory and paging it cannot hold")},
        {"Timex TC2068", [] { return with_mode(15); },
         unstorable("the machine is a Timex TC2068, whose memory and paging it cannot hold")},
        {"Timex TS2068", [] { return with_mode(128); },
         unstorable("the machine is a Timex TS2068, whose memory and paging it cannot hold")},
        {"+3 in all-RAM paging",
         [] {
             fx::bytes f = v3_128k(32, 7, 55);
             f[86] = 0x07;
             return f;
         },
         unstorable("the Spectrum +3 is in all-RAM paging (port 0x1FFD = 0x07)")},
        {"+2A in all-RAM paging",
         [] {
             fx::bytes f = v3_128k(32, 13, 55);
             f[86] = 0x01;
             return f;
         },
         unstorable("the Spectrum +2A is in all-RAM paging (port 0x1FFD = 0x01)")},
        {".SNA 128K with a paged bank stored once too few",
         [] { return without(sna_128k(33, 0x02), 0x4000); },
         bad("bank 2 is paged at 0xC000, so the file should be 147,487 bytes, not 131103",
             sna_name),
         sna_name},
        {".SNA 128K with a bank too many",
         [] { return fx::join(sna_128k(33, 0x03), bank_bytes(2, 33)); },
         bad("bank 3 is paged at 0xC000, so the file should be 131,103 bytes, not 147487",
             sna_name),
         sna_name},
        {".SNA with interrupt mode 3",
         [] {
             fx::bytes f = fx::join(sna_header({}), memory_48k(34));
             f[25] = 3;
             return f;
         },
         bad("interrupt mode 3 does not exist", sna_name), sna_name},
    };
    return cases;
}

TEST(SnapshotReader, DamagedAndUnstorableFilesEndInOneLine) {
    for (const refused& c : refused_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure(c.file(), c.name), c.line);
    }
}

} // namespace

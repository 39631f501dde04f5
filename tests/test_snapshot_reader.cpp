// Emulator snapshots read into a machine state: .Z80 files of versions 1, 2 and 3 and .SNA
// files of 48K and 128K machines written by the tests' own writer, the state they give, and
// the one line that each damaged or unstorable file ends in.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "errors/errors.hpp"
#include "fixtures.hpp"
#include "m3_machines.hpp"
#include "convert/identify.hpp"

namespace {

using fx::bytes;
using m3snap::machine;
using m3snap::snapshot_read;

// These names go to read_snapshot along with the bytes and come back in its messages and warnings.
// No file is written to disk.
const std::string z80_name = "game.z80";
const std::string sna_name = "game.sna";

snapshot_read read(const bytes& file, const std::string& name = z80_name) {
    return m3snap::read_snapshot(file, name);
}

// The line a reading ends in, or "" when it succeeds.
std::string failure(const bytes& file, const std::string& name = z80_name) {
    // The snapshot itself is dropped. A test that needs both the outcome and the state reads the
    // file a second time.
    return fx::fatal_line([&] { read(file, name); });
}

void expect_registers(const machine& got, const machine& want) {
    sf::expect_same_registers(got, want);
    EXPECT_EQ(got.border, want.border);
}

void expect_bank(const machine& m, int bank, const bytes& want) {
    const auto& got = m.ram[static_cast<std::size_t>(bank)];
    // Given both end iterators, std::equal also fails on a length difference instead of reading
    // past the shorter range.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end())) << "bank " << bank;
}

void expect_memory(const machine& got, const machine& want) {
    // Eight banks are compared for 48K machines too, so banks that such a file does not store must
    // still come out as the expected state has them.
    for (int bank = 0; bank < 8; ++bank)
        expect_bank(got, bank, sf::bank_bytes(want, bank));
}

TEST(SnapshotReader, Z80RegistersAndMemoryInEveryVersion) {
    const machine m = sf::random_machine(1, false);
    // The length of the extra header tells the versions apart: 23 bytes is version 2, 54 or 55 is
    // version 3. Version 1 has none and comes twice, with raw and with compressed memory.
    const std::vector<std::pair<bytes, std::string>> files{
        {sf::z80_v1(m, false), ".Z80 version 1"},
        {sf::z80_v1(m, true), ".Z80 version 1"},
        {sf::z80_v23(m, 23, 0), ".Z80 version 2"},
        {sf::z80_v23(m, 54, 0), ".Z80 version 3"},
        {sf::z80_v23(m, 55, 0), ".Z80 version 3"}};
    for (const auto& [file, format] : files) {
        SCOPED_TRACE(format + ", " + std::to_string(file.size()) + " bytes");
        const snapshot_read r = read(file);
        EXPECT_EQ(r.format, format);
        expect_registers(r.state, m);
        expect_memory(r.state, m);
        EXPECT_FALSE(r.state.pc_on_stack);
        EXPECT_FALSE(r.state.is_128k);
        EXPECT_EQ(r.state.other_model, "");
        EXPECT_TRUE(r.warnings.empty());
    }
}

TEST(SnapshotReader, Z80Byte12Of255IsReadAsOneAndTheMemoryAsRaw) {
    const machine m = sf::random_machine(2, false);
    bytes f = sf::z80_v1(m, false);
    // Taken literally, 0xFF would mean border 7 and compressed memory. Read as 1, just bit 0 is
    // set, which is bit 7 of R: hence 0x80 in R, border 0 and memory read as raw.
    f[12] = 0xFF;
    const snapshot_read r = read(f);
    EXPECT_EQ(r.state.r, 0x80 | (m.r & 0x7F));
    EXPECT_EQ(r.state.border, 0);
    expect_memory(r.state, m);
}

TEST(SnapshotReader, Z80Version1CompressedToleratesAMissingEndMarkerOrBytesAfterIt) {
    struct tolerated {
        const char* what;
        bytes file;
        std::string warning;
    };
    const machine m = sf::random_machine(3, false);
    const bytes with_marker = sf::z80_v1(m, true);
    // The end marker is the four bytes 00 ED ED 00. Cutting four removes it and cutting two leaves
    // 00 ED, which must not be taken for more memory. As the 48K are complete by then, these files
    // give a warning and not an error.
    const bytes no_marker(with_marker.begin(), with_marker.end() - 4);
    const bytes half_marker(with_marker.begin(), with_marker.end() - 2);
    const std::vector<tolerated> cases{
        {"no end marker", no_marker, "The compressed memory of game.z80 has no end marker."},
        {"half an end marker", half_marker, "The compressed memory of game.z80 has no end marker."},
        {"bytes after the marker", fx::join(with_marker, {1, 2, 3}),
         "game.z80 has 3 bytes after its end marker, which are ignored."},
    };
    for (const tolerated& c : cases) {
        SCOPED_TRACE(c.what);
        const snapshot_read r = read(c.file);
        EXPECT_EQ(r.warnings, std::vector<std::string>{c.warning});
        expect_memory(r.state, m);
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
    // Mode 3 is a 128K machine in version 2 but a 48K one in version 3. Bit 7 of byte 37 then
    // turns a 128K into a +2 and a +3 into a +2A. is_128k and other_model are independent: mode 11
    // has a model name and 48K of memory.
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
        {55, 8, false, true, "Spectrum +3"},
        {55, 7, true, true, "Spectrum +2A"},
        {54, 9, false, true, "Pentagon 128K"},
        {54, 11, false, false, "Didaktik Kompakt"},
        {54, 12, false, true, "Spectrum +2"},
        {55, 13, false, true, "Spectrum +2A"},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE("extra " + std::to_string(c.extra) + ", mode " + std::to_string(c.mode));
        // The machine is built with the memory size the mode stands for, so that the pages written
        // are the ones the reader expects for it.
        const machine m = sf::random_machine(4, c.is_128k);
        bytes f = sf::z80_v23(m, c.extra, c.mode);
        if (c.modified) f[37] = 0x80;
        const snapshot_read r = read(f);
        EXPECT_EQ(r.format, c.extra == 23 ? ".Z80 version 2" : ".Z80 version 3");
        EXPECT_EQ(r.state.is_128k, c.is_128k);
        EXPECT_EQ(r.state.port_7ffd, m.port_7ffd);
        EXPECT_EQ(r.state.other_model, c.other_model);
        expect_memory(r.state, m);
    }
}

TEST(SnapshotReader, Z80SoundChipAndPagingOf128K) {
    const machine m = sf::random_machine(5, true);
    const snapshot_read r = read(sf::z80_v23(m, 54, 4));
    expect_registers(r.state, m);
    EXPECT_EQ(r.state.port_7ffd, m.port_7ffd);
    EXPECT_EQ(r.state.sound_select, m.sound_select);
    EXPECT_EQ(r.state.sound, m.sound);
    // A 54-byte extra header has no room for port 0x1FFD, so the value must be absent rather than
    // zero.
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
    // The last two rows lose the value for different reasons: mode 7 with 54 bytes has nowhere to
    // store it, and mode 4 with 55 bytes stores it for a machine without that port.
    const std::vector<port_case> cases{
        {7, 55, 0x04}, {13, 55, 0x04}, {7, 54, std::nullopt}, {4, 55, std::nullopt}};
    machine m = sf::random_machine(6, true);
    // Bit 0 of 0x04 is clear. With that bit set, as in the 0x07 and 0x01 of the refused cases, a
    // +3 or +2A is in all-RAM paging and the file is rejected.
    m.port_1ffd = 0x04;
    for (const port_case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", extra " + std::to_string(c.extra));
        EXPECT_EQ(read(sf::z80_v23(m, c.extra, c.mode)).state.port_1ffd, c.kept);
    }
}

TEST(SnapshotReader, Z80InterfaceRomPagedAsTheHeaderRecordsIt) {
    struct rom_case {
        std::uint16_t extra;
        std::uint8_t mode;
        std::size_t byte; // set to 0xFF
        bool paged;
    };
    // Bytes 36 and 59 count just for modes that have the interface in question: 36 for mode 1 of
    // version 2 and mode 5 of version 3, 59 for mode 3 of version 3. The same byte under mode 0 or
    // 4 is ignored, while byte 60 counts under both.
    const std::vector<rom_case> cases{
        {23, 1, 36, true}, {23, 0, 36, false}, {54, 5, 36, true}, {54, 4, 36, false},
        {54, 3, 59, true}, {54, 0, 59, false}, {54, 0, 60, true}, {54, 4, 60, true},
    };
    for (const rom_case& c : cases) {
        SCOPED_TRACE("extra " + std::to_string(c.extra) + ", mode " + std::to_string(c.mode) +
                     ", byte " + std::to_string(c.byte));
        // 128K modes begin at 3 in version 2 and at 4 in version 3. This holds for the modes in
        // the table but not in general: mode 11 of version 3 is a 48K machine.
        const bool is_128k = c.mode >= (c.extra == 23 ? 3 : 4);
        bytes f = sf::z80_v23(sf::random_machine(7, is_128k), c.extra, c.mode);
        f[c.byte] = 0xFF;
        EXPECT_EQ(read(f).state.interface_rom_paged, c.paged);
    }
}

// A 16K Spectrum stores page 8 alone; the RAM it does not have reads as 0xFF.
TEST(SnapshotReader, Z80Spectrum16K) {
    const machine m = sf::random_machine(8, false);
    bytes h = sf::z80_header(m, 54, 0);
    // Bit 7 of byte 37 turns mode 0 into a 16K Spectrum. Without it the file would be a 48K one
    // and be refused, since pages 4 and 5 are missing.
    h[37] = 0x80;
    const snapshot_read r = read(fx::join(h, sf::z80_block(8, sf::bank_bytes(m, 5))));
    EXPECT_EQ(r.state.other_model, "Spectrum 16K");
    expect_bank(r.state, 5, sf::bank_bytes(m, 5));
    expect_bank(r.state, 2, bytes(0x4000, 0xFF));
    expect_bank(r.state, 0, bytes(0x4000, 0xFF));
}

// A .SNA keeps IFF2 alone, and IFF1 follows it.
machine as_sna_keeps(machine m) {
    m.iff1 = m.iff2;
    return m;
}

TEST(SnapshotReader, Sna48K) {
    machine m = as_sna_keeps(sf::random_machine(9, false));
    // A 48K .SNA has no field for the PC. The reader leaves it at 0 and sets pc_on_stack, so the
    // word at SP still has to be fetched by whoever uses the state.
    m.pc = 0;
    const snapshot_read r = read(sf::sna(m), sna_name);
    EXPECT_EQ(r.format, ".SNA 48K");
    expect_registers(r.state, m);
    expect_memory(r.state, m);
    EXPECT_TRUE(r.state.pc_on_stack);
    EXPECT_FALSE(r.state.is_128k);
}

TEST(SnapshotReader, Sna128KWithEveryBankAt0xC000) {
    // The low three bits of these values run through banks 0 to 7: 0x13 is bank 3, 0x3E is bank 6
    // and 0x17 is bank 7. The higher bits differ as well and must survive in port_7ffd.
    for (std::uint8_t port :
         std::array<std::uint8_t, 8>{0x10, 0x01, 0x02, 0x13, 0x04, 0x05, 0x3E, 0x17}) {
        SCOPED_TRACE("port 0x7FFD = " + std::to_string(port));
        machine m = as_sna_keeps(sf::random_machine(10 + port, true));
        m.port_7ffd = port;
        const bytes f = sf::sna(m);
        const int top = port & 7;
        // Banks 5, 2 and the paged one come first, then the banks not yet stored. If the paged
        // bank is 2 or 5 it is stored twice and six remain: 27 + 49152 + 4 + 6 * 16384 = 147487.
        // Otherwise five remain, giving 131103.
        ASSERT_EQ(f.size(), top == 2 || top == 5 ? 147487u : 131103u);
        const snapshot_read r = read(f, sna_name);
        EXPECT_EQ(r.format, ".SNA 128K");
        expect_registers(r.state, m);
        expect_memory(r.state, m);
        EXPECT_FALSE(r.state.pc_on_stack);
        EXPECT_TRUE(r.state.is_128k);
        EXPECT_EQ(r.state.port_7ffd, port);
        EXPECT_FALSE(r.state.interface_rom_paged);
    }
}

TEST(SnapshotReader, SnaTrDosRomPaged) {
    // The 128K test above omits the writer's second argument and expects no paged ROM; the 1 given
    // here is what makes the difference.
    EXPECT_TRUE(read(sf::sna(sf::random_machine(11, true), 1), sna_name).state.interface_rom_paged);
}

// The same bank paged twice: the copy at 0xC000 is the one kept.
TEST(SnapshotReader, SnaBankStoredTwiceKeepsTheCopyAt0xC000) {
    machine m = sf::random_machine(12, true);
    m.port_7ffd = 0x05;
    bytes f = sf::sna(m);
    // Offset 27 holds the copy of bank 5 seen at 0x4000. Filling it with 0x55 makes the two copies
    // differ, so a reader that kept the first one would fail.
    std::fill_n(f.begin() + 27, 0x4000, std::uint8_t{0x55});
    expect_bank(read(f, sna_name).state, 5, sf::bank_bytes(m, 5));
}

// Damaged files and machines an M3 snapshot cannot hold: each ends in its one line.
struct refused {
    // The file is a function, so its bytes are built when the case runs. `name` comes last with a
    // default; a .SNA row has to give sna_name twice, to bad() for the text and here for the
    // reading.
    const char* what;
    std::function<bytes()> file;
    std::string line;
    std::string name = z80_name;
};

std::string bad(const std::string& reason, const std::string& name = z80_name) {
    return "Bad snapshot file " + name + ": " + reason + "\n";
}

std::string unstorable(const std::string& reason) {
    return "Cannot store " + z80_name + " as an M3 snapshot: " + reason + "\n";
}

std::string unstorable_machine(const std::string& model) {
    return unstorable("the machine is a " + model + ", whose memory and paging it cannot hold");
}

// n must not exceed the size of f, or the unsigned subtraction wraps and resize throws.
bytes without(bytes f, std::size_t n) {
    f.resize(f.size() - n);
    return f;
}

// Built on first use and shared by the cases, so it must not change. Helpers that need another
// port value alter a copy.
const machine& m48() {
    static const machine m = sf::random_machine(20, false);
    return m;
}

const machine& m128() {
    static const machine m = sf::random_machine(21, true);
    return m;
}

bytes v3_48k() {
    return sf::z80_v23(m48(), 54, 0);
}

bytes v3_128k() {
    return sf::z80_v23(m128(), 54, 4);
}

// The pages stay those of a 48K machine whatever the mode. The expected lines name the mode or the
// model, so the reader has to judge the mode before it looks for missing pages.
bytes with_mode(std::uint8_t mode) {
    return sf::z80_v23(m48(), 54, mode);
}

// Uses a 55-byte extra header because the 54-byte one has no place for the port.
bytes with_port_1ffd(std::uint8_t mode, std::uint8_t port) {
    machine m = m128();
    m.port_1ffd = port;
    return sf::z80_v23(m, 55, mode);
}

// Used among others to make bytes 6-7 of a version 3 file nonzero. That marks a version 1 file, so
// whatever follows the first 30 bytes is then read as its 49152 bytes of memory.
bytes with_byte(bytes f, std::size_t at, std::uint8_t v) {
    f[at] = v;
    return f;
}

// In a 48K file page 8 is bank 5, page 4 is bank 2 and page 5 is bank 0. This block is the last
// one of v3_48k, so a byte cut from that file is missing here; three of its bytes are the block
// header.
bytes page5_block() {
    return sf::z80_block(5, sf::bank_bytes(m48(), 0));
}

machine with_paging(std::uint8_t port) {
    machine m = m128();
    m.port_7ffd = port;
    return m;
}

// The 48K blocks of a version 3 file with `block` in place of page 4's.
bytes with_page4(const bytes& block) {
    const bytes head =
        fx::join(sf::z80_header(m48(), 54, 0), sf::z80_block(8, sf::bank_bytes(m48(), 5)));
    // Page 5 follows the block under test. A raw block of 100 bytes therefore does not meet the
    // end of the file at once: the reader finds 100 bytes plus the whole page 5 block where it
    // wants 16384.
    return fx::join(fx::join(head, block), page5_block());
}

// Takes the stream as it is, without the compressor, so that broken runs can be written. The
// length word states the true size, which must fit in 16 bits.
bytes stored_block(std::uint8_t page, const bytes& stream) {
    bytes b(3);
    sf::put_word(b, 0, static_cast<std::uint16_t>(stream.size()));
    b[2] = page;
    return fx::join(b, stream);
}

bytes v1_compressed(const bytes& stream) {
    return fx::join(sf::z80_base(m48(), true, true), stream);
}

// Sizes in the expected lines come from the same builders as the files, so they stay right if the
// compressed length changes. The table itself is built once, on the first call.
const std::vector<refused>& refused_cases() {
    static const std::vector<refused> cases{
        {"empty file", [] { return bytes{}; },
         bad("the file is 0 bytes, too short for a snapshot")},
        {"29 bytes", [] { return bytes(29, 1); },
         bad("the file is 29 bytes, too short for a snapshot")},
        {"no extra header length", [] { return sf::z80_base(m48(), false, false); },
         bad("the file ends inside the header")},
        {"extra header cut short", [] { return without(sf::z80_header(m48(), 54, 0), 1); },
         bad("the file ends inside the 54-byte extra header")},
        {"unknown extra header length", [] { return sf::z80_v23(m48(), 30, 0); },
         bad("unknown extra header length 30")},
        {"block header cut short",
         [] {
             // Two of the three bytes of a block header. The offset reported is where that header
             // starts, which is the size of the complete file before it.
             return fx::join(v3_48k(), {0x10, 0x00});
         },
         bad("the file ends inside a block header at offset " + std::to_string(v3_48k().size()))},
        {"block cut short", [] { return without(v3_48k(), 1); },
         bad("the block of page 5 is cut short: " + std::to_string(page5_block().size() - 4) +
             " of " + std::to_string(page5_block().size() - 3) + " bytes")},
        {"raw block cut short", [] { return with_page4(sf::z80_block(4, bytes(100), true)); },
         bad("the block of page 4 is cut short: " + std::to_string(100 + page5_block().size()) +
             " of 16384 bytes")},
        {"block expands to more than 16K",
         [] { return with_page4(sf::z80_block(4, bytes(0x4001, 0x22))); },
         bad("the block of page 4 expands to more than 16,384 bytes")},
        {"block expands to less than 16K",
         [] { return with_page4(sf::z80_block(4, bytes(0x3FFF, 0x22))); },
         bad("the block of page 4 expands to 16383 bytes, not 16,384")},
        {"block ends inside a run",
         [] {
             // A run is ED ED, a count and a value. After the plain byte 0x01 this one has its
             // count of 5 but no value, although the length word is correct.
             return with_page4(stored_block(4, {0x01, 0xED, 0xED, 0x05}));
         },
         bad("the block of page 4 ends inside a run")},
        {"48K page missing",
         [] {
             // Pages 4 and 5 are both absent; the lower number is the one reported.
             return fx::join(sf::z80_header(m48(), 54, 0),
                             sf::z80_block(8, sf::bank_bytes(m48(), 5)));
         },
         bad("page 4 is missing")},
        {"128K page missing",
         [] { return without(v3_128k(), sf::z80_block(10, sf::bank_bytes(m128(), 7)).size()); },
         bad("page 10 is missing")},
        {"page twice",
         [] { return fx::join(v3_48k(), sf::z80_block(4, sf::bank_bytes(m48(), 2))); },
         bad("page 4 is given twice")},
        {"ROM page in a 48K file",
         [] { return fx::join(v3_48k(), sf::z80_block(0, bytes(0x4000))); },
         bad("page 0 is not memory of a Spectrum 48K")},
        {"page 3 in a 48K file", [] { return fx::join(v3_48k(), sf::z80_block(3, bytes(0x4000))); },
         bad("page 3 is not memory of a Spectrum 48K")},
        {"page 11 in a 128K file",
         [] { return fx::join(v3_128k(), sf::z80_block(11, bytes(0x4000))); },
         bad("page 11 is not memory of a Spectrum 128K")},
        {"unknown hardware mode in version 2", [] { return sf::z80_v23(m128(), 23, 5); },
         bad("unknown hardware mode 5 in a version 2 header")},
        {"unknown hardware mode in version 3", [] { return with_mode(16); },
         bad("unknown hardware mode 16 in a version 3 header")},
        {"interrupt mode 3", [] { return with_byte(v3_48k(), 29, 3); },
         bad("interrupt mode 3 does not exist")},
        {"version 1 raw memory cut short", [] { return without(sf::z80_v1(m48(), false), 1); },
         bad("the file ends after 49151 of 49,152 bytes of memory")},
        {"version 1 raw memory followed by more bytes",
         [] {
             // Raw memory must end exactly with the file. Extra bytes are an error here, while
             // those after the end marker of compressed memory just give a warning.
             return fx::join(sf::z80_v1(m48(), false), {9, 9});
         },
         bad("2 bytes follow the 49,152 bytes of uncompressed memory")},
        {"version 3 file with a PC word at bytes 6-7", [] { return with_byte(v3_128k(), 7, 0x80); },
         bad(std::to_string(v3_128k().size() - 30 - 49152) +
             " bytes follow the 49,152 bytes of uncompressed memory")},
        {"version 1 compressed memory cut short",
         [] {
             return v1_compressed({1, 2, 3});
         },
         bad("the file ends after 3 of 49,152 bytes of memory")},
        {"version 1 end marker too early",
         [] {
             // The 0x00 would be a valid memory byte by itself. The reader has to look at four
             // bytes together to see that the marker has come after two bytes of memory.
             return v1_compressed({1, 2, 0x00, 0xED, 0xED, 0x00});
         },
         bad("the end marker comes after 2 of 49,152 bytes of memory")},
        {"version 1 run past the memory",
         [] {
             // 49150 bytes are filled and two are free, so a run of 3 goes one byte too far.
             return fx::join(v1_compressed(sf::z80_compress(bytes(49150, 0x11))),
                             {0xED, 0xED, 3, 0x22});
         },
         bad("the compressed memory expands to more than 49,152 bytes")},
        {"version 1 bytes after the memory that are no end marker",
         [] {
             // The marker's four bytes are replaced by four others. With the memory already full
             // they cannot be data, so the file is refused; had the marker stood before them they
             // would have been ignored.
             return fx::join(without(sf::z80_v1(m48(), true), 4), {1, 2, 3, 4});
         },
         bad("the compressed memory expands to more than 49,152 bytes")},
        {"version 1 cut inside a run",
         [] {
             return v1_compressed({0x01, 0xED, 0xED, 0x04});
         },
         bad("the file ends inside a run after 1 of 49,152 bytes of memory")},
        {"SamRam", [] { return with_mode(2); }, unstorable_machine("SamRam")},
        {"Scorpion 256K", [] { return with_mode(10); }, unstorable_machine("Scorpion 256K")},
        {"Timex TC2048", [] { return with_mode(14); }, unstorable_machine("Timex TC2048")},
        {"Timex TC2068", [] { return with_mode(15); }, unstorable_machine("Timex TC2068")},
        {"Timex TS2068", [] { return with_mode(128); }, unstorable_machine("Timex TS2068")},
        {"+3 in all-RAM paging", [] { return with_port_1ffd(7, 0x07); },
         unstorable("the Spectrum +3 is in all-RAM paging (port 0x1FFD = 0x07)")},
        {"+2A in all-RAM paging", [] { return with_port_1ffd(13, 0x01); },
         unstorable("the Spectrum +2A is in all-RAM paging (port 0x1FFD = 0x01)")},
        {".SNA 128K with a paged bank stored once too few",
         [] { return without(sf::sna(with_paging(0x02)), 0x4000); },
         bad("bank 2 is paged at 0xC000, so the file should be 147,487 bytes, not 131103",
             sna_name),
         sna_name},
        {".SNA 128K with a bank too many",
         [] { return fx::join(sf::sna(with_paging(0x03)), bytes(0x4000)); },
         bad("bank 3 is paged at 0xC000, so the file should be 131,103 bytes, not 147487",
             sna_name),
         sna_name},
        {".SNA with interrupt mode 3", [] { return with_byte(sf::sna(m48()), 25, 3); },
         bad("interrupt mode 3 does not exist", sna_name), sna_name},
    };
    return cases;
}

// What the compressed memory of a version 1 file expands to, one byte at a time as the
// format has it: the 48K and the stream bytes they took, or the reason the file is refused.
struct v1_expansion {
    std::string reason; // empty when the memory is whole
    bytes memory;
    std::size_t used = 0;
};

// `at` must not be past the end, since the subtraction would wrap. The size test comes first and
// keeps the comparison inside the stream.
bool end_marker_at(const bytes& in, std::size_t at) {
    return in.size() - at >= 4 && std::equal(sf::end_marker.begin(), sf::end_marker.end(),
                                             in.begin() + static_cast<std::ptrdiff_t>(at));
}

v1_expansion expand_v1_bytewise(const bytes& in) {
    const std::size_t full = 49152;
    const auto of_48k = [](std::size_t n) {
        return std::to_string(n) + " of 49,152 bytes of memory";
    };
    v1_expansion e;
    // A reference, so the position in the stream and the count handed back are the same variable.
    std::size_t& at = e.used;
    while (e.memory.size() < full) {
        const std::size_t n = e.memory.size();
        // This test must come before the others, which read at `at`. Running out of stream is an
        // error here because the loop is entered only while memory is still missing.
        if (at == in.size()) return {"the file ends after " + of_48k(n), {}, 0};
        if (end_marker_at(in, at)) return {"the end marker comes after " + of_48k(n), {}, 0};
        // A single 0xED, or one that is the last byte of the stream, is ordinary data and falls to
        // the else branch.
        if (in[at] == 0xED && at + 1 < in.size() && in[at + 1] == 0xED) {
            if (in.size() - at < 4) return {"the file ends inside a run after " + of_48k(n), {}, 0};
            // The count is compared with the room left, so a run that ends exactly at 49152 is
            // accepted. With 2 bytes free, a count of 2 passes and 3 is refused.
            if (in[at + 2] > full - n)
                return {"the compressed memory expands to more than 49,152 bytes", {}, 0};
            // The arguments are the count and the value. A count of 0 adds nothing but still uses
            // up its four stream bytes.
            e.memory.insert(e.memory.end(), in[at + 2], in[at + 3]);
            at += 4;
        } else {
            e.memory.push_back(in[at++]);
        }
    }
    return e;
}

// The same for a whole file's stream: behind the memory nothing, the end marker or a part
// of it, or the end marker and anything.
v1_expansion expand_v1_file_bytewise(const bytes& in) {
    v1_expansion e = expand_v1_bytewise(in);
    if (!e.reason.empty()) return e;
    const std::size_t rest = in.size() - e.used;
    // With fewer than four bytes left they must match the start of the marker, so 00 ED passes and
    // 00 00 does not. The size test keeps the comparison from running past the marker's end.
    const bool marker_part =
        rest < 4 && std::equal(in.begin() + static_cast<std::ptrdiff_t>(e.used), in.end(),
                               sf::end_marker.begin());
    if (rest != 0 && !marker_part && !end_marker_at(in, e.used))
        return {"the compressed memory expands to more than 49,152 bytes", {}, 0};
    return e;
}

// A stream dense in what the expander must tell apart: 0x00 and 0xED bytes, runs, end
// markers, runs cut short. When `near_end`, runs first fill all but the last 64 bytes of
// the memory at most, so that its end falls among them.
bytes hostile_v1_stream(std::mt19937& rng, bool near_end) {
    bytes s;
    if (near_end) {
        // 192 runs of 255 bytes fill 48960 and leave 192 free. The run after them takes 129 to
        // 192, so 0 to 63 bytes are still missing when the mixed part starts. Each run has its own
        // value, which makes a misplaced one visible.
        for (int k = 0; k < 192; ++k)
            s.insert(s.end(), {0xED, 0xED, 0xFF, static_cast<std::uint8_t>(k)});
        s.insert(s.end(), {0xED, 0xED, static_cast<std::uint8_t>(192 - rng() % 64), 0x11});
    }
    const int tokens = std::uniform_int_distribution<int>(0, 100)(rng);
    for (int k = 0; k < tokens; ++k) {
        // Of 100 picks, 2 give an end marker, 3 a bare ED ED, 15 a run of 0 to 7 bytes, 15 a 0x00,
        // 7 a 0xED and 58 a random byte. A bare ED ED takes the next two bytes as its count and
        // value, whatever they were meant to be.
        const int pick = std::uniform_int_distribution<int>(0, 99)(rng);
        if (pick < 2)
            s.insert(s.end(), sf::end_marker.begin(), sf::end_marker.end());
        else if (pick < 5)
            s.insert(s.end(), {0xED, 0xED}); // a run cut short, or one with what follows
        else if (pick < 20)
            s.insert(s.end(), {0xED, 0xED, static_cast<std::uint8_t>(rng() % 8), 0x5A});
        else
            s.push_back(pick < 35 ? 0x00 : pick < 42 ? 0xED : static_cast<std::uint8_t>(rng()));
    }
    return s;
}

TEST(SnapshotReader, Z80Version1ExpandsAsOneByteAtATimeWould) {
    std::mt19937 rng(26);
    int whole = 0, refused = 0;
    for (int k = 0; k < 6000; ++k) {
        // One stream in four starts with empty memory and is bound to be refused: at most 100
        // tokens with runs of at most 255 bytes cannot reach 49152. The other three start close to
        // the end.
        bytes stream = hostile_v1_stream(rng, k % 4 != 0);
        // Half of the streams that fill the memory end where it is full, then perhaps with
        // the end marker or a part of it.
        if (const v1_expansion e = expand_v1_bytewise(stream); e.reason.empty() && k % 2 == 0) {
            // Drops what followed the last byte needed, then adds 0 to 4 bytes of the marker:
            // nothing, a part of it or the whole. Random data would hardly ever end this way.
            stream.resize(e.used);
            stream.insert(stream.end(), sf::end_marker.begin(),
                          sf::end_marker.begin() + static_cast<std::ptrdiff_t>(rng() % 5));
        }
        // Worked out again because the stream may have changed since the first expansion, and
        // because this version also judges what follows the memory.
        const v1_expansion want = expand_v1_file_bytewise(stream);
        const bytes file = v1_compressed(stream);
        // Just the last 64 bytes are shown for a long stream, since the filling runs at its start
        // are the same each time.
        SCOPED_TRACE(fx::hex(stream.size() > 64 ? bytes(stream.end() - 64, stream.end()) : stream));
        ASSERT_EQ(failure(file), want.reason.empty() ? "" : bad(want.reason));
        if (!want.reason.empty()) {
            ++refused;
            continue;
        }
        ++whole;
        const snapshot_read got = read(file);
        // Version 1 memory runs from 0x4000 upwards without page numbers, so it is compared with
        // the three visible banks in address order.
        const auto low = got.state.ram.low_memory();
        ASSERT_TRUE(std::equal(low.begin(), low.end(), want.memory.begin(), want.memory.end()));
    }
    // Both outcomes come up often enough for the comparison to mean something.
    EXPECT_GT(whole, 200);
    EXPECT_GT(refused, 600);
}

TEST(SnapshotReader, DamagedAndUnstorableFilesEndInOneLine) {
    for (const refused& c : refused_cases()) {
        SCOPED_TRACE(c.what);
        // The whole line is compared, with file name and newline, so a change to a message's
        // wording has to be made in the table too. A file that is read without an error gives ""
        // and fails here.
        EXPECT_EQ(failure(c.file(), c.name), c.line);
    }
}

} // namespace

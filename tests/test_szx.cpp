// .SZX snapshots read into a machine state: files of every machine id and version written
// by the tests' own writer, raw and compressed pages, chunks skipped and chunks that name
// lost state, and the one line that each damaged or unstorable file ends in.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "m3_machines.hpp"
#include "convert/identify.hpp"
#include "szx/szx_reader.hpp"
#include "szx_files.hpp"

namespace {

using fx::bytes;
using m3snap::machine;
using m3snap::snapshot_read;

// Both the name handed to the reader and the file name on disk in the command line tests, so bad()
// and unstorable() can build the exact text expected from either.
const std::string name = "game.szx";

// Goes through read_snapshot rather than the .SZX reader directly, so each test here also depends
// on the format being recognised from the bytes.
snapshot_read read(const bytes& file) {
    return m3snap::read_snapshot(file, name);
}

// The snapshot itself is dropped; what comes back is compared whole with bad() or unstorable(),
// including the newline that both put at the end.
std::string failure(const bytes& file) {
    return fx::fatal_line([&] { read(file); });
}

std::string bad(const std::string& reason) {
    return "Bad snapshot file " + name + ": " + reason + "\n";
}

std::string unstorable(const std::string& reason) {
    return "Cannot store " + name + " as an M3 snapshot: " + reason + "\n";
}

// Built on the first call and shared by the tests after that, so sizes and offsets worked out from
// one call hold for files made in another. A test that needs other field values must take a copy,
// as `machine m = m48();` does.
const machine& m48() {
    static const machine m = sf::random_machine(41, false);
    return m;
}

const machine& m128() {
    static const machine m = sf::random_machine(42, true);
    return m;
}

// Adds the fields that a round trip through an M3 snapshot is not held to; ZmStoresAnSzxFile
// therefore calls sf::expect_same_machine alone. The last two checks look at `got` only: they
// demand false whatever `want` holds, so this does not suit a file with a paged interface.
void expect_machine(const machine& got, const machine& want) {
    sf::expect_same_machine(got, want);
    EXPECT_EQ(got.iff1, want.iff1);
    EXPECT_EQ(got.border, want.border);
    EXPECT_EQ(got.sound_select, want.sound_select);
    EXPECT_EQ(got.sound, want.sound);
    EXPECT_FALSE(got.pc_on_stack);
    EXPECT_FALSE(got.interface_rom_paged);
}

// One machine id and what the reader must make of it.
struct machine_case {
    std::uint8_t id;
    bool is_128k;
    std::string other_model; // "" for a plain 48K or 128K Spectrum
    // Whether the value of port 0x1FFD in the file is kept; if not, the state must hold no value
    // at all, which is different from holding 0.
    bool has_1ffd;
};

// Every file is given values for both paging ports, whatever its machine, so the test shows the
// reader choosing by machine id and not by what the file happens to hold.
TEST(SzxReader, EveryStorableMachineId) {
    const std::vector<machine_case> cases{
        {szx::id_48k, false, "", false},
        {szx::id_128k, true, "", false},
        {szx::id_plus2, true, "Spectrum +2", false},
        {szx::id_plus2a, true, "Spectrum +2A", true},
        {szx::id_plus3, true, "Spectrum +3", true},
        {szx::id_plus3e, true, "Spectrum +3e", true},
        {szx::id_pentagon, true, "Pentagon 128K", false},
        {szx::id_48k_ntsc, false, "Spectrum 48K (NTSC)", false},
        {szx::id_128ke, true, "Spectrum 128Ke", true},
    };
    for (const machine_case& c : cases) {
        SCOPED_TRACE("machine id " + std::to_string(c.id));
        // A copy, because the ports are changed below and m48() and m128() are shared.
        machine m = c.is_128k ? m128() : m48();
        // Bit 0 is clear, so this is ordinary paging. A value with that bit set, such as the 0x07
        // in refused_cases(), is all-RAM paging and would be refused on a +3.
        m.port_1ffd = 0x04;
        if (!c.is_128k) m.port_7ffd = 0x10; // in the file, but no port of the machine
        const snapshot_read r = read(szx::file(m, c.id));
        EXPECT_EQ(r.format, ".SZX version 1.5");
        EXPECT_TRUE(r.warnings.empty());
        expect_machine(r.state, m);
        EXPECT_EQ(r.state.other_model, c.other_model);
        // The cast gives both arms of the conditional the same type, which nullopt alone would not
        // have.
        EXPECT_EQ(r.state.port_1ffd, c.has_1ffd ? std::optional<std::uint8_t>(0x04) : std::nullopt);
        // The 0x10 written above must have been dropped: a 48K machine reads back with 0 here.
        if (!c.is_128k) {
            EXPECT_EQ(r.state.port_7ffd, 0);
        }
    }
}

// A 16K machine has page 5 alone, at 0x4000. Pages 2 and 0, at 0x8000 and 0xC000, may be absent
// without the "page is missing" line that a 48K file gets.
TEST(SzxReader, A16KSpectrumReadsAs0xFFAbove0x8000UnlessTheFileGivesIt) {
    const machine m = m48();
    const bytes head = fx::join(fx::join(szx::header(szx::id_16k), szx::z80r(m)), szx::spcr(m));
    const bytes page5 = szx::ramp(5, sf::bank_bytes(m, 5), true);
    const snapshot_read low = read(fx::join(head, page5));
    EXPECT_EQ(low.state.other_model, "Spectrum 16K");
    EXPECT_FALSE(low.state.is_128k);
    EXPECT_TRUE(low.state.ram[5] == m.ram[5]);
    // Banks 2 and 0 are the upper 32K of a 48K layout; they must be filled with 0xFF, not left at
    // zero.
    for (std::size_t b : {0u, 2u})
        EXPECT_TRUE(std::all_of(low.state.ram[b].begin(), low.state.ram[b].end(),
                                [](std::uint8_t v) { return v == 0xFF; }))
            << "bank " << b;
    // Page 2 is no memory of a real 16K machine, but when the file gives it, its bytes must win
    // over the 0xFF filling.
    const snapshot_read full =
        read(fx::join(fx::join(head, page5), szx::ramp(2, sf::bank_bytes(m, 2), false)));
    EXPECT_TRUE(full.state.ram[2] == m.ram[2]);
}

TEST(SzxReader, RawAndCompressedPagesGiveTheSameMachine) {
    // The braces hold copies of the two machines, which live until the loop ends, so the reference
    // stays valid.
    for (const machine& m : {m48(), m128()}) {
        SCOPED_TRACE(m.is_128k ? "128K" : "48K");
        const std::uint8_t id = m.is_128k ? szx::id_128k : szx::id_48k;
        const bytes raw = szx::file(m, id, false);
        const bytes compressed = szx::file(m, id, true);
        // Proves that the two files really differ in form. If the flag had no effect, both reads
        // below would test the same bytes and still pass.
        EXPECT_LT(compressed.size(), raw.size());
        expect_machine(read(raw).state, m);
        expect_machine(read(compressed).state, m);
    }
}

// Version 1.0 has no flags in Z80R: its last bytes are reserved.
TEST(SzxReader, EveryVersionAndTheHaltedFlagFromVersion11On) {
    // The reader's wording in full, since the warnings are compared as whole strings.
    const std::string halted = "The CPU is halted; the M3 snapshot starts it running.";
    for (std::uint8_t minor = 0; minor <= 5; ++minor) {
        SCOPED_TRACE("version 1." + std::to_string(minor));
        const snapshot_read running = read(szx::file(m128(), szx::id_128k, true, minor));
        EXPECT_EQ(running.format, ".SZX version 1." + std::to_string(minor));
        EXPECT_TRUE(running.warnings.empty());
        expect_machine(running.state, m128());
        // The 0x05 sets further bits beside the halted flag: the reader must test the one bit, not
        // compare the whole byte, and the others must bring no warning. For minor version 0 the
        // same byte is written but must be ignored.
        const snapshot_read r =
            read(szx::file(m128(), szx::id_128k, true, minor, szx::halted_flag | 0x05));
        EXPECT_EQ(r.warnings,
                  minor == 0 ? std::vector<std::string>{} : std::vector<std::string>{halted});
    }
}

// Skipped chunks stand before, between and after the needed ones, so one wrong step in length
// would lose the chunk that follows.
TEST(SzxReader, UnknownChunksAreSkippedByTheirLength) {
    const machine& m = m48();
    // The filler names no libspectrum version, so the register pairs in the Z80R chunk after it
    // must not be swapped.
    bytes f = fx::join(szx::header(szx::id_48k), szx::chunk("CRTR", bytes(37, 'x')));
    f = fx::join(f, szx::z80r(m));
    f = fx::join(f, szx::chunk("KEYB", {1, 0, 0, 0, 0}));
    // No data at all: the reader must still move on by the eight bytes of the chunk header.
    f = fx::join(f, szx::chunk("JUNK", {}));
    f = fx::join(f, szx::spcr(m));
    // The data is itself a complete RAMP chunk, for a page that a 48K machine lacks. A reader that
    // searched for ids instead of stepping by length would find it and refuse the file.
    f = fx::join(f, szx::chunk("ZZZZ", szx::ramp(3, bytes(100, 7), false)));
    f = fx::join(f, szx::pages(m, true));
    f = fx::join(f, szx::chunk("\xFF\x00\x01\x02", bytes(1000, 0xED)));
    const snapshot_read r = read(f);
    EXPECT_TRUE(r.warnings.empty());
    expect_machine(r.state, m);
}

// libspectrum 0.5.0 and older wrote A before F (and A' before F') in Z80R and named itself in
// the custom data of the creator chunk; such a file reads with them swapped back. The swap
// holds for a Z80R chunk after the creator chunk, as libspectrum reads the chunks in order.
struct creator_case {
    // The creator chunk's custom data, which may hold several lines and zero bytes.
    std::string custom;
    bool swapped;
};

// The rows fix the edges of the match. 0.5.0 is swapped and 0.5.1 is not; the libspectrum line may
// follow another line; "0.5" without a third number and a name without its colon do not count.
// Zero bytes are added with std::string(1, '\0') because a plain literal would end at them.
const std::vector<creator_case>& creator_cases() {
    static const std::vector<creator_case> cases{
        {"libspectrum: 0.5.0", true},
        {"gcrypt: 1.2.0\nlibspectrum: 0.4.2\n" + std::string(1, '\0') + "more", true},
        {"libspectrum: 0.2.2", true},
        {"libspectrum: 0.5.1", false},
        {"libspectrum: 1.4.4", false},
        {"gcrypt: 1.8.2\nlibspectrum: 1.5.0\nuname: Linux", false},
        {"libspectrum: 0.5", false},
        {"libspectrum 0.5.0", false},
        {std::string(1, '\0') + "libspectrum: 0.5.0", false}, // past the text's end
        {"", false},
    };
    return cases;
}

TEST(SzxReader, OldLibspectrumFilesHaveAAndFSwappedBack) {
    machine m = m48();
    // Four different bytes, so a swap of the wrong pair, or of one pair only, shows.
    m.af = 0xA1F1;
    m.af_alt = 0xA2F2;
    // With A as 0xA1 and F as 0xF1, the pair reads as 0xF1A1 when taken as it stands and as 0xA1F1
    // once swapped back.
    machine written = m; // A before F, as those versions wrote the pairs
    written.af = 0xF1A1;
    written.af_alt = 0xF2A2;
    for (const creator_case& c : creator_cases()) {
        SCOPED_TRACE(fx::hex(bytes(c.custom.begin(), c.custom.end())));
        // Shared by both files below, which differ only in whether the creator chunk comes before
        // or after it.
        const bytes body = fx::join(szx::z80r(written), szx::spcr(m));
        const bytes f = fx::join(fx::join(szx::header(szx::id_48k), szx::crtr(c.custom)),
                                 fx::join(body, szx::pages(m, true)));
        const machine got = read(f).state;
        EXPECT_EQ(got.af, c.swapped ? m.af : written.af);
        EXPECT_EQ(got.af_alt, c.swapped ? m.af_alt : written.af_alt);
        // The swap is for AF and AF' alone; the other pairs keep their byte order.
        EXPECT_EQ(got.bc, m.bc);
        // A creator chunk after the registers changes nothing.
        const bytes late = fx::join(fx::join(szx::header(szx::id_48k), body),
                                    fx::join(szx::crtr(c.custom), szx::pages(m, true)));
        EXPECT_EQ(read(late).state.af, written.af);
    }
    // A creator chunk too short for its name and version is passed over.
    const bytes short_crtr = szx::chunk("CRTR", bytes{'F', 'u', 's', 'e'});
    // Being passed over means two things: the file is not refused, and the registers stay as
    // written.
    EXPECT_EQ(read(fx::join(fx::join(szx::header(szx::id_48k), short_crtr),
                            fx::join(fx::join(szx::z80r(written), szx::spcr(m)),
                                     szx::pages(m, true))))
                  .state.af,
              written.af);
}

// A chunk added to a complete file, and whether it must be reported as having its ROM paged in.
struct interface_case {
    std::string id;
    bytes data;
    bool paged;
};

// Most ids come in two rows, and the unpaged row usually has other bits set. For IF1, 0x05 is
// paged and 0x03 is not, so a reader that took any nonzero flags as paged would fail. IF2R counts
// as paged by being there, and ZXPR must not count.
TEST(SzxReader, InterfaceChunksTellAPagedRom) {
    const std::vector<interface_case> cases{
        {"IF1", {0x05, 0x00, 0x08}, true},
        {"IF1", {0x03, 0x00, 0x08}, false},
        {"MFCE", {0x01, 0x01}, true},
        {"MFCE", {0x01, 0xFE}, false},
        {"B128", {0x05, 0, 0, 0}, true},
        {"B128", {0x0B, 0, 0, 0}, false},
        {"OPUS", {0x01, 0, 0, 0}, true},
        {"OPUS", {0x0E, 0, 0, 0}, false},
        {"PLSD", {0x01, 0, 0, 0}, true},
        {"PLSD", {0x06, 0, 0, 0}, false},
        {"DIDE", {0x02, 0x00, 0, 0}, true},
        {"DIDE", {0x05, 0x00, 0, 0}, false},
        {"DMMC", {0x02, 0x00, 0, 0}, true},
        {"DMMC", {0x01, 0x00, 0, 0}, false},
        {"SNET", {0x01, 0x00}, true},
        {"SNET", {0x02, 0x00}, false},
        {"USPE", {0x01}, true},
        {"USPE", {0x00}, false},
        {"IF2R", {4, 0, 0, 0, 1, 2, 3, 4}, true},
        {"ZXPR", {0x01, 0x00}, false},
    };
    for (const interface_case& c : cases) {
        SCOPED_TRACE(c.id + " " + fx::hex(c.data));
        const bytes f = fx::join(szx::file(m128(), szx::id_128k), szx::chunk(c.id, c.data));
        const snapshot_read r = read(f);
        EXPECT_EQ(r.state.interface_rom_paged, c.paged);
        // A paged ROM is passed on in the state alone; reading adds no warning for it.
        EXPECT_TRUE(r.warnings.empty());
    }
}

TEST(SzxReader, AROMOfItsOwnIsNamed) {
    // The six bytes before the ROM are two of flags and a four-byte length, low byte first: 0,
    // 0x40, 0, 0 is 0x4000, the number of bytes that follow.
    const bytes rom = szx::chunk("ROM", fx::join({0, 0, 0, 0x40, 0, 0}, bytes(0x4000, 0xC9)));
    const snapshot_read r = read(fx::join(szx::file(m48(), szx::id_48k), rom));
    EXPECT_EQ(r.warnings, std::vector<std::string>{"The snapshot has a ROM of its own; the M3 "
                                                   "snapshot starts with the Spectrum ROM."});
    // The machine's own ROM is told by the warning and must not be mistaken for an interface's.
    EXPECT_FALSE(r.state.interface_rom_paged);
}

TEST(SzxReader, AFileBeginningWithTheSignatureIsAnSzxFile) {
    EXPECT_TRUE(m3snap::has_szx_signature(szx::header(szx::id_48k)));
    EXPECT_FALSE(m3snap::has_szx_signature(bytes{'Z', 'X', 'S'}));
    // The signature is matched by case: a small t is not enough, even with a full header behind
    // it.
    EXPECT_FALSE(m3snap::has_szx_signature(bytes{'Z', 'X', 'S', 't', 1, 5, 1, 0}));
    // A .SNA file's size does not make it one: the signature comes first.
    bytes f = szx::file(m48(), szx::id_48k);
    // Guards the unsigned subtraction below, which would wrap to a huge size if the file and one
    // more chunk header did not fit.
    ASSERT_LT(f.size() + 8, 49179u);
    // The 8 is the new chunk's own header. A file of 40,000 bytes would get 9,171 bytes of data,
    // and 40,000 + 8 + 9,171 is 49,179, the size of a 48K .SNA file.
    f = fx::join(f, szx::chunk("PAD", bytes(49179 - f.size() - 8)));
    ASSERT_EQ(f.size(), 49179u);
    EXPECT_EQ(read(f).format, ".SZX version 1.5");
}

// One byte of `f` set to `v`.
bytes with_byte(bytes f, std::size_t at, std::uint8_t v) {
    // `f` is the function's own copy, so the caller's file is unchanged. The index is not checked
    // and must lie inside the file.
    f[at] = v;
    return f;
}

// The 48K file's header and Z80R and SPCR chunks, to which a test adds the pages.
bytes head48() {
    return fx::join(fx::join(szx::header(szx::id_48k), szx::z80r(m48())), szx::spcr(m48()));
}

// Leaves out page 0 so that a test can supply it damaged, or not at all. One page is compressed
// and one raw.
bytes pages48_but_0() {
    return fx::join(szx::ramp(5, sf::bank_bytes(m48(), 5), true),
                    szx::ramp(2, sf::bank_bytes(m48(), 2), false));
}

// The chunk under test comes last, after everything else the file needs. It need not be for page
// 0: given page 1, the file also lacks page 0, and the reader must complain of page 1 first.
bytes with_page0(const bytes& ramp_chunk) {
    return fx::join(fx::join(head48(), pages48_but_0()), ramp_chunk);
}

// A +3 file with port 0x1FFD set to `v`.
bytes plus3_with_1ffd(std::uint8_t v) {
    // Written as a +3 because the port is ignored for machines that do not have it.
    machine m = m128();
    m.port_1ffd = v;
    return szx::file(m, szx::id_plus3);
}

// A damaged file and the one line it must end in. The file is a function, so its bytes are built
// when the case runs and not while the table is being filled.
struct refused {
    std::string what;
    std::function<bytes()> file;
    std::string line;
};

// The name is part of the expected message as well as the trace, so it must match the reader's
// spelling.
struct unstorable_machine {
    std::string name;
    std::uint8_t id;
};

// The machines whose memory and paging M3 cannot hold.
const std::vector<unstorable_machine> unstorable_machines{
    {"Timex TC2048", szx::id_tc2048},
    {"Timex TC2068", szx::id_tc2068},
    {"Timex TS2068", szx::id_ts2068},
    {"Scorpion 256K", szx::id_scorpion},
    {"Spectrum SE", szx::id_se},
    {"Pentagon 512K", szx::id_pentagon512},
    {"Pentagon 1024K", szx::id_pentagon1024},
};

const std::vector<refused>& refused_cases() {
    // The header is 8 bytes and a chunk is 8 bytes plus its data, so Z80R starts at 8, SPCR at 53
    // and the pages at 69. The lambdas use z80r_at without capturing it, which compiles only while
    // it is a constant used by value. z80r_at + 4 is the low byte of the chunk's length, and
    // z80r_at + 8 starts its data.
    const std::size_t z80r_at = 8, spcr_at = 8 + 8 + 37;
    const std::size_t pages_at = spcr_at + 16;
    static const std::vector<refused> cases{
        {"signature alone",
         [] {
             // Enough to be taken for an .SZX file, so the error is about the header and not an
             // unknown format.
             return bytes{'Z', 'X', 'S', 'T'};
         },
         bad("the file is 4 bytes, too short for an SZX header")},
        {"header cut short", [] { return bytes{'Z', 'X', 'S', 'T', 1, 5, 1}; },
         bad("the file is 7 bytes, too short for an SZX header")},
        {"version 2.5", [] { return with_byte(szx::file(m48(), szx::id_48k), 4, 2); },
         bad("version 2.5 is not one of 1.0 to 1.5")},
        {"version 1.6", [] { return with_byte(szx::file(m48(), szx::id_48k), 5, 6); },
         bad("version 1.6 is not one of 1.0 to 1.5")},
        {"version 0.9",
         [] { return with_byte(with_byte(szx::file(m48(), szx::id_48k), 4, 0), 5, 9); },
         bad("version 0.9 is not one of 1.0 to 1.5")},
        {"unknown machine id", [] { return szx::file(m48(), 17); }, bad("unknown machine id 17")},
        {"chunk header cut short",
         [] {
             // Three bytes where a chunk header needs eight. The chunks before them are whole, so
             // the reported offset is the length of the untouched file.
             return fx::join(szx::file(m48(), szx::id_48k), {'A', 'Y', 0});
         },
         bad("the file ends inside a chunk header at offset " +
             std::to_string(szx::file(m48(), szx::id_48k).size()))},
        {"chunk past the end",
         [] {
             bytes f = szx::file(m48(), szx::id_48k);
             // The last chunk is AY, 8 + 18 = 26 bytes, hence the offset of size - 26 below. Its
             // header still promises 18 bytes when 17 are left.
             return bytes(f.begin(), f.end() - 1);
         },
         bad("the chunk at offset " + std::to_string(szx::file(m48(), szx::id_48k).size() - 26) +
             " is 18 bytes, past the end of the file")},
        {"chunk length near 4 GiB",
         [] {
             // The end of this chunk overflows 32 bits: 69 + 8 + 4,294,967,295 wraps to 76, which
             // lies inside this 80-byte file. A bounds check done in 32 bits would let it through.
             return fx::join(head48(), {'R', 'A', 'M', 'P', 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 5});
         },
         bad("the chunk at offset " + std::to_string(pages_at) +
             " is 4294967295 bytes, past the end of the file")},
        {"Z80R of the wrong length",
         [] { return with_byte(szx::file(m48(), szx::id_48k), z80r_at + 4, 36); },
         bad("the Z80R chunk is 36 bytes, not 37")},
        {"Z80R twice", [] { return fx::join(szx::file(m48(), szx::id_48k), szx::z80r(m48())); },
         bad("the Z80R chunk is given twice")},
        {"SPCR twice", [] { return fx::join(szx::file(m48(), szx::id_48k), szx::spcr(m48())); },
         bad("the SPCR chunk is given twice")},
        {"AY twice", [] { return fx::join(szx::file(m48(), szx::id_48k), szx::ay(m48())); },
         bad("the AY chunk is given twice")},
        {"SPCR of the wrong length",
         [] {
             return fx::join(fx::join(szx::header(szx::id_48k), szx::z80r(m48())),
                             szx::chunk("SPCR", bytes(9)));
         },
         bad("the SPCR chunk is 9 bytes, not 8")},
        {"AY of the wrong length",
         [] {
             // Built by hand because szx::file already adds an AY chunk, and a second one would be
             // reported as given twice.
             return fx::join(with_page0(szx::ramp(0, bytes(0x4000), false)),
                             szx::chunk("AY", bytes(17)));
         },
         bad("the AY chunk is 17 bytes, not 18")},
        {"no Z80R",
         [] {
             return fx::join(fx::join(szx::header(szx::id_48k), szx::spcr(m48())),
                             szx::pages(m48(), true));
         },
         bad("the file has no Z80R chunk (the registers)")},
        {"no SPCR",
         [] {
             return fx::join(fx::join(szx::header(szx::id_48k), szx::z80r(m48())),
                             szx::pages(m48(), true));
         },
         bad("the file has no SPCR chunk (border and paging)")},
        {"48K page missing", [] { return fx::join(head48(), pages48_but_0()); },
         bad("page 0 is missing")},
        {"128K page missing",
         [] {
             bytes f = fx::join(fx::join(szx::header(szx::id_128k), szx::z80r(m128())),
                                szx::spcr(m128()));
             // Pages 0 to 6, which leaves exactly page 7 out.
             for (std::uint8_t p = 0; p < 7; ++p)
                 f = fx::join(f, szx::ramp(p, sf::bank_bytes(m128(), p), true));
             return f;
         },
         bad("page 7 is missing")},
        {"page twice",
         [] { return fx::join(szx::file(m48(), szx::id_48k), szx::ramp(2, bytes(0x4000), true)); },
         bad("page 2 is given twice")},
        {"page 1 in a 48K file", [] { return with_page0(szx::ramp(1, bytes(0x4000), false)); },
         bad("page 1 is not memory of a Spectrum 48K")},
        {"page 8 in a 128K file",
         [] {
             return fx::join(szx::file(m128(), szx::id_128k), szx::ramp(8, bytes(0x4000), false));
         },
         bad("page 8 is not memory of a Spectrum 128K")},
        {"RAMP too short for its page number",
         [] {
             // A page's data starts with two bytes of flags and then its number, so two bytes end
             // just before the number and the message can give only the offset.
             return with_page0(szx::chunk("RAMP", {0, 0}));
         },
         bad("the RAMP chunk at offset " +
             std::to_string(head48().size() + pages48_but_0().size()) +
             " is 2 bytes, too short for a page")},
        {"raw page too short", [] { return with_page0(szx::ramp(0, bytes(0x3FFF), false)); },
         bad("the raw page 0 is 16383 bytes, not 16,384")},
        {"raw page too long", [] { return with_page0(szx::ramp(0, bytes(0x4001), false)); },
         bad("the raw page 0 is 16385 bytes, not 16,384")},
        {"compressed page inflating short",
         [] { return with_page0(szx::ramp(0, bytes(0x3FFF), true)); },
         bad("the compressed page 0 is not a zlib stream of 16,384 bytes")},
        {"compressed page inflating long",
         [] { return with_page0(szx::ramp(0, bytes(0x4001), true)); },
         bad("the compressed page 0 is not a zlib stream of 16,384 bytes")},
        {"compressed page that is no zlib stream",
         [] {
             // The first byte marks the page as compressed and the third is its number, 0. The
             // 0x55 bytes cannot begin a zlib stream: the low four bits of the first must be 8,
             // for deflate, and here they are 5.
             return with_page0(szx::chunk("RAMP", fx::join({1, 0, 0}, bytes(100, 0x55))));
         },
         bad("the compressed page 0 is not a zlib stream of 16,384 bytes")},
        {"compressed page cut short",
         [] {
             bytes c = szx::ramp(0, sf::bank_bytes(m48(), 0), true);
             // A zlib stream ends in a four-byte checksum, so five bytes take that and the last
             // byte of the compressed data.
             c.resize(c.size() - 5);
             // Puts the new length into the chunk header, leaving out the header's own 8 bytes.
             // Without this the file would be refused for a chunk past its end and the zlib check
             // would not be reached.
             szx::put_dword(c, 4, static_cast<std::uint32_t>(c.size() - 8));
             return with_page0(c);
         },
         bad("the compressed page 0 is not a zlib stream of 16,384 bytes")},
        {"interface chunk too short for its flags",
         [] { return fx::join(szx::file(m48(), szx::id_48k), szx::chunk("MFCE", {1})); },
         bad("the MFCE chunk is 1 bytes, too short for its flags")},
        {"interrupt mode 3",
         [] { return with_byte(szx::file(m48(), szx::id_48k), z80r_at + 8 + 28, 3); },
         bad("interrupt mode 3 does not exist")},
        {"+3 in all-RAM paging", [] { return plus3_with_1ffd(0x07); },
         unstorable("the Spectrum +3 is in all-RAM paging (port 0x1FFD = 0x07)")},
    };
    return cases;
}

TEST(SzxReader, DamagedAndUnstorableFilesEndInOneLine) {
    for (const refused& c : refused_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure(c.file()), c.line);
    }
    // The same 128K contents under each id: the machine id alone must cause the refusal.
    for (const unstorable_machine& u : unstorable_machines) {
        SCOPED_TRACE(u.name);
        EXPECT_EQ(
            failure(szx::file(m128(), u.id)),
            unstorable("the machine is a " + u.name + ", whose memory and paging it cannot hold"));
    }
}

// m3snap -zm game.szx m3game: the M3 snapshot comes back through -mz as the machine, with
// the lost state named; a damaged file ends in its line with nothing created.
TEST(SzxCommandLine, ZmStoresAnSzxFile) {
    for (const bool is_128k : {false, true}) {
        SCOPED_TRACE(is_128k ? "128K" : "48K");
        // A storable machine is needed because the run below must print nothing; a border colour
        // that is not stored, for one, would add a warning.
        const machine m = sf::storable_machine(51, is_128k);
        fx::temp_dir dir;
        fx::write_file(dir / name, szx::file(m, is_128k ? szx::id_128k : szx::id_48k));
        const fx::run_result z = fx::run_m3snap({"-zm", name, "m3game", "-C"}, dir.path());
        EXPECT_EQ(z.status, 0);
        EXPECT_EQ(z.err, "");
        EXPECT_EQ(z.out, "");
        EXPECT_EQ(dir.files(), (std::vector<std::string>{name, "m3game", "m3gamec"}));
        const fx::run_result back = fx::run_m3snap({"-mz", "m3gamec", "back.z80"}, dir.path());
        // Stops the test here, since the next step reads a file that a failed run may not have
        // written.
        ASSERT_EQ(back.status, 0) << back.err;
        // The M3 snapshot keeps PC on the stack, so the machine that comes back is compared with
        // the original after such a push.
        sf::expect_same_machine(
            m3snap::read_snapshot(fx::read_file(dir / "back.z80"), "back.z80").state,
            sf::with_pc_pushed(m));
    }
    {
        machine m = sf::storable_machine(52, true);
        m.border = 2;
        fx::temp_dir dir;
        // Minor version 3, since version 1.0 has no halted flag and the first warning would not
        // appear.
        fx::write_file(dir / name, szx::file(m, szx::id_pentagon, true, 3, szx::halted_flag));
        const fx::run_result z = fx::run_m3snap({"-zm", name, "m3game"}, dir.path());
        EXPECT_EQ(z.status, 0);
        // Compared as one string, so the order counts too: the halted CPU, then the machine model,
        // then the border. Warnings leave the exit status at 0.
        EXPECT_EQ(z.err, "Warning: The CPU is halted; the M3 snapshot starts it running.\n"
                         "Warning: The snapshot is of a Pentagon 128K; the M3 snapshot is of a "
                         "Spectrum 128K.\n"
                         "Warning: The border colour 2 is not stored.\n");
        EXPECT_EQ(dir.files(), (std::vector<std::string>{name, "m3game", "m3gamec"}));
    }
    {
        fx::temp_dir dir;
        bytes f = szx::file(m48(), szx::id_48k);
        f.resize(f.size() - 1);
        fx::write_file(dir / name, f);
        const fx::run_result z = fx::run_m3snap({"-zm", name, "m3game"}, dir.path());
        EXPECT_EQ(z.status, 1);
        // `f` is already one byte shorter here, so the AY chunk that starts 26 bytes before the
        // original end is at f.size() - 25.
        EXPECT_EQ(z.err, bad("the chunk at offset " + std::to_string(f.size() - 25) +
                             " is 18 bytes, past the end of the file"));
        // Just the input is left: the reading must fail before either output file is created.
        EXPECT_EQ(dir.files(), std::vector<std::string>{name});
    }
}

} // namespace

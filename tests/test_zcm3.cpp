// Emulator snapshots to M3 (-zm) through the built program: every .Z80 version and .SNA
// size comes back through -mz as its machine; the lost state named on standard error; the
// refusals and damaged sources ending in one line with nothing created; -sm taking a 128K
// .SNA through the same writer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "run/cli.hpp"
#include "fixtures.hpp"
#include "m3/loader.hpp"
#include "m3_machines.hpp"
#include "convert/identify.hpp"
#include "messages.hpp"
#include "snapshot_files.hpp"

namespace {

using fx::bytes;
using m3snap::machine;
using args = std::vector<std::string>;

// The program name handed to the runs and to the expected messages, which must agree because the
// messages are built from it.
const std::string prog = "m3x";

// One way to write a machine as a source. `is_128k` must suit `write`, since it picks the machine
// that `write` is given.
struct source_case {
    std::string name;
    std::function<bytes(const machine&)> write;
    bool is_128k;
    bool has_sound = true; // a .SNA file has no sound chip registers
};

// Built at the first call and then shared. The version 2 rows mark a 128K with hardware number 3,
// the version 3 rows with 4, because the format numbers its machines differently in the two
// versions.
const std::vector<source_case>& source_cases() {
    static const std::vector<source_case> cases = {
        {"v1 raw", [](const machine& m) { return sf::z80_v1(m, false); }, false},
        {"v1 compressed", [](const machine& m) { return sf::z80_v1(m, true); }, false},
        {"v2 48K", [](const machine& m) { return sf::z80_v23(m, 23, 0); }, false},
        {"v3 48K", [](const machine& m) { return sf::z80_v23(m, 54, 0); }, false},
        {"v2 128K", [](const machine& m) { return sf::z80_v23(m, 23, 3); }, true},
        {"v3 128K", [](const machine& m) { return sf::z80_v23(m, 54, 4); }, true},
        {"v3 128K, 55-byte header", [](const machine& m) { return sf::z80_v23(m, 55, 4); }, true},
        {".SNA 128K", [](const machine& m) { return sf::sna(m); }, true, false},
    };
    return cases;
}

// What a run printed and returned, with the names found in its directory afterwards, the source
// among them.
struct zm_result {
    fx::run_result run;
    std::vector<std::string> files;
};

// Writes the source, converts it to m3game and then lists the directory. The order matters: the
// list has to show what the run left behind. Options go after the two file names.
zm_result zm(const fx::temp_dir& dir, const bytes& source, const args& options = {},
             const std::string& source_name = "game.z80") {
    fx::write_file(dir / source_name, source);
    args a = {"-zm", source_name, "m3game"};
    a.insert(a.end(), options.begin(), options.end());
    zm_result r{fx::run_m3snap(a, dir.path(), prog), {}};
    r.files = dir.files();
    return r;
}

// The M3 snapshot in `dir` converted with -mz and read back as a .Z80 file.
machine read_back(const fx::temp_dir& dir) {
    // -mz is given the data file m3gamec, not the loader m3game.
    const fx::run_result r = fx::run_m3snap({"-mz", "m3gamec", "back.z80"}, dir.path());
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void and this
    // one returns a machine.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return m3snap::read_snapshot(fx::read_file(dir / "back.z80"), "back.z80").state;
}

// Eight sources, three option sets and two seeds give 48 round trips. The .SNA row is also written
// as game.z80, so its format has to be recognised without help from the name.
TEST(ZmConversion, EverySourceComesBackThroughTheM3Snapshot) {
    for (const source_case& c : source_cases())
        for (const args& options : {args{}, args{"-C"}, args{"-c", "-B3"}}) {
            for (std::uint32_t seed = 1; seed <= 2; ++seed) {
                SCOPED_TRACE(c.name + " " + ::testing::PrintToString(options) + " seed " +
                             std::to_string(seed));
                const machine m = sf::storable_machine(seed, c.is_128k);
                // A new directory for each pass, so that the exact file list below cannot hold
                // leftovers.
                fx::temp_dir dir;
                const zm_result r = zm(dir, c.write(m), options);
                EXPECT_EQ(r.run.status, 0);
                EXPECT_EQ(r.run.err, "");
                EXPECT_EQ(r.run.out, "");
                // One destination name gives two files: the loader under that name and the memory
                // under the name with a c added.
                EXPECT_EQ(r.files, (std::vector<std::string>{"game.z80", "m3game", "m3gamec"}));
                // The loader has the same length for all these sources and options; compression
                // and 128K memory affect the data file alone.
                EXPECT_EQ(fx::read_file(dir / "m3game").size(), 361u);
                // The conversion pushes the PC on the machine's stack, so the machine that comes
                // back differs from `m` by that push and is compared with the pushed form.
                machine want = sf::with_pc_pushed(m);
                // A source without sound chip state keeps the loader's own registers.
                if (!c.has_sound)
                    std::copy_n(m3snap::m3loader_template.begin() + m3snap::loader_field::sound,
                                want.sound.size(), want.sound.begin());
                sf::expect_same_machine(read_back(dir), want);
            }
        }
}

TEST(ZmConversion, CompressionShortensTheDataFileAndLockSetsThePagingBit) {
    machine m = sf::storable_machine(4, true);
    // Clears bit 5, the paging lock, along with the two bits above it. Were it already set, -L
    // would change nothing and the comparison below would prove nothing.
    m.port_7ffd &= 0x1F;
    fx::temp_dir plain, packed, locked;
    zm(plain, sf::z80_v23(m, 54, 4));
    zm(packed, sf::z80_v23(m, 54, 4), {"-C"});
    zm(locked, sf::z80_v23(m, 54, 4), {"-L", "-B7"});
    const bytes p = fx::read_file(plain / "m3gamec");
    const bytes c = fx::read_file(packed / "m3gamec");
    const bytes l = fx::read_file(locked / "m3gamec");
    // Uncompressed, the data file is a 48K one of 49,363 bytes, which is 49,152 of memory and 211
    // others, plus the five remaining banks: 49,363 + 81,920 = 131,283.
    EXPECT_EQ(p.size(), 49363u + 5 * 16384u);
    EXPECT_LT(c.size(), p.size());
    // Byte 92 of the data file holds the value for port 0x7FFD.
    EXPECT_EQ(p[92], m.port_7ffd);
    // -L sets bit 5 and keeps the rest, so 0x10 would become 0x30.
    EXPECT_EQ(l[92], m.port_7ffd | 0x20);
    // With the paging byte put back, the whole file must equal the plain one, which shows that -L
    // touches that byte alone.
    bytes unlocked = l;
    unlocked[92] = p[92];
    EXPECT_EQ(unlocked, p); // -B changes nothing
    EXPECT_EQ(fx::read_file(locked / "m3game"), fx::read_file(plain / "m3game"));
}

// A 48K .SNA through -zm gives the files -sm gives; a 128K .SNA through -sm gives the
// files -zm gives.
TEST(ZmConversion, SnaFilesAgreeWithTheSmConversion) {
    // `err` is the exact standard error of -sm, and a part of what -zm prints.
    struct sna_case {
        std::string name;
        bytes sna;
        std::string err;
    };
    machine rom_stack = sf::storable_machine(3, false);
    // Below 0x4000, so the stack lies in the ROM and the warning is due.
    rom_stack.sp = 0x3FF0;
    machine paged5 = sf::storable_machine(5, true);
    // The low three bits page bank 5 at 0xC000 and bit 4 selects the second ROM. Bank 5 is also
    // fixed at 0x4000, so the .SNA file holds it twice and is one bank longer.
    paged5.port_7ffd = 0x15;
    const std::vector<sna_case> cases = {
        {"48K", fx::random_sna(8), ""},
        {"48K, SP in the ROM", sf::sna(rom_stack), msg::rom_stack_warning},
        {"128K", sf::sna(sf::storable_machine(6, true)), ""},
        {"128K, bank 5 twice", sf::sna(paged5), ""},
    };
    for (const sna_case& c : cases)
        for (const args& lock : {args{}, args{"-L"}}) {
            SCOPED_TRACE(c.name + ::testing::PrintToString(lock));
            // The two conversions use the same file names, so they need separate directories to be
            // compared.
            fx::temp_dir zdir, sdir;
            const zm_result z = zm(zdir, c.sna, lock, "game.sna");
            fx::write_file(sdir / "game.sna", c.sna);
            args sm = {"-sm", "game.sna", "m3game"};
            sm.insert(sm.end(), lock.begin(), lock.end());
            const fx::run_result s = fx::run_m3snap(sm, sdir.path(), prog);
            EXPECT_EQ(z.run.status, 0);
            EXPECT_EQ(s.status, 0);
            EXPECT_EQ(s.err, c.err);
            // -zm may print further warnings, so its output is searched for the -sm text instead
            // of being equal to it.
            EXPECT_TRUE(z.run.err.find(c.err) != std::string::npos) << z.run.err;
            EXPECT_EQ(fx::read_file(zdir / "m3game"), fx::read_file(sdir / "m3game"));
            EXPECT_EQ(fx::read_file(zdir / "m3gamec"), fx::read_file(sdir / "m3gamec"));
        }
}

TEST(ZmConversion, LostStateIsNamedAndTheRunGoesOn) {
    struct lost_case {
        std::string name;
        std::function<bytes()> source;
        std::string err;
    };
    // Makes a source builder: the returned function takes the machine of seed 7, applies `change`
    // and writes it as a version 3 file with hardware number `mode`.
    const auto with = [](std::function<void(machine&)> change, bool is_128k, std::uint8_t mode) {
        // Captures by copy, since the returned function is called after `change` and the other
        // parameters are gone.
        return [=] {
            // The IFF1 and IFF2 row works out its expected text from this same seed, so a new seed
            // has to be set in both places.
            machine m = sf::storable_machine(7, is_128k);
            change(m);
            return sf::z80_v23(m, 55, mode);
        };
    };
    const std::vector<lost_case> cases = {
        {"interrupt mode 0", with([](machine& m) { m.im = 0; }, false, 0),
         "Warning: Interrupt mode 0 is stored as interrupt mode 1.\n"},
        {"IFF1 and IFF2", with([](machine& m) { m.iff1 = !m.iff2; }, false, 0),
         "Warning: IFF1 is " + std::string(sf::storable_machine(7, false).iff2 ? "0" : "1") +
             " and IFF2 is " + (sf::storable_machine(7, false).iff2 ? "1" : "0") +
             "; both are restored as IFF2.\n"},
        {"border", with([](machine& m) { m.border = 6; }, false, 0),
         "Warning: The border colour 6 is not stored.\n"},
        {"sound register", with([](machine& m) { m.sound_select = 7; }, true, 4),
         "Warning: The selected sound register 7 is not stored; register 0 is selected.\n"},
        {"Spectrum +2", with([](machine&) {}, true, 12),
         "Warning: The snapshot is of a Spectrum +2; the M3 snapshot is of a Spectrum 128K.\n"},
        {"v1 without its end marker",
         [] {
             bytes f = sf::z80_v1(sf::storable_machine(7, false), true);
             // Drops the four bytes of the end marker; the compressed memory before them stays
             // whole, so the file still converts.
             f.resize(f.size() - 4);
             return f;
         },
         "Warning: The compressed memory of game.z80 has no end marker.\n"},
        {"reader and writer warnings in turn",
         [] {
             machine m = sf::storable_machine(7, false);
             // Adds a warning from the writer to the reader's one about the marker. The expected
             // text fixes their order: reading comes first.
             m.im = 0;
             bytes f = sf::z80_v1(m, true);
             f.resize(f.size() - 4);
             return f;
         },
         "Warning: The compressed memory of game.z80 has no end marker.\n"
         "Warning: Interrupt mode 0 is stored as interrupt mode 1.\n"},
        {"Interface 1 ROM",
         [] {
             bytes f = sf::z80_v23(sf::storable_machine(7, false), 23, 1);
             // In the extra header, 0xFF here says that the Interface 1 ROM is paged in; hardware
             // number 1 above is a 48K with that interface.
             f[36] = 0xFF;
             return f;
         },
         "Warning: An interface ROM is paged in; the M3 snapshot starts with the Spectrum ROM.\n"},
    };
    for (const lost_case& c : cases) {
        SCOPED_TRACE(c.name);
        fx::temp_dir dir;
        const zm_result r = zm(dir, c.source());
        EXPECT_EQ(r.run.status, 0);
        // Compared whole, so an additional warning fails the case as surely as a lost one.
        EXPECT_EQ(r.run.err, c.err);
        EXPECT_EQ(r.files, (std::vector<std::string>{"game.z80", "m3game", "m3gamec"}));
    }
}

// A source the conversion cannot use ends the run with one line before any file exists.
TEST(ZmConversion, BadSourcesCreateNothing) {
    struct bad_case {
        std::string name;
        std::function<bytes()> source;
        std::string line_start; // the whole line when it ends in a line end
    };
    // The builders below capture these two by reference, so they must outlive `cases`.
    const machine m48 = sf::storable_machine(9, false);
    const machine m128 = sf::storable_machine(9, true);
    // Takes its machine by value, leaving the shared one as it was. A push writes to SP-1 and
    // SP-2: from 0x4001 these are 0x4000 and 0x3FFF, the second in the ROM; from 0x0001 they are
    // 0x0000, in the ROM, and 0xFFFF.
    const auto with_sp = [](machine m, std::uint16_t sp) {
        m.sp = sp;
        return m;
    };
    // `bad` opens the refusal of a file that cannot be read as a snapshot, `cannot` that of a
    // readable one whose machine does not fit the M3 form.
    const std::string bad = "Bad snapshot file game.z80: ";
    const std::string cannot = "Cannot store game.z80 as an M3 snapshot: ";
    const std::vector<bad_case> cases = {
        {"empty", [] { return bytes{}; }, bad},
        {"truncated v2",
         [&] {
             bytes f = sf::z80_v23(m128, 23, 3);
             f.resize(f.size() - 100);
             return f;
         },
         bad},
        {"truncated v1",
         [&] {
             bytes f = sf::z80_v1(m48, false);
             // An uncompressed version 1 file has a 30-byte header and 49,152 bytes of memory,
             // 49,182 in all, so this ends inside the memory.
             f.resize(30000);
             return f;
         },
         bad},
        {"unknown extra header",
         [&] {
             bytes f = sf::z80_v23(m48, 23, 0);
             // Byte 30 starts the length of the extra header; the known lengths are 23, 54 and 55.
             f[30] = 40;
             return f;
         },
         bad},
        {"page given twice",
         [&] {
             // Page 8 is bank 5 on a 48K machine, and the complete file already has it.
             const bytes page8 = sf::z80_block(8, sf::bank_bytes(m48, 5));
             return fx::join(sf::z80_v23(m48, 54, 0), page8);
         },
         bad},
        {"page missing",
         [&] {
             // Pages 8 and 4 are there; page 5, which holds bank 0, is left out.
             return fx::join(
                 fx::join(sf::z80_header(m48, 54, 0), sf::z80_block(8, sf::bank_bytes(m48, 5))),
                 sf::z80_block(4, sf::bank_bytes(m48, 2)));
         },
         bad},
        {"page out of range",
         [&] { return fx::join(sf::z80_v23(m48, 54, 0), sf::z80_block(12, bytes(16384, 1))); },
         bad},
        {"block expanding to less than a page",
         [&] {
             // Page 8 expands to 100 bytes instead of 16,384. The other two pages are complete, so
             // its length is the sole defect.
             bytes f = fx::join(sf::z80_header(m48, 54, 0), sf::z80_block(8, bytes(100, 1)));
             f = fx::join(f, sf::z80_block(4, sf::bank_bytes(m48, 2)));
             return fx::join(f, sf::z80_block(5, sf::bank_bytes(m48, 0)));
         },
         bad},
        {"128K .SNA with a wrong size for its paging",
         [&] {
             machine m = m128;
             m.port_7ffd = 0x02; // bank 2 paged: stored twice, one bank longer
             bytes f = sf::sna(m);
             // Takes one bank off: 147,487 - 16,384 = 131,103, a size that is right when the paged
             // bank is neither 2 nor 5 but contradicts the paging byte here.
             f.resize(131103);
             return f;
         },
         bad},
        {"Timex", [&] { return sf::z80_v23(m48, 54, 14); }, cannot},
        {"SP leaves the PC in the ROM", [&] { return sf::z80_v23(with_sp(m48, 0x4001), 54, 0); },
         cannot + "SP is 0x4001, so the PC would be pushed into the ROM\n"},
        {"SP wraps into the ROM", [&] { return sf::z80_v23(with_sp(m128, 0x0001), 54, 4); },
         cannot + "SP is 0x0001, so the PC would be pushed into the ROM\n"},
    };
    for (const bad_case& c : cases)
        for (const args& options : {args{}, args{"-C", "-L"}}) {
            SCOPED_TRACE(c.name);
            fx::temp_dir dir;
            // Kept so that the source can be shown to be unchanged after the refused run.
            const bytes source = c.source();
            const zm_result r = zm(dir, source, options);
            EXPECT_EQ(r.run.status, 1);
            EXPECT_EQ(r.run.out, "");
            EXPECT_EQ(r.files, std::vector<std::string>{"game.z80"});
            EXPECT_EQ(fx::read_file(dir / "game.z80"), source);
            EXPECT_EQ(r.run.err.substr(0, c.line_start.size()), c.line_start);
            // Must come before the next check: for empty output `find` gives npos and `size() - 1`
            // wraps to the same value, so that check would pass.
            ASSERT_FALSE(r.run.err.empty());
            // The first line end is also the last character, which means exactly one line.
            EXPECT_EQ(r.run.err.find('\n'), r.run.err.size() - 1) << r.run.err;
        }
}

TEST(ZmConversion, FilesThatAreNotToBeWritten) {
    const bytes source = sf::z80_v23(sf::storable_machine(2, false), 54, 0);
    {
        fx::temp_dir dir;
        const fx::run_result r = fx::run_m3snap({"-zm", "none.z80", "m3game"}, dir.path(), prog);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, msg::cannot_open(prog, "none.z80"));
        EXPECT_TRUE(dir.files().empty());
    }
    {
        fx::temp_dir dir;
        fx::write_file(dir / "game.z80", source);
        // Source and destination are one file; the run must refuse before it writes, or the source
        // would be lost.
        const fx::run_result r = fx::run_m3snap({"-zm", "game.z80", "game.z80"}, dir.path(), prog);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, msg::cannot_create(prog, "game.z80"));
        EXPECT_EQ(fx::read_file(dir / "game.z80"), source);
    }
    {
        // The data file of the loader m3game would be the source m3gamec.
        fx::temp_dir dir;
        fx::write_file(dir / "m3gamec", source);
        const fx::run_result r = fx::run_m3snap({"-zm", "m3gamec", "m3game"}, dir.path(), prog);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, msg::cannot_create(prog, "m3gamec"));
        EXPECT_EQ(fx::read_file(dir / "m3gamec"), source);
    }
    {
        fx::temp_dir dir;
        fx::write_file(dir / "game.z80", source);
        // A directory takes the name of the data file, so the failure is reported for m3gamec
        // although m3game was asked for.
        fx::fs::create_directory(dir / "m3gamec");
        const fx::run_result r = fx::run_m3snap({"-zm", "game.z80", "m3game"}, dir.path(), prog);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, msg::cannot_create(prog, "m3gamec"));
    }
}

// The source is read as a stream, once, to its end: a FIFO converts; a source that goes on
// for longer than any snapshot is refused.
TEST(ZmConversion, SourcesReadAsAStream) {
    const machine m = sf::storable_machine(12, true);
    {
        fx::temp_dir dir;
        fx::write_file(dir / "file.z80", sf::z80_v23(m, 54, 4));
        // Fatal on failure, because the data file of this ordinary run is what the FIFO run is
        // compared with.
        ASSERT_EQ(fx::run_m3snap({"-zm", "file.z80", "m3file"}, dir.path(), prog).status, 0);
        // Lives to the end of the block and so past the run that reads from it. A FIFO cannot be
        // rewound or read twice.
        const fx::fifo_source fifo(dir / "game.z80", sf::z80_v23(m, 54, 4));
        const fx::run_result r = fx::run_m3snap({"-zm", "game.z80", "m3game"}, dir.path(), prog);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fx::read_file(dir / "m3gamec"), fx::read_file(dir / "m3filec"));
    }
    {
        fx::temp_dir dir;
        // 5,242,880 zero bytes, far above the 147,487 of the longest .SNA file.
        const zm_result r = zm(dir, bytes(5 << 20, 0));
        EXPECT_EQ(r.run.status, 1);
        EXPECT_EQ(r.run.err, "Bad snapshot file game.z80: it is longer than any snapshot\n");
        EXPECT_EQ(r.files, std::vector<std::string>{"game.z80"});
    }
}

TEST(ZmConversion, CommandLineSettings) {
    // `lock` matters only as zero or not zero when it is compared.
    struct row {
        args a;
        bool compress;
        std::uint8_t lock;
    };
    // Switches are taken in either case, and characters after the known letters are accepted, as
    // in -zmx and -Cx.
    const std::vector<row> rows = {
        {{"-zm", "a", "b"}, false, 0},
        {{"-ZM", "a", "b", "-C"}, true, 0},
        {{"-zM", "a", "b", "-c", "-L", "-B3"}, true, 0x20},
        {{"-zmx", "a", "b", "-Cx"}, true, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.a));
        // Parsing alone is tested, so the files a and b need not exist.
        const m3snap::command c = fx::parse(prog, r.a);
        EXPECT_EQ(c.what, m3snap::command::action::convert);
        EXPECT_EQ(c.routine, m3snap::conversion::zm);
        EXPECT_EQ(c.task.options.compress, r.compress);
        EXPECT_EQ(c.task.options.lock, r.lock != 0);
        EXPECT_EQ(c.task.source, "a");
        EXPECT_EQ(c.task.destination, "b");
    }
}

} // namespace

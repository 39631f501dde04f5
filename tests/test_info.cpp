// -i FILE...: what loose files, files inside disk images and disk images hold, one plain
// line per item on standard output, and one line on standard error for each file that
// cannot be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dsk/disk.hpp"
#include "dsk/name.hpp"
#include "fixtures.hpp"
#include "messages.hpp"
#include "snapshot_files.hpp"

namespace {

using m3snap::disk_image;
using m3snap::machine;

// Gives a value the form -i prints a PC in: 0x71 becomes "0x0071" and 0x8123 stays "0x8123". The
// buffer holds "0x", up to five digits and the closing zero, so a 16-bit value is not cut.
std::string hex_word(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

// Ends every line with a newline, the last one too, so that comparing the result with a whole
// output also checks that the output ends in one. An empty list gives an empty text.
std::string lines(const std::vector<std::string>& l) {
    std::string text;
    for (const std::string& line : l)
        text += line + "\n";
    return text;
}

// The lines of -i without what each says of its space as an M3 snapshot (after "; "),
// which InfoFits checks on its own.
std::string without_fit(const std::string& out) {
    std::string text;
    std::size_t from = 0;
    // `end` is the newline that closes the current line. Text after the last newline is dropped,
    // so an output whose final line is not closed comes back one line short and fails the
    // comparison.
    for (std::size_t end; (end = out.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = out.substr(from, end - from);
        // A line without "; " is kept whole, because find then returns npos and substr takes
        // everything.
        text += line.substr(0, line.find("; ")) + "\n";
    }
    return text;
}

// A 48K machine whose stack holds `pc` at SP, as a .SNA file keeps it.
machine with_pc_on_stack(machine m, std::uint16_t pc) {
    // The RAM banks a 48K machine sees at 0x4000, 0x8000 and 0xC000, in that order.
    constexpr std::size_t banks[] = {5, 2, 0};
    for (unsigned k = 0; k < 2; ++k) {
        // The low byte goes to SP and the high byte to SP + 1, each looked up on its own because
        // the pair may straddle two banks: with SP 0xBFFF the low byte lands at offset 0x3FFF of
        // bank 2 and the high byte at offset 0 of bank 0. SP must lie between 0x4000 and 0xFFFE,
        // or the index leaves `banks`.
        const unsigned a = m.sp + k;
        m.ram[banks[a / 0x4000 - 1]][a % 0x4000] = static_cast<std::uint8_t>(pc >> (8 * k));
    }
    return m;
}

// Builds a 48K M3 snapshot from fixed contents, so only the PC and the two compression choices
// differ between calls. Main memory and screen are chosen apart: both alike give "raw blocks" or
// "compressed blocks" in the line of -i, one of each gives "raw and compressed blocks".
fx::m3_snapshot m3_48k(std::uint16_t pc, bool compress_main, bool compress_screen) {
    fx::m3_snapshot s;
    s.memory = fx::mixed_bytes(49152, 4);
    // The word at 74 is where -i finds the PC of a data file, so the lines expected below repeat
    // the value passed here.
    s.set_word(74, pc);
    s.compress_main = compress_main;
    s.compress_screen = compress_screen;
    return s;
}

// With banks 1 and 7 as its extra pages.
fx::m3_snapshot m3_128k(std::uint16_t pc, bool compress_pages) {
    fx::m3_snapshot s = m3_48k(pc, false, false);
    s.is_128k = true;
    // The pages are the banks a 48K machine does not have, in rising order (1, 3, 4, 6, 7), so
    // indexes 0 and 4 are banks 1 and 7. The seeds 20 and 24 keep their contents different.
    for (std::size_t k : {0u, 4u})
        s.pages[k] = fx::mixed_bytes(16384, static_cast<std::uint32_t>(20 + k));
    // Only the extra pages follow `compress_pages`; main memory and screen stay raw. That is why a
    // 128K snapshot built with true is expected as "raw and compressed blocks".
    s.compress_page.fill(compress_pages);
    return s;
}

// `b` made `size` bytes long with 0x1A, as CP/M pads a file's last record.
fx::bytes padded(fx::bytes b, std::size_t size) {
    // `size` should not be below the present length, since resize would then cut the file instead
    // of padding it.
    b.resize(size, 0x1A);
    return b;
}

// `b` with the byte at `at` changed.
fx::bytes changed(fx::bytes b, std::size_t at) {
    // An exclusive or with a nonzero value changes the byte whatever it held, so a case built with
    // this can't match the original by chance.
    b[at] ^= 0x55;
    return b;
}

// One loose file for -i and the line it should get. `line` leaves out the name and the space
// figures, as the test adds the first and without_fit removes the second.
struct file_case {
    std::string name;
    fx::bytes contents;
    std::string line; // what follows "name: "
};

// Builds each file from a machine or snapshot made here, so the expected PC is taken from the same
// object and not copied by hand. The contents decide the answer: several names have no extension
// or one in capitals, and damaged loaders sit beside good ones.
std::vector<file_case> loose_cases() {
    const machine m48 = sf::random_machine(1, false);
    const machine m128 = sf::random_machine(2, true);
    // A 48K .SNA has no field for the PC; it has to be read from the stack, so the test puts a
    // known value there.
    const machine sna48 = with_pc_on_stack(sf::random_machine(3, false), 0x8123);
    machine rom_stack = sf::random_machine(4, false);
    // The edge case: the low byte of the PC would be at 0x3FFF, the last byte of the ROM, which a
    // .SNA does not hold. Only the high byte, at 0x4000, is in RAM, so the PC can't be told.
    rom_stack.sp = 0x3FFF;
    // A 128K .SNA stores banks 5 and 2, the bank at 0xC000, and then the banks not yet stored.
    // With bank 2 paged in, six remain instead of five, so the file is one 16K bank longer than
    // usual and must still be recognised.
    machine bank2 = sf::random_machine(6, true);
    bank2.port_7ffd = 2; // bank 2 at 0xC000 too: stored twice
    fx::bytes cut = m3_48k(0x6000, false, false).data_file();
    // The full length has to be taken before the cut, because the expected line gives both: "30000
    // of" the full size.
    const std::size_t full = cut.size();
    cut.resize(30000);
    const std::string pc48 = ", PC " + hex_word(m48.pc);
    const std::string pc128 = ", PC " + hex_word(m128.pc);
    // For z80_v23 the header length sets the version (23 is version 2, 54 and 55 are version 3)
    // and the last number the machine, which depends on the version: 128K is 3 in version 2 but 4
    // in version 3. A 361-byte loader padded to 384, three 128-byte records, is still known, but
    // 489, a whole record more than 361, is not. Changing byte 300 (BASIC) or 127 (header
    // checksum) spoils a loader; byte 265 lies in its sound registers, which may differ.
    return {
        {"v1.z80", sf::z80_v1(m48, true), ".Z80 version 1, Spectrum 48K" + pc48},
        {"v2.z80", sf::z80_v23(m128, 23, 3), ".Z80 version 2, Spectrum 128K" + pc128},
        {"v3.Z80", sf::z80_v23(m128, 54, 4), ".Z80 version 3, Spectrum 128K" + pc128},
        {"plus2.z80", sf::z80_v23(m128, 54, 12), ".Z80 version 3, Spectrum +2" + pc128},
        {"plus3.z80", sf::z80_v23(m128, 55, 7), ".Z80 version 3, Spectrum +3" + pc128},
        {"unnamed", sf::z80_v23(m48, 54, 0), ".Z80 version 3, Spectrum 48K" + pc48},
        {"raw.z80", sf::z80_v1(m48, false), ".Z80 version 1, Spectrum 48K" + pc48},
        {"pentagon.z80", sf::z80_v23(m128, 54, 9), ".Z80 version 3, Pentagon 128K" + pc128},
        {"game.sna", sf::sna(sna48), ".SNA 48K, Spectrum 48K, PC 0x8123"},
        {"rom.sna", sf::sna(rom_stack),
         ".SNA 48K, Spectrum 48K, PC unknown: the stack is in the ROM"},
        {"twice.sna", sf::sna(bank2), ".SNA 128K, Spectrum 128K, PC " + hex_word(bank2.pc)},
        {"big.SNA", sf::sna(m128), ".SNA 128K, Spectrum 128K" + pc128},
        {"m3game", fx::m3_loader("m3gamec"), "M3 loader for the data file m3gamec"},
        {"copied", padded(fx::m3_loader("COPIEDC"), 384), "M3 loader for the data file COPIEDC"},
        {"too.long", padded(fx::m3_loader("m3gamec"), 489), "not a snapshot file I know"},
        {"other.bas", changed(fx::m3_loader("m3gamec"), 300), "not a snapshot file I know"},
        {"bad.sum", changed(fx::m3_loader("m3gamec"), 127), "not a snapshot file I know"},
        {"sound", changed(fx::m3_loader("m3gamec"), 265), "M3 loader for the data file m3gamec"},
        {"raw", m3_48k(0x8000, false, false).data_file(),
         "M3 data file, Spectrum 48K, raw blocks, PC 0x8000"},
        {"packed", m3_48k(0xABCD, true, true).data_file(),
         "M3 data file, Spectrum 48K, compressed blocks, PC 0xABCD"},
        {"mixed", m3_48k(0x1234, true, false).data_file(),
         "M3 data file, Spectrum 48K, raw and compressed blocks, PC 0x1234"},
        {"m3128c", m3_128k(0xC000, false).data_file(),
         "M3 data file, Spectrum 128K, raw blocks, PC 0xC000"},
        {"m3128p", m3_128k(0xC001, true).data_file(),
         "M3 data file, Spectrum 128K, raw and compressed blocks, PC 0xC001"},
        {"cut", cut,
         "M3 data file, Spectrum 48K, raw blocks, PC 0x6000, cut short: 30000 of " +
             std::to_string(full) + " bytes"},
        {"notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a snapshot file I know"},
        {"empty", {}, "not a snapshot file I know"},
    };
}

// Names all the files in one run, so the test also fixes that lines come in the order of the
// arguments. A file that is readable but unknown is an answer, not an error: the status stays 0
// and standard error empty.
TEST(Info, LooseFilesSayWhatTheyAreAndTheirMachine) {
    fx::temp_dir dir;
    std::vector<std::string> args = {"-i"};
    std::vector<std::string> expected;
    for (const file_case& c : loose_cases()) {
        fx::write_file(dir / c.name, c.contents);
        args.push_back(c.name);
        expected.push_back(c.name + ": " + c.line);
    }
    const fx::run_result r = fx::run_m3snap(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(without_fit(r.out), lines(expected));
}

// What -sm and -zm write, loose and inside an image, raw and compressed, is known again.
TEST(Info, SnapshotsTheProgramWritesAreKnown) {
    fx::temp_dir dir;
    // The PC goes on the stack because the 48K .SNA written below has no other place for it.
    const machine m = with_pc_on_stack(sf::random_machine(12, false), 0x7654);
    const machine m128 = sf::random_machine(13, true);
    fx::write_file(dir / "game.sna", sf::sna(m));
    fx::write_file(dir / "big.z80", sf::z80_v23(m128, 54, 4));
    // The two writes to d.dsk go into the same image: the first creates it and the second adds its
    // pair, so the listing must show both snapshots.
    const std::vector<std::vector<std::string>> writes = {
        {"-sm", "game.sna", "m3a"},        {"-zm", "game.sna", "m3b", "-C"},
        {"-zm", "big.z80", "m3big"},       {"-zm", "big.z80", "m3small", "-C"},
        {"-zm", "big.z80", "d.dsk:m3big"}, {"-zm", "game.sna", "d.dsk:m3b", "-C"},
    };
    for (const std::vector<std::string>& w : writes)
        ASSERT_EQ(fx::run_m3snap(w, dir.path()).status, 0) << w[0] << " " << w[2];
    // The order of these names matters: the loaders and data files whose lines are fully known
    // come first, so they can be compared as one block at the start of the output.
    const fx::run_result r = fx::run_m3snap(
        {"-i", "m3a", "m3ac", "m3b", "m3bc", "m3big", "m3bigc", "m3small", "m3smallc", "d.dsk"},
        dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string pc48 = ", PC 0x7654";
    const std::string pc128 = ", PC " + hex_word(m128.pc);
    const std::vector<std::string> expected = {
        "m3a: M3 loader for the data file m3ac",
        "m3ac: M3 data file, Spectrum 48K, raw blocks" + pc48,
        "m3b: M3 loader for the data file m3bc",
        "m3bc: M3 data file, Spectrum 48K, compressed blocks" + pc48,
        "m3big: M3 loader for the data file m3bigc",
        "m3bigc: M3 data file, Spectrum 128K, raw blocks" + pc128,
        "m3small: M3 loader for the data file m3smallc",
    };
    const std::string out = without_fit(r.out);
    // Compares only the start of the output; m3smallc and the image are checked separately below.
    EXPECT_EQ(out.substr(0, lines(expected).size()), lines(expected));
    // The encoder stores a block raw when compressing would not make it shorter.
    EXPECT_NE(out.find("\nm3smallc: M3 data file, Spectrum 128K, "), std::string::npos);
    // Matches both "compressed blocks" and "raw and compressed blocks", so the test holds
    // whichever blocks the encoder left raw, as long as one was compressed.
    EXPECT_NE(out.find("compressed blocks" + pc128 + "\n"), std::string::npos) << out;
    // The names were given in small letters but are stored in the image in capitals. The leading
    // newline makes the match start at the beginning of a line.
    EXPECT_NE(out.find("\nd.dsk: M3 snapshot M3BIG, data file M3BIGC, Spectrum 128K, raw "
                         "blocks" +
                         pc128 + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nd.dsk: M3 snapshot M3B, data file M3BC, Spectrum 48K, compressed "
                         "blocks" +
                         pc48 + "\n"),
              std::string::npos)
        << out;
}

// Also checks that a file named twice is reported twice: repeated arguments are not merged.
TEST(Info, TheSwitchIsOneArgumentOfEitherCase) {
    fx::temp_dir dir;
    fx::write_file(dir / "m3game", fx::m3_loader("m3gamec"));
    const std::string line = "m3game: M3 loader for the data file m3gamec\n";
    for (const char* sw : {"-i", "-I"}) {
        const fx::run_result r = fx::run_m3snap({sw, "m3game"}, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, line);
    }
    const fx::run_result twice = fx::run_m3snap({"-i", "m3game", "m3game"}, dir.path());
    EXPECT_EQ(twice.out, line + line);
}

// A disk holding a 48K and a 128K snapshot, a loader without its data file, a data file
// without its loader, a loader whose data file is something else, and a text file.
disk_image sample_disk(const std::string& name) {
    // Files are written in the order the listing test expects them back, so a new file here needs
    // its line there, and the "9 files" count changed.
    disk_image disk = disk_image::blank(name);
    const auto put = [&disk, &name](const char* file, const fx::bytes& contents) {
        disk.write(0, m3snap::plus3_name_of(file, name), contents);
    };
    put("m3game", fx::m3_loader("M3GAMEC"));
    put("m3gamec", m3_48k(0x8000, true, true).data_file());
    // The eighth letter gives way to the C, as a +3 name has at most eight characters before its
    // type: LONGNAME goes with LONGNAMC, while M3GAME simply becomes M3GAMEC.
    put("longname", fx::m3_loader("LONGNAMC"));
    put("longnamc", m3_128k(0x9000, false).data_file());
    put("lost", fx::m3_loader("LOSTC"));
    const fx::bytes alone = m3_48k(0x7000, false, false).data_file();
    // The disk keeps lengths in 128-byte records, so 211 bytes are read back as 256. That is why
    // the listing says "256 bytes" and "cut short: 256 of" the full size. In the same way the 3
    // bytes of OTHERC are listed as 128.
    put("alonec", fx::bytes(alone.begin(), alone.begin() + 211));
    put("other", fx::m3_loader("OTHERC"));
    put("otherc", {1, 2, 3});
    put("read.me", {'h', 'i'});
    return disk;
}

// Checks the whole listing in order: the image itself, each file as it was written, the snapshots
// and loaders, and last the data file that no loader names.
TEST(Info, DiskImagesListEveryFileAndEveryM3Snapshot) {
    fx::temp_dir dir;
    const disk_image disk = sample_disk("games.dsk");
    fx::write_file(dir / "games.dsk", disk.serialised());
    fx::write_file(dir / "image.bin", disk.serialised()); // known by its content
    for (const std::string name : {"games.dsk", "image.bin"}) {
        SCOPED_TRACE(name);
        const fx::run_result r = fx::run_m3snap({"-i", name}, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Worked out from the disk object, so the test does not depend on how many blocks the
        // sample files take.
        const std::string free =
            std::to_string(disk.free_blocks() * disk.layout().block_size / 1024);
        // A loader shows 361 bytes because its +3DOS header holds the exact length; counted in
        // records, like the files without a header, it would show 384.
        const std::string loader = ": 361 bytes, +3DOS BASIC program, LINE 1";
        EXPECT_EQ(
            without_fit(r.out),
            lines({name + ": +3 disk image, standard form, 40 tracks, 1 side, 9 files, " + free +
                       "K free",
                   name + ":M3GAME" + loader,
                   name + ":M3GAMEC: " +
                       std::to_string(disk.read(0, *m3snap::to_plus3_name("m3gamec"))->size()) +
                       " bytes",
                   name + ":LONGNAME" + loader,
                   name + ":LONGNAMC: " +
                       std::to_string(disk.read(0, *m3snap::to_plus3_name("longnamc"))->size()) +
                       " bytes",
                   name + ":LOST" + loader, name + ":ALONEC: 256 bytes", name + ":OTHER" + loader,
                   name + ":OTHERC: 128 bytes", name + ":READ.ME: 128 bytes",
                   name + ": M3 snapshot M3GAME, data file M3GAMEC, Spectrum 48K, compressed "
                          "blocks, PC 0x8000",
                   name + ": M3 snapshot LONGNAME, data file LONGNAMC, Spectrum 128K, raw "
                          "blocks, PC 0x9000",
                   name + ": M3 loader LOST without its data file LOSTC",
                   name + ": M3 loader OTHER, but OTHERC is not an M3 data file",
                   name +
                       ": M3 data file ALONEC without a loader, Spectrum 48K, raw blocks, "
                       "PC 0x7000, cut short: 256 of " +
                       std::to_string(m3_48k(0x7000, false, false).data_file().size()) +
                       " bytes"}));
    }
}

// The name is found whatever its case and is echoed as it was typed, so "m3game" stays in small
// letters. The data file's name comes from the loader's own record and keeps its capitals.
TEST(Info, FilesInsideImagesAreDescribedAsLooseOnes) {
    fx::temp_dir dir;
    fx::write_file(dir / "games.DSK", sample_disk("games.DSK").serialised());
    const fx::run_result r = fx::run_m3snap(
        {"-i", "games.DSK:m3game", "games.DSK:M3GAMEC", "games.DSK:read.me"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(without_fit(r.out), lines({"games.DSK:m3game: M3 loader for the data file M3GAMEC",
                            "games.DSK:M3GAMEC: M3 data file, Spectrum 48K, compressed blocks, "
                            "PC 0x8000",
                            "games.DSK:read.me: not a snapshot file I know"}));
}

// Puts each unreadable file between two good ones, so a program that stopped at the first failure
// would lose the second good line.
TEST(Info, WhatCannotBeReadGetsOneLineAndTheOthersAreStillShown) {
    fx::temp_dir dir;
    fx::write_file(dir / "m3game", fx::m3_loader("m3gamec"));
    fx::bytes z80 = sf::z80_v23(sf::random_machine(5, true), 54, 4);
    z80.resize(z80.size() - 100);
    fx::write_file(dir / "cut.z80", z80);
    fx::write_file(dir / "short.sna", fx::bytes(1000, 0));
    fx::write_file(dir / "timex.z80", sf::z80_v23(sf::random_machine(5, false), 54, 14));
    fx::write_file(dir / "fake.dsk", fx::bytes(5000, 0xE5));
    fx::write_file(dir / "games.dsk", sample_disk("games.dsk").serialised());
    // A track takes 256 + 9 x 512 = 4864 bytes behind the 256-byte disk header, so 6000 bytes end
    // inside the second track. Without a whole directory the image is refused, unlike one cut
    // further on, which is still listed.
    fx::bytes torn = sample_disk("torn.dsk").serialised();
    torn.resize(6000); // into the directory's track
    fx::write_file(dir / "torn.dsk", torn);
    fx::fs::create_directory(dir / "folder");
    // One byte more than the largest .DSK file (256 + 2 x 255 tracks of 65535 bytes), told
    // by its name or by its signature.
    for (const char* big : {"huge.dsk", "huge.bin"}) {
        fx::write_file(dir / big, fx::join(fx::bytes{'M', 'V', ' ', '-', ' ', 'C', 'P', 'C'},
                                           fx::bytes(248, 0)));
        // Lengthens the file on disk from its 256-byte header to 33423107 bytes, so the test
        // needn't build that much in memory.
        fx::fs::resize_file(dir / big, 256 + 2u * 255 * 65535 + 1);
    }
    struct row {
        std::string name;
        std::string err_start; // the whole line starts so and names the file
    };
    // Where the text ends in a newline the whole message is fixed; the other rows fix the kind of
    // error and the file name and leave the detail after the colon open. timex.z80 is well formed,
    // so it is reported as impossible to store and not as a bad file.
    const std::vector<row> rows = {
        {"missing", msg::cannot_open("m3snap", "missing")},
        {"folder", "m3snap: Cannot open folder: a folder: give its files, for instance folder/*\n"},
        {"cut.z80", "Bad snapshot file cut.z80: "},
        {"short.sna", "Bad snapshot file short.sna: "},
        {"timex.z80", "Cannot store timex.z80 as an M3 snapshot: "},
        {"fake.dsk", "Bad disk image fake.dsk: "},
        {"torn.dsk", "Bad disk image torn.dsk: "},
        {"huge.dsk", "Bad disk image huge.dsk: larger than any disk image\n"},
        {"huge.bin", "Bad disk image huge.bin: larger than any disk image\n"},
        {"games.dsk:nothere", msg::cannot_open("m3snap", "games.dsk:nothere")},
        {"none.dsk:m3game", msg::cannot_open("m3snap", "none.dsk:m3game")},
        {"games.dsk:much.too.long", "Bad file name much.too.long in games.dsk: "},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const fx::run_result r = fx::run_m3snap({"-i", "m3game", c.name, "m3game"}, dir.path());
        // One failure is enough for status 1, even though both good files were described.
        EXPECT_EQ(r.status, 1);
        const std::string line = "m3game: M3 loader for the data file m3gamec\n";
        EXPECT_EQ(r.out, line + line);
        // rfind from position 0 can only match at the start, so this asks whether the message
        // begins with err_start.
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
        // The first newline is also the last character, so there is exactly one line. On an empty
        // text both sides would be npos and agree; the check before this one rules that out.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    // Describing a damaged image must leave its bytes as they were.
    EXPECT_EQ(fx::read_file(dir / "torn.dsk"), torn);
}

TEST(Info, AFailedWriteOfTheLinesIsAWriteError) {
    fx::temp_dir dir;
    fx::write_file(dir / "m3game", fx::m3_loader("m3gamec"));
    // Makes /dev/full the program's standard output, where every write fails as if the disk were
    // full. If the device can't be opened, output goes where it normally would and the status
    // check below fails.
    const fx::run_result r = fx::run_m3snap_with({"-i", "m3game"}, dir.path(), [] {
        const int fd = open("/dev/full", O_WRONLY);
        if (fd >= 0) dup2(fd, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, msg::write_error("standard output"));
}

// cpmtools put the two files that -sm writes onto a disk that dskform formatted, in the
// standard and the extended form.
TEST(Info, ImagesMadeByCpmtoolsShowTheSnapshotOnThem) {
    for (const std::string type : {"dsk", "edsk"}) {
        SCOPED_TRACE(type);
        fx::temp_dir dir;
        const machine m = with_pc_on_stack(sf::random_machine(9, false), 0x9ABC);
        fx::write_file(dir / "game.sna", sf::sna(m));
        ASSERT_EQ(fx::run_m3snap({"-sm", "game.sna", "m3game"}, dir.path()).status, 0);
        // The shell starts in the test's folder so that the tools can use plain file names. The
        // quotes allow spaces in the path, but not a single quote.
        const std::string cd = "cd '" + dir.path().string() + "' && ";
        // Both tools must be installed: && passes on the failure of either, and the assertion then
        // ends the test.
        ASSERT_EQ(std::system((cd + "dskform -type " + type +
                               " -format pcw180 disk.dsk >/dev/null 2>&1 && cpmcp -f pcw -T " +
                               type + " disk.dsk m3game m3gamec 0:")
                                  .c_str()),
                  0);
        const fx::run_result r = fx::run_m3snap({"-i", "disk.dsk", "disk.dsk:m3gamec"}, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string out = without_fit(r.out);
        // cpmcp was given small letters, but the directory holds capitals, so the listing shows
        // M3GAME.
        EXPECT_NE(out.find("\ndisk.dsk:M3GAME: 361 bytes, +3DOS BASIC program"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\ndisk.dsk: M3 snapshot M3GAME, data file M3GAMEC, Spectrum 48K, "
                           "raw blocks, PC 0x9ABC\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("disk.dsk:m3gamec: M3 data file, Spectrum 48K, raw blocks, PC 0x9ABC\n"),
                  std::string::npos)
            << out;
    }
}

} // namespace

namespace {

// A disk imaged short is still listed, with one line for each track passed over, and a
// file on the tracks that are there still converts.
TEST(Info, ADiskImagedShortIsListedWithWhatWasPassedOver) {
    fx::temp_dir dir;
    fx::write_file(dir / "game.sna", fx::random_sna(7));
    ASSERT_EQ(fx::run_m3snap({"-sm", "game.sna", "short.dsk:m3game"}, dir.path()).status, 0);
    fx::bytes image = fx::read_file(dir / "short.dsk");
    constexpr std::size_t track_block = 256 + 9 * 512;
    // Keeps the disk header and tracks 0 to 29 of 40. A raw 48K snapshot fills about eleven tracks
    // of 4608 data bytes, so its files lie wholly in the part that is kept.
    image.resize(256 + 30 * track_block);
    fx::write_file(dir / "short.dsk", image);
    const fx::run_result r = fx::run_m3snap({"-i", "short.dsk"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The track count is still 40, the number the disk was made with, not the number present in
    // the file.
    EXPECT_EQ(r.out.rfind("short.dsk: +3 disk image, standard form, 40 tracks, 1 side, 2 files", 0),
              0u)
        << r.out;
    // Counts the lines about missing tracks; ++at steps past each match so that it isn't found
    // again. The ten tracks, being consecutive, share one line.
    std::size_t passed = 0;
    for (std::size_t at = 0; (at = r.out.find("\nshort.dsk: passed over: ", at)) !=
                             std::string::npos;
         ++at)
        ++passed;
    EXPECT_EQ(passed, 1u) << r.out;
    EXPECT_NE(r.out.find("\nshort.dsk: passed over: tracks 30 to 39 side 0 are cut short\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("short.dsk: M3 snapshot M3GAME, data file M3GAMEC"), std::string::npos);
    EXPECT_EQ(fx::run_m3snap({"-ms", "short.dsk:m3gamec", "back.sna"}, dir.path()).status, 0);
}

} // namespace

namespace {

// Each file is rounded up by itself, because two files can't share a block: 361 and 600 bytes take
// 1K + 1K = 2K, though together they are under 1K.
std::size_t kilobytes_on_plus3(std::size_t loader, std::size_t data) {
    return (loader + 1023) / 1024 + (data + 1023) / 1024; // +3 disks have 1K blocks
}

// What -i says a snapshot file takes as an M3 snapshot, raw and with -C, is what -zm makes
// of it, and the K those two files take on a +3 disk; an M3 snapshot on a disk says the K
// its files take there.
TEST(InfoFits, WhatASnapshotTakesIsWhatZmMakesOfIt) {
    fx::temp_dir dir;
    fx::write_file(dir / "big.z80", sf::z80_v23(sf::random_machine(21, true), 54, 4));
    std::string expected = "big.z80: .Z80 version 3, Spectrum 128K, PC ";
    const fx::run_result r = fx::run_m3snap({"-i", "big.z80"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string fits;
    // The order matters: both passes write the same two files, so after the loop the ones made
    // with -C are left, and the check of the disk below reads their sizes.
    for (const bool compress : {false, true}) {
        std::vector<std::string> zm = {"-zm", "big.z80", "m3big"};
        if (compress) zm.push_back("-C");
        ASSERT_EQ(fx::run_m3snap(zm, dir.path()).status, 0);
        const std::size_t loader = fx::fs::file_size(dir / "m3big");
        const std::size_t data = fx::fs::file_size(dir / "m3bigc");
        fits += (compress ? ", with -C " : "as M3 ") + std::to_string(loader + data) + " bytes, " +
                std::to_string(kilobytes_on_plus3(loader, data)) + "K on a +3 disk";
    }
    // Compares everything after the first "; ". If there were none, npos + 2 would wrap round to 1
    // and the comparison would fail instead of throwing.
    EXPECT_EQ(r.out.substr(r.out.find("; ") + 2), fits + "\n") << r.out;
    ASSERT_EQ(fx::run_m3snap({"-zm", "big.z80", "d.dsk:m3big", "-C"}, dir.path()).status, 0);
    const fx::run_result d = fx::run_m3snap({"-i", "d.dsk"}, dir.path());
    const std::string k = std::to_string(kilobytes_on_plus3(fx::fs::file_size(dir / "m3big"),
                                                            fx::fs::file_size(dir / "m3bigc")));
    // For a snapshot already on a disk only the K is given, and it must equal the sum for the
    // loose -C files.
    EXPECT_NE(d.out.find("; " + k + "K on a +3 disk\n"), std::string::npos) << d.out;
}

} // namespace

// Snapshots in the forms users hold them, through the built program: inside a ZIP archive
// made by zip (one member named, or the archive for every snapshot in it), compressed by
// gzip, and what is no snapshot (a tape, a folder, a text in an archive) named for what it
// is. Each snapshot comes out as the loose file gives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "m3_machines.hpp"
#include "snapshot_files.hpp"

namespace {

using args = std::vector<std::string>;

struct archive_runs : ::testing::Test {
    fx::temp_dir dir;
    void SetUp() override {
        fx::fs::create_directories(dir / "pack" / "sub");
        fx::write_file(dir / "pack" / "Manic Miner.z80", sf::z80_v23(sf::storable_machine(51, false), 23, 0));
        fx::write_file(dir / "pack" / "sub" / "jet.sna", fx::random_sna(52));
        fx::write_file(dir / "pack" / "readme.txt", {'h', 'i', '\n'});
        // Run inside pack, so that members are named sub/jet.sna and not pack/sub/jet.sna; the
        // tests use these names after "games.zip:".
        fx::shell_ok(dir / "pack", "zip -q -r ../games.zip 'Manic Miner.z80' sub readme.txt");
        // -k keeps manic.z80 beside manic.z80.gz. The copy gives the file a name without a blank.
        fx::shell_ok(dir.path(), "cp 'pack/Manic Miner.z80' manic.z80 && gzip -k manic.z80");
    }
    // The M3 data file that -zm makes of `source`.
    fx::bytes zm(const std::string& source) {
        // The program is given zmout, and the data file is read back from zmoutc. Every call uses
        // that same name, so the bytes are returned before another call can replace them.
        const fx::run_result r = fx::run_m3snap({"-zm", source, "zmout"}, dir.path());
        EXPECT_EQ(r.status, 0) << source << ": " << r.err;
        return fx::read_file(dir / "zmoutc");
    }
};

TEST_F(archive_runs, ZmReadsAMemberOfAnArchiveAndAGzipFile) {
    // The loose file's result is the reference. The archive and gzip forms must match it byte for
    // byte, so nothing of the container may reach the output.
    const fx::bytes loose = zm("pack/Manic Miner.z80");
    EXPECT_EQ(zm("games.zip:Manic Miner.z80"), loose);
    EXPECT_EQ(zm("manic.z80.gz"), loose);
    EXPECT_EQ(zm("games.zip:sub/jet.sna"), zm("pack/sub/jet.sna"));
    // A member that is missing fails like a missing file, with the full archive:member name in the
    // message.
    const fx::run_result missing = fx::run_m3snap({"-zm", "games.zip:nothere.z80", "x"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "m3snap: Cannot open games.zip:nothere.z80\n");
}

TEST_F(archive_runs, ZdTakesAnArchiveForEverySnapshotInIt) {
    const fx::run_result r = fx::run_m3snap({"-zd", "games.zip", "games.dsk", "-C"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // Just the start of each line is looked for, up to the machine; what follows is left open.
    EXPECT_NE(r.out.find("games.zip:Manic Miner.z80: games.dsk:MANICMI, Spectrum 48K, "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("games.zip:sub/jet.sna: games.dsk:JET, Spectrum 48K, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("games.zip:readme.txt: passed over: not a snapshot file\n"), std::string::npos)
        << r.out;
    // The text file is passed over and not counted: neither as a source nor as left out.
    EXPECT_NE(r.out.find("2 sources: 2 stored, 0 already there, 0 left out; 1 image written\n"),
              std::string::npos)
        << r.out;
    // The data file on the disk is the listed name MANICMI with C added, as zmout became zmoutc.
    const fx::run_result mz = fx::run_m3snap({"-mz", "games.dsk:MANICMIC", "a.z80"}, dir.path());
    ASSERT_EQ(mz.status, 0) << mz.err;
    // Storing the loose file after its zipped twin must find it already there, so the two are told
    // to be the same snapshot by content, not by source name.
    const fx::run_result again = fx::run_m3snap({"-zd", "pack/Manic Miner.z80", "games.dsk"}, dir.path());
    EXPECT_EQ(again.out.rfind("pack/Manic Miner.z80: already on games.dsk:MANICMI\n", 0), 0u) << again.out;
}

TEST_F(archive_runs, InfoListsAnArchiveMemberByMember) {
    const fx::run_result r = fx::run_m3snap({"-i", "games.zip", "manic.z80.gz"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The archive also has an entry for the folder sub/, which is not among the 3 files.
    EXPECT_EQ(r.out.rfind("games.zip: ZIP archive, 3 files\n", 0), 0u) << r.out;
    // The leading line break pins the match to the start of a line.
    EXPECT_NE(r.out.find("\ngames.zip:Manic Miner.z80: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ngames.zip:sub/jet.sna: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ngames.zip:readme.txt: passed over: not a snapshot file\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nmanic.z80.gz: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not a snapshot file I know"), std::string::npos) << r.out;
    const fx::run_result one = fx::run_m3snap({"-i", "games.zip:sub/jet.sna"}, dir.path());
    EXPECT_EQ(one.status, 0) << one.err;
    // A member named directly begins the output with its own line, without the heading of the
    // archive.
    EXPECT_EQ(one.out.rfind("games.zip:sub/jet.sna: .SNA", 0), 0u) << one.out;
}

TEST_F(archive_runs, WhatIsNoSnapshotIsNamedForWhatItIs) {
    // The backslashes are doubled so that printf, not C++, reads the octal codes. \023\000 is the
    // block length 19: flag, type, ten characters of name, three words and a last byte.
    fx::shell_ok(dir.path(), "printf '\\023\\000\\000\\003GAME      \\000\\001\\000\\200\\000\\200\\003' > game.tap");
    fx::fs::create_directories(dir / "folder");
    struct row {
        args a;
        std::string err;
    };
    // Each message is compared whole, advice included, so a change of wording in the program has
    // to be made here too.
    const std::vector<row> rows = {
        {{"-zm", "game.tap", "out"},
         "Bad snapshot file game.tap: a tape image, not a snapshot: load it in an emulator and save a snapshot\n"},
        {{"-zm", "folder", "out"}, "m3snap: Cannot open folder: a folder: give its files, for instance folder/*\n"},
        {{"-zm", "games.zip", "out"},
         "Bad snapshot file games.zip: a ZIP archive: name one of its snapshots, games.zip:NAME, or give "
         "the archive to -zd, -p or -i\n"},
    };
    for (const row& c : rows) {
        // a[1] is the source given to -zm.
        SCOPED_TRACE(c.a[1]);
        const fx::run_result r = fx::run_m3snap(c.a, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fx::fs::exists(dir / "out"));
    }
}

// A .SCR file is the screen memory alone: -p draws it.
TEST_F(archive_runs, PictureDrawsAScreenFile) {
    // 6,144 bytes of pixels and 768 of attributes make 6,912.
    fx::bytes scr = fx::random_bytes(6912, 53);
    fx::write_file(dir / "title.scr", scr);
    const fx::run_result r = fx::run_m3snap({"-p", "title.scr", "title.png"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    fx::shell_ok(dir.path(), "pngcheck -q title.png");
    // The same screen as a snapshot's memory draws the same picture.
    fx::bytes ram = fx::random_bytes(49152, 54);
    // The RAM in a 48K .sna starts at 0x4000, where the screen is, so the screen goes in front.
    // The other 42,240 bytes stay random and must not change the picture.
    std::copy(scr.begin(), scr.end(), ram.begin());
    // A 48K .sna keeps PC on the stack, so SP has to point into RAM: 0xFF00 is offset 0xBF00 of
    // the 0xC000 bytes. Byte 25 is the interrupt mode.
    std::array<std::uint8_t, 27> header{};
    header[23] = 0x00;
    header[24] = 0xFF; // SP 0xFF00
    header[25] = 1;
    fx::write_file(dir / "same.sna", fx::sna_file(header, ram));
    ASSERT_EQ(fx::run_m3snap({"-p", "same.sna", "same.png"}, dir.path()).status, 0);
    // Compares the PNG files themselves, so both forms must be drawn and written alike.
    EXPECT_EQ(fx::read_file(dir / "title.png"), fx::read_file(dir / "same.png"));
    const fx::run_result sheet = fx::run_m3snap({"-p", "games.zip", "sheet.png"}, dir.path());
    EXPECT_EQ(sheet.status, 0) << sheet.err;
    // The archive counts as one file; its text file is not reported as left out.
    EXPECT_NE(sheet.out.find("1 file: 2 screens drawn on 1 page, 0 left out\n"), std::string::npos) << sheet.out;
}

} // namespace

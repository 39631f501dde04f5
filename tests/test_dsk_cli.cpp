// Conversions with files inside +3 disk images (IMAGE:NAME), run through the built
// program in fresh directories: they give what the same conversions give through loose
// files, and a conversion that fails leaves the image byte for byte, with no file beside.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "dsk/disk.hpp"
#include "dsk/name.hpp"
#include "fixtures.hpp"
#include "messages.hpp"

namespace {

using args = std::vector<std::string>;
using m3snap::disk_image;

// The name that the expected messages built by msg::cannot_open and msg::cannot_create carry.
const std::string prog = "m3snap";

// Rounds the length up to whole 128-byte records and fills the gap with 0x1A, as a file without a
// header comes back from an image: 361 bytes become 384 and 5000 become 5120. Contents that
// already fill their last record, and empty contents, come back unchanged.
fx::bytes as_records(fx::bytes contents) {
    contents.resize((contents.size() + 127) / 128 * 128, 0x1A);
    return contents;
}

m3snap::plus3_name name_of(const std::string& n) {
    return m3snap::plus3_name_of(n, "img.dsk");
}

// Parses the image afresh from the file on each call, so it sees what the program really wrote. A
// name that is not on the disk fails the test but still returns empty bytes, so the caller's own
// comparison runs as well.
fx::bytes member(const fx::fs::path& image, const std::string& name) {
    const disk_image disk(fx::read_file(image), image.string());
    const auto contents = disk.read(0, name_of(name));
    EXPECT_TRUE(contents.has_value()) << name;
    return contents.value_or(fx::bytes{});
}

// EXPECT rather than ASSERT, since a fatal gtest assertion cannot be used in a function that
// returns a value. After a failed run the caller therefore goes on, with the program's error text
// already in the report.
fx::run_result run_ok(const args& a, const fx::fs::path& dir) {
    const fx::run_result r = fx::run_m3snap(a, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
}

// A 128K data file with all five extra pages, and its loader holding sound registers.
fx::bytes data_128k() {
    fx::m3_snapshot s;
    s.random_registers(21);
    s.memory = fx::mixed_bytes(49152, 21);
    s.is_128k = true;
    // A different seed for each page, so that pages written in the wrong order change the result.
    for (std::size_t k = 0; k < s.pages.size(); ++k)
        s.pages[k] = fx::mixed_bytes(16384, static_cast<std::uint32_t>(30 + k));
    s.compress_main = true;
    return s.data_file();
}

fx::bytes data_48k() {
    fx::m3_snapshot s;
    s.random_registers(22);
    s.memory = fx::mixed_bytes(49152, 22);
    s.compress_screen = true;
    return s.data_file();
}

// The last 16 bytes become 1, 14, 27 and so on up to 196: all different and none zero, so a lost
// or misplaced register shows in the converted file.
fx::bytes loader_with_sound() {
    fx::bytes l = fx::m3_loader("m3gamec");
    for (std::size_t i = 0; i < 16; ++i)
        l[l.size() - 16 + i] = static_cast<std::uint8_t>(i * 13 + 1);
    return l;
}

TEST(ImageConversions, SnaToM3IntoAnImageWritesTheLooseFilesOnIt) {
    const fx::bytes sna = fx::random_sna(31);
    fx::temp_dir loose;
    fx::write_file(loose / "game.sna", sna);
    run_ok({"-sm", "game.sna", "m3game", "-L"}, loose.path());

    // None of these images exists beforehand, so the conversion has to create it. The names also
    // cover an extension in capitals and one that occurs twice, where only the colon ends the
    // image's name.
    for (const char* image : {"new.dsk", "New.DSK", "x.dsk.dsk"}) {
        SCOPED_TRACE(image);
        fx::temp_dir dir;
        fx::write_file(dir / "game.sna", sna);
        run_ok({"-sm", "game.sna", std::string(image) + ":m3game", "-L"}, dir.path());
        // Sorted because the place of the image's name varies: New.DSK comes before game.sna, as
        // capitals sort first, while new.dsk and x.dsk.dsk come after it.
        std::vector<std::string> names{"game.sna", image};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir.files(), names);
        EXPECT_EQ(fx::read_file(dir / image).size(), 194816u);
        // The loader is compared exactly because its header on the disk keeps the length in bytes.
        // The data file has no header, so its length is known only in whole records and the loose
        // file has to be padded first.
        EXPECT_EQ(member(dir / image, "m3game"), fx::read_file(loose / "m3game"));
        EXPECT_EQ(member(dir / image, "m3gamec"), as_records(fx::read_file(loose / "m3gamec")));
        const auto files = disk_image(fx::read_file(dir / image), image).files();
        // ASSERT, because the lines below index both entries.
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(m3snap::plus3_text(files[0].name), "M3GAME");
        EXPECT_TRUE(files[0].header.has_value());
        EXPECT_EQ(m3snap::plus3_text(files[1].name), "M3GAMEC");
        EXPECT_FALSE(files[1].header.has_value());
    }
}

// Warnings and notices wait until the image is written, then say what the loose
// conversion says.
TEST(ImageConversions, WarningsAndNoticesComeOnceTheImageIsWritten) {
    fx::bytes rom = fx::random_sna(5);
    rom[23] = 0xFF; // SP 0x3FFF
    rom[24] = 0x3F;
    fx::temp_dir dir;
    fx::write_file(dir / "rom.sna", rom);
    // The loader that would go with this data, lone, is left out on purpose: without it the 128K
    // conversion gives the sound notice expected below.
    fx::write_file(dir / "lonec", data_128k());
    const fx::run_result sm = fx::run_m3snap({"-sm", "rom.sna", "img.dsk:m3rom"}, dir.path());
    EXPECT_EQ(sm.status, 0);
    EXPECT_EQ(sm.out, "");
    EXPECT_EQ(sm.err, msg::rom_stack_warning);
    const fx::run_result mz = fx::run_m3snap({"-mz", "lonec", "img.dsk:lone.z80"}, dir.path());
    EXPECT_EQ(mz.status, 0);
    EXPECT_EQ(mz.out, msg::sound_notice);
    EXPECT_EQ(mz.err, "");
    // The exact length, not the 384 bytes of three whole records, so the header's length is what
    // the read goes by.
    EXPECT_EQ(member(dir / "img.dsk", "m3rom").size(), 361u);
    EXPECT_FALSE(member(dir / "img.dsk", "lone.z80").empty());
}

TEST(ImageConversions, WritingAgainReplacesTheSnapshotAndKeepsOtherFiles) {
    fx::temp_dir dir;
    disk_image disk = disk_image::blank("img.dsk");
    disk.write(0, name_of("keep.me"), fx::random_bytes(5000, 1));
    fx::write_file(dir / "img.dsk", disk.serialised());
    fx::write_file(dir / "a.sna", fx::random_sna(1));
    fx::write_file(dir / "b.sna", fx::random_sna(2));
    run_ok({"-sm", "a.sna", "img.dsk:m3game"}, dir.path());
    run_ok({"-sm", "b.sna", "img.dsk:m3game"}, dir.path());
    // The reference comes from b.sna, the second snapshot written, so data left over from a.sna
    // would not match it.
    run_ok({"-sm", "b.sna", "loose"}, dir.path());
    const disk_image after(fx::read_file(dir / "img.dsk"), "img.dsk");
    EXPECT_EQ(after.files().size(), 3u);
    EXPECT_EQ(after.read(0, name_of("keep.me")), as_records(fx::random_bytes(5000, 1)));
    EXPECT_EQ(after.read(0, name_of("m3gamec")), as_records(fx::read_file(dir / "loosec")));
    // Blocks are 1K, so the three files round up to 5, 1 and 49, which leaves 118 of the 173. If
    // the first m3game and m3gamec kept their blocks when replaced, 50 fewer would be free.
    EXPECT_EQ(after.free_blocks(), 173u - 5 - 1 - 49); // 5000, 361 and 49363 bytes
}

TEST(ImageConversions, ReadingFromAnImageGivesWhatTheLooseFilesGive) {
    struct read_case {
        const char* what;
        fx::bytes data;
        bool with_loader;
        args conversion; // source and destination appended
        const char* destination;
    };
    const read_case cases[] = {
        {"-ms 48K", data_48k(), true, {"-ms"}, "out.sna"},
        {"-ms 48K without loader", data_48k(), false, {"-ms"}, "out.sna"},
        {"-mz 48K", data_48k(), false, {"-mz"}, "out.z80"},
        {"-mz 128K with loader", data_128k(), true, {"-mz"}, "out.z80"},
        {"-mz 128K without loader", data_128k(), false, {"-mz"}, "out.z80"},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::temp_dir loose;
        fx::write_file(loose / "m3gamec", c.data);
        if (c.with_loader) fx::write_file(loose / "m3game", loader_with_sound());
        args a = c.conversion;
        // The source lands at a[1], straight after the conversion's flag. The image run below
        // changes that one element and keeps everything else the same.
        a.insert(a.end(), {"m3gamec", c.destination, "-B5"});
        const fx::run_result want = run_ok(a, loose.path());

        fx::temp_dir dir;
        disk_image disk = disk_image::blank("img.dsk");
        disk.write(0, name_of("m3gamec"), c.data);
        if (c.with_loader) disk.write(0, name_of("m3game"), loader_with_sound());
        fx::write_file(dir / "img.dsk", disk.serialised());
        // Capitals here, though the file was written as m3gamec: names inside an image have to
        // match whatever their case.
        a[1] = "img.dsk:M3GAMEC";
        const fx::run_result got = run_ok(a, dir.path());
        EXPECT_EQ(got.out, want.out);
        EXPECT_EQ(got.err, want.err);
        EXPECT_EQ(fx::read_file(dir / c.destination), fx::read_file(loose / c.destination));
        // Reading must not rewrite the image, even with equivalent contents.
        EXPECT_EQ(fx::read_file(dir / "img.dsk"), disk.serialised());
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"img.dsk", c.destination}));
    }
}

TEST(ImageConversions, RoundTripThroughAnImageMatchesTheLooseRoundTrip) {
    const fx::bytes sna = fx::random_sna(40);
    fx::temp_dir loose;
    fx::write_file(loose / "game.sna", sna);
    run_ok({"-sm", "game.sna", "m3game"}, loose.path());
    run_ok({"-ms", "m3gamec", "back.sna", "-B2"}, loose.path());
    run_ok({"-mz", "m3gamec", "back.z80"}, loose.path());

    fx::temp_dir dir;
    fx::write_file(dir / "game.sna", sna);
    run_ok({"-sm", "game.sna", "games.dsk:m3game"}, dir.path());
    run_ok({"-ms", "games.dsk:m3gamec", "back.sna", "-B2"}, dir.path());
    run_ok({"-mz", "games.dsk:m3gamec", "back.z80"}, dir.path());
    // Source and destination share one image here, which is allowed because the names inside
    // differ. The image has to be read before it is replaced, and must still hold m3gamec
    // afterwards.
    run_ok({"-ms", "games.dsk:m3gamec", "games.dsk:back.sna", "-B2"}, dir.path());
    EXPECT_EQ(fx::read_file(dir / "back.sna"), fx::read_file(loose / "back.sna"));
    EXPECT_EQ(fx::read_file(dir / "back.z80"), fx::read_file(loose / "back.z80"));
    EXPECT_EQ(member(dir / "games.dsk", "back.sna"), as_records(fx::read_file(loose / "back.sna")));
}

TEST(ImageConversions, FailuresLeaveTheImageByteForByteAndNoFileBeside) {
    disk_image nearly_full = disk_image::blank("img.dsk");
    // Takes 150 of the 173 blocks. The 23 left are enough for the loader but not for the data
    // file, so the failure comes after the first of the two files has found room.
    nearly_full.write(0, name_of("big"), fx::random_bytes(150 * 1024, 1));
    disk_image few_entries = disk_image::blank("img.dsk");
    // An empty file uses a directory entry but no blocks, so entries run out while the disk still
    // has space. One entry stays free, and the loader takes it.
    for (int i = 0; i < 63; ++i)
        few_entries.write(0, name_of(std::to_string(i) + ".f"), fx::bytes{});
    disk_image snapshot = disk_image::blank("img.dsk");
    snapshot.write(0, name_of("m3gamec"), data_48k());
    snapshot.write(0, name_of("big128c"), data_128k());
    fx::bytes damaged = snapshot.serialised();
    // Spoils only the signature; the rest is still the valid snapshot image, so the error can come
    // from no other check.
    damaged[0] = 'X';

    struct failure_case {
        const char* what;
        fx::bytes image;
        args a;
        std::string err;
        std::vector<std::string> files; // besides img.dsk and game.sna
    };
    const std::string bad = "Bad disk image img.dsk: ";
    // The data file holds the 48K memory and a header: 49 blocks, in 4 entries; the loader
    // before it takes one of the 23 blocks left, or the last entry.
    const std::string disk_full =
        bad + "the disk is full: the file needs 49 blocks (49K) and 22 are free\n";
    // The text in err is the whole of the error output, so a warning printed before a failure
    // would break the match. An entry holds up to 16 blocks, hence 4 entries for 49. The case
    // whose destination is the source spells the same file with another path and another case, so
    // comparing the two arguments as text would not catch it.
    const failure_case cases[] = {
        {"source missing",
         snapshot.serialised(),
         {"-sm", "none.sna", "img.dsk:m3game"},
         msg::cannot_open(prog, "none.sna"),
         {}},
        {"source short",
         snapshot.serialised(),
         {"-sm", "short.sna", "img.dsk:m3game"},
         msg::not_sna_file("short.sna"),
         {"short.sna"}},
        {"disk full",
         nearly_full.serialised(),
         {"-sm", "game.sna", "img.dsk:m3game"},
         disk_full,
         {}},
        {"disk full after a warning, which is not said",
         nearly_full.serialised(),
         {"-sm", "rom.sna", "img.dsk:m3game"},
         disk_full,
         {"rom.sna"}},
        {"directory full",
         few_entries.serialised(),
         {"-sm", "game.sna", "img.dsk:m3game"},
         bad + "the directory is full: the file needs 4 entries and 0 are free\n",
         {}},
        {"name +3DOS cannot hold",
         snapshot.serialised(),
         {"-sm", "game.sna", "img.dsk:a*b"},
         "Bad file name a*b in img.dsk: +3DOS names cannot hold '*'\n",
         {}},
        {"damaged image",
         damaged,
         {"-sm", "game.sna", "img.dsk:m3game"},
         bad + "not a disk image (bad signature)\n",
         {}},
        {"destination is the source",
         snapshot.serialised(),
         {"-ms", "img.dsk:m3gamec", "./img.dsk:M3GAMEC"},
         msg::cannot_create(prog, "./img.dsk:M3GAMEC"),
         {}},
        {"destination is the image holding the source",
         snapshot.serialised(),
         {"-ms", "img.dsk:m3gamec", "img.dsk"},
         msg::cannot_create(prog, "img.dsk"),
         {}},
        {"source missing inside",
         snapshot.serialised(),
         {"-ms", "img.dsk:nothere", "x.sna"},
         msg::cannot_open(prog, "img.dsk:nothere"),
         {}},
        {"128K source",
         snapshot.serialised(),
         {"-ms", "img.dsk:big128c", "img.dsk:x.sna"},
         msg::not_m3_file("img.dsk:big128c"),
         {}},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::temp_dir dir;
        fx::write_file(dir / "img.dsk", c.image);
        fx::write_file(dir / "game.sna", fx::random_sna(3));
        fx::write_file(dir / "short.sna", fx::random_bytes(20, 3));
        fx::bytes rom = fx::random_sna(3);
        rom[23] = 0xFF; // SP 0x3FFF: the warning that the stack is in the ROM
        rom[24] = 0x3F;
        fx::write_file(dir / "rom.sna", rom);
        // Both extra snapshots were written above; those the case does not list are removed again,
        // so the directory starts with exactly the files expected at the end.
        for (const char* extra : {"short.sna", "rom.sna"})
            if (std::find(c.files.begin(), c.files.end(), extra) == c.files.end())
                fx::fs::remove(dir / extra);
        const fx::run_result r = fx::run_m3snap(c.a, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fx::read_file(dir / "img.dsk"), c.image);
        std::vector<std::string> files = c.files;
        files.insert(files.end(), {"game.sna", "img.dsk"});
        std::sort(files.begin(), files.end());
        // Catches a partial output such as x.sna as well as a temporary file left behind.
        EXPECT_EQ(dir.files(), files);
    }
}

TEST(ImageConversions, AFailedWriteOfTheNewImageLeavesTheOldOne) {
    fx::temp_dir dir;
    const fx::bytes image = m3snap::blank_plus3_image();
    fx::write_file(dir / "img.dsk", image);
    fx::write_file(dir / "game.sna", fx::random_sna(4));
    // 100 blocks of 512 bytes: the snapshot's files fit, the new image does not.
    const std::string command = "cd '" + dir.path().string() + "' && ulimit -f 100 && '" +
                                fx::m3snap_exe().string() +
                                "' -sm game.sna img.dsk:m3game 2>err.txt";
    // A write past the limit raises SIGXFSZ, which by default ends the process, so the message in
    // err.txt also shows that the program outlives the signal. A non-zero status alone proves
    // little, since a failed cd or ulimit gives one too.
    EXPECT_NE(std::system(command.c_str()), 0);
    const std::string err = msg::write_error("img.dsk");
    EXPECT_EQ(fx::read_file(dir / "err.txt"), fx::bytes(err.begin(), err.end()));
    EXPECT_EQ(fx::read_file(dir / "img.dsk"), image);
    // The shell's redirection creates err.txt; the other two were there before the run, so nothing
    // of the unfinished image remains.
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"err.txt", "game.sna", "img.dsk"}));
}

} // namespace

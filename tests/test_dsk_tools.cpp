// +3 disk images against independent tools: cpmtools (cpmls, cpmcp, cpmrm) and libdsk's
// dskform and dskid. Images we write are listed and read back by cpmtools byte for byte;
// images dskform formats and cpmcp fills are read by us as the same files, in every user
// area, and so are images with tracks or entries that reading passes over.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dsk/container.hpp"
#include "dsk/disk.hpp"
#include "dsk/name.hpp"
#include "fixtures.hpp"

namespace {

using m3snap::disk_image;

using fx::shell;
using fx::shell_ok;

// CP/M counts a file's length in 128-byte records, so a file we write comes out of cpmcp filled up
// to the next multiple with 0x1A. The expected bytes are rounded the same way: 1000 bytes become
// 1024, while 128 bytes and an empty file stay as they are.
fx::bytes as_records(fx::bytes contents) {
    contents.resize((contents.size() + 127) / 128 * 128, 0x1A);
    return contents;
}

// A file with a +3DOS header, as a loader file is stored.
fx::bytes plus3dos_file(const fx::bytes& body) {
    fx::bytes h(128, 0);
    // The ten signature bytes fill offsets 0 to 9. The string has no embedded zero, so its length
    // is right when it is built from the literal.
    const std::string sig = "PLUS3DOS\x1A\x01";
    std::copy(sig.begin(), sig.end(), h.begin());
    // The stored length counts the header too, low byte first. A body of 233 bytes gives 361, or
    // 0x169, so h[11] is 0x69 and h[12] is 0x01. The higher length bytes stay zero, so header and
    // body together must stay below 65536 bytes.
    h[11] = static_cast<std::uint8_t>(128 + body.size());
    h[12] = static_cast<std::uint8_t>((128 + body.size()) >> 8);
    // The checksum is the sum of bytes 0 to 126 modulo 256, stored in byte 127. It has to be taken
    // after the signature and length are in place, or it would not cover them.
    unsigned sum = 0;
    for (std::size_t i = 0; i < 127; ++i)
        sum += h[i];
    h[127] = static_cast<std::uint8_t>(sum);
    return fx::join(h, body);
}

// The name serves both as a host file name in shell commands and as the name on the disk, so it
// must need no quoting and fit the 8.3 form.
struct tool_file {
    const char* name;
    fx::bytes contents;
};

// The sizes pick out edge cases: no data at all, exactly one record, a length that is no multiple
// of 128, and files too long for one directory entry. The fixed seeds let tests call this again
// after writing and get the same bytes to compare against. Together they need 113 blocks of 1K,
// which leaves room for a later file.
std::vector<tool_file> sample_files() {
    return {{"m3game", plus3dos_file(fx::random_bytes(233, 1))},
            {"m3gamec", fx::random_bytes(41000, 2)},
            {"empty", {}},
            {"one.rec", fx::random_bytes(128, 3)},
            {"odd.bin", fx::random_bytes(1000, 4)},
            {"big.dat", fx::random_bytes(70000, 5)}};
}

// The three names go to different options: type to dskform's -type and cpmtools' -T, diskdef to
// cpmtools' -f, and dskform to dskform's -format. All three must describe the same disk, or the
// tools would look for the directory in different places.
struct tool_format {
    const char* type;    // libdsk's name for the image form
    const char* diskdef; // cpmtools' and dskform's name for the layout
    const char* dskform;
};

// Each layout appears in both image forms, so a failure in just one of the pair points to the
// container and a failure in both points to the layout.
constexpr tool_format formats[] = {
    {"dsk", "pcw", "pcw180"},     {"edsk", "pcw", "pcw180"},     {"dsk", "cpcsys", "cpcsys"},
    {"edsk", "cpcsys", "cpcsys"}, {"dsk", "cpcdata", "cpcdata"}, {"edsk", "cpcdata", "cpcdata"},
};

// A blank disk.dsk in `dir`, formatted by libdsk.
void format_disk(const fx::fs::path& dir, const tool_format& f) {
    // The type is given explicitly because cpm() later opens the image with the same type through
    // -T.
    shell_ok(dir, std::string("dskform -type ") + f.type + " -format " + f.dskform + " disk.dsk");
}

// Builds the start of a command, to which callers append the file arguments. The image is named
// without a path, so the command must run in the directory that holds disk.dsk.
std::string cpm(const tool_format& f, const std::string& tool) {
    return tool + " -f " + f.diskdef + " -T " + f.type + " disk.dsk";
}

TEST(DiskTools, CpmtoolsReadWhatWeWriteByteForByte) {
    for (const tool_format& f : formats) {
        SCOPED_TRACE(std::string(f.type) + " " + f.diskdef);
        fx::temp_dir dir;
        format_disk(dir.path(), f);
        // The image starts from dskform's bytes, not from a blank of ours, so this test depends on
        // our writing alone and not on our formatting too.
        disk_image disk(fx::read_file(dir / "disk.dsk"), "disk.dsk");
        for (const tool_file& t : sample_files())
            disk.write(0, m3snap::plus3_name_of(t.name, "disk.dsk"), t.contents);
        // The writes change only the image in memory. The file has to be replaced before cpmtools
        // is run, or it would still see the empty disk.
        fx::write_file(dir / "disk.dsk", disk.serialised());

        const std::string listing = shell_ok(dir.path(), cpm(f, "cpmls"));
        for (const tool_file& t : sample_files()) {
            SCOPED_TRACE(t.name);
            EXPECT_NE(listing.find(t.name), std::string::npos) << listing;
            // The 0: prefix marks the side that is on the image, in user area 0; the name without
            // a prefix is a host file.
            shell_ok(dir.path(), cpm(f, "cpmcp") + " 0:" + t.name + " out");
            EXPECT_EQ(fx::read_file(dir / "out"), as_records(t.contents));
            // The copy is removed so that the next comparison cannot be made against the bytes of
            // the previous file.
            fx::fs::remove(dir / "out");
        }
    }
}

TEST(DiskTools, WeReadWhatCpmtoolsWriteAsTheSameFiles) {
    for (const tool_format& f : formats) {
        SCOPED_TRACE(std::string(f.type) + " " + f.diskdef);
        fx::temp_dir dir;
        format_disk(dir.path(), f);
        const std::vector<tool_file> files = sample_files();
        for (const tool_file& t : files) {
            fx::write_file(dir / t.name, t.contents);
            shell_ok(dir.path(), cpm(f, "cpmcp") + " " + t.name + " 0:" + t.name);
        }
        // A deleted file, and a file written into the entries and blocks it left.
        shell_ok(dir.path(), cpm(f, "cpmrm") + " 0:big.dat");
        fx::write_file(dir / "late", fx::random_bytes(30000, 9));
        shell_ok(dir.path(), cpm(f, "cpmcp") + " late 0:late");

        const disk_image disk(fx::read_file(dir / "disk.dsk"), "disk.dsk");
        for (const tool_file& t : files) {
            SCOPED_TRACE(t.name);
            // A missing file reads as no value, which is different from the empty file: that one
            // must come back as a value holding zero bytes.
            const auto got = disk.read(0, m3snap::plus3_name_of(t.name, "disk.dsk"));
            if (std::string(t.name) == "big.dat") {
                EXPECT_FALSE(got.has_value());
                continue;
            }
            // The contents are compared without padding. The 1000 bytes of odd.bin must come back
            // as 1000 and not 1024, so the exact length that cpmcp records has to be honoured on
            // reading.
            EXPECT_EQ(got, t.contents);
        }
        EXPECT_EQ(disk.read(0, m3snap::plus3_name_of("late", "disk.dsk")),
                  fx::random_bytes(30000, 9));
        // Six files were written, big.dat was deleted and late was added, so the count is six
        // again. A deleted entry that was still listed would make it seven.
        EXPECT_EQ(disk.files().size(), files.size());
    }
}

// The expected figures follow from one another: 40 cylinders less one reserved leave 39 tracks of
// 9 sectors of 512 bytes, 179712 bytes, which hold 175 whole 1K blocks. DSM is the highest block
// number, 0xae or 174, and DRM the highest directory entry, 0x3f for 64 entries.
TEST(DiskTools, LibdskSeesOurBlankImageAsAStandardPlus3Disk) {
    fx::temp_dir dir;
    fx::write_file(dir / "blank.dsk", m3snap::blank_plus3_image());
    const std::string id = shell_ok(dir.path(), "dskid blank.dsk");
    for (const char* field :
         {"Cylinders:     40", "Heads:          1", "Sectors:        9", "First sector:   1",
          "Sector size:  512", "CP/M:DSM:      0xae", "CP/M:DRM:      0x3f", "CP/M:OFF:      0x01"})
        EXPECT_NE(id.find(field), std::string::npos) << field << "\n" << id;
    shell_ok(dir.path(), "dskform -format pcw180 formatted.dsk");
    // Equal free counts show that both images set aside the same space for the directory as well
    // as having the same size.
    EXPECT_EQ(disk_image(fx::read_file(dir / "formatted.dsk"), "formatted.dsk").free_blocks(),
              disk_image::blank("blank.dsk").free_blocks());
}

// The snapshot files the program puts on an image, as cpmtools read them, and the files
// cpmtools put on an image, as the program converts them: the same as loose files.
TEST(DiskTools, SnapshotsOnImagesGoBothWaysThroughCpmtools) {
    // The loose files made here are the reference for both directions below. One -sm run writes
    // two files, m3game and m3gamec, and the second is what -ms takes to make a snapshot again.
    const fx::bytes sna = fx::random_sna(12);
    fx::temp_dir loose;
    fx::write_file(loose / "game.sna", sna);
    ASSERT_EQ(fx::run_m3snap({"-sm", "game.sna", "m3game"}, loose.path()).status, 0);
    ASSERT_EQ(fx::run_m3snap({"-ms", "m3gamec", "back.sna"}, loose.path()).status, 0);

    for (const char* type : {"dsk", "edsk"}) {
        SCOPED_TRACE(type);
        const tool_format f{type, "pcw", "pcw180"};
        fx::temp_dir dir;
        fx::write_file(dir / "game.sna", sna);
        // For the standard form no image exists yet, so the -sm run below also covers creating
        // one. The extended image is formatted beforehand, so that run covers writing into an
        // existing disk and keeping its form, as cpmtools then opens it with -T edsk.
        if (std::string(type) == "edsk")
            shell_ok(dir.path(), "dskform -type edsk -format pcw180 disk.dsk");
        ASSERT_EQ(fx::run_m3snap({"-sm", "game.sna", "disk.dsk:m3game"}, dir.path()).status, 0);
        const std::string listing = shell_ok(dir.path(), cpm(f, "cpmls"));
        EXPECT_EQ(listing, "0:\nm3game\nm3gamec\n");
        for (const char* name : {"m3game", "m3gamec"}) {
            shell_ok(dir.path(), cpm(f, "cpmcp") + " 0:" + name + " " + name);
            // Only the loose side is padded, because the copy cpmcp took from the image already
            // ends on a record boundary.
            EXPECT_EQ(fx::read_file(dir / name), as_records(fx::read_file(loose / name))) << name;
        }

        // The other direction uses a separate directory and a fresh disk, so nothing our program
        // wrote to the first image can help it pass.
        fx::temp_dir back;
        shell_ok(back.path(), std::string("dskform -type ") + type + " -format pcw180 disk.dsk");
        for (const char* name : {"m3game", "m3gamec"})
            shell_ok(back.path(), cpm(f, "cpmcp") + " '" + (loose / name).string() + "' 0:" + name);
        ASSERT_EQ(fx::run_m3snap({"-ms", "disk.dsk:m3gamec", "back.sna"}, back.path()).status, 0);
        // The result is compared with the snapshot converted from loose files, not with game.sna.
        // What is tested is that the image makes no difference, not that the conversion itself
        // gives back identical bytes.
        EXPECT_EQ(fx::read_file(back / "back.sna"), fx::read_file(loose / "back.sna"));
    }
}

// A disk cpmtools filled to the last block, and one with every directory entry in use:
// every file reads back, and a snapshot written there is refused with the image unchanged.
TEST(DiskTools, FullImagesFromCpmtoolsReadAndRefuseMore) {
    // Each case fills the disk with equal files until one resource is short. Two files of 86K take
    // 172 of the 173 blocks free on an empty disk. Sixty-four files of 100 bytes use all 64
    // entries but only 64 blocks, so there the directory is the only limit.
    struct full_case {
        const char* what;
        std::size_t files;
        std::size_t size;
        const char* reason;
    };
    const full_case cases[] = {
        // One block is left, which the loader takes, and none for the 49 of the data file.
        {"disk full", 2, 86 * 1024,
         "the disk is full: the file needs 49 blocks (49K) and 0 are free"},
        {"directory full", 64, 100, "the directory is full: the file needs 1 entry and 0 are free"},
    };
    const tool_format f{"dsk", "pcw", "pcw180"};
    for (const full_case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::temp_dir dir;
        shell_ok(dir.path(), "dskform -format pcw180 disk.dsk");
        for (std::size_t i = 0; i < c.files; ++i) {
            const std::string name = std::to_string(i) + ".f";
            // The index is the seed, so every file has its own contents and one read from
            // another's blocks would be noticed.
            fx::write_file(dir / name, fx::random_bytes(c.size, static_cast<std::uint32_t>(i)));
            // The host copy is deleted once it is on the disk, which keeps the directory listing
            // at the end of the test down to a few known names.
            shell_ok(dir.path(), cpm(f, "cpmcp") + " " + name + " 0:" + name + " && rm " + name);
        }
        const fx::bytes image = fx::read_file(dir / "disk.dsk");
        const disk_image disk(image, "disk.dsk");
        EXPECT_EQ(disk.files().size(), c.files);
        for (std::size_t i = 0; i < c.files; ++i)
            EXPECT_EQ(disk.read(0, m3snap::plus3_name_of(std::to_string(i) + ".f", "disk.dsk")),
                      fx::random_bytes(c.size, static_cast<std::uint32_t>(i)));
        fx::write_file(dir / "game.sna", fx::random_sna(1));
        const fx::run_result r = fx::run_m3snap({"-sm", "game.sna", "disk.dsk:m3game"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Bad disk image disk.dsk: ") + c.reason + "\n");
        // In the first case the loader alone would still fit into the last block. The unchanged
        // image shows that the pair is refused as a whole and no loader is left without its data.
        EXPECT_EQ(fx::read_file(dir / "disk.dsk"), image);
        // The exact list also rules out a temporary file left beside the image; shell.out is
        // expected as a leftover of the shell commands.
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"disk.dsk", "game.sna", "shell.out"}));
    }
}

// Files of other user areas, and names with bytes that cannot be typed, as cpmtools sees
// what we write and as we read what cpmtools writes.
TEST(DiskTools, UserAreasAndUntypableNamesBothWays) {
    struct area_file {
        unsigned user;
        const char* ours;   // the name as we list and take it
        const char* theirs; // as cpmtools lists and takes it, as printf's format
    };
    // Yields a shell word such as "$(printf '5:a\177')". The double quotes keep the result a
    // single argument, and the octal escapes carry bytes that could not stand in the command
    // itself: a plain apostrophe would end the single-quoted format.
    auto theirs = [](const area_file& a) {
        return "\"$(printf '" + std::to_string(a.user) + ":" + a.theirs + "')\"";
    };
    // Our form gives the byte in hexadecimal and printf's in octal: 7F is 177 and 27 is 047. The
    // name first.bin stands in two areas, and the length and seed depend on the area, so mixing
    // them up would give wrong contents. The areas are deliberately out of numeric order.
    const area_file files[] = {
        {0, "first.bin", "first.bin"}, {3, "first.bin", "first.bin"}, {15, "m3game", "m3game"},
        {5, "a[7F]", "a\\177"},        {7, "it[27]s", "it\\047s"},
    };
    const tool_format f{"dsk", "pcw", "pcw180"};
    fx::temp_dir dir;
    format_disk(dir.path(), f);
    disk_image disk(fx::read_file(dir / "disk.dsk"), "disk.dsk");
    for (const area_file& a : files)
        disk.write(a.user, m3snap::plus3_name_of(a.ours, "disk.dsk"),
                   fx::random_bytes(3000 + a.user, a.user));
    fx::write_file(dir / "disk.dsk", disk.serialised());
    const std::string listing = shell_ok(dir.path(), cpm(f, "cpmls"));
    // The listing from cpmls is grouped by ascending area, so area 15 comes last here although it
    // was written third.
    EXPECT_EQ(listing, "0:\nfirst.bin\n\n3:\nfirst.bin\n\n5:\na\x7f\n\n7:\nit's\n\n15:\nm3game\n");
    for (const area_file& a : files) {
        SCOPED_TRACE(a.ours);
        // Copying and deleting are joined by &&, so a file is removed only after it was copied.
        // When the loop ends the disk is empty, and the next loop can write the same names again.
        shell_ok(dir.path(), cpm(f, "cpmcp") + " " + theirs(a) + " out && " + cpm(f, "cpmrm") +
                                 " " + theirs(a));
        EXPECT_EQ(fx::read_file(dir / "out"), as_records(fx::random_bytes(3000 + a.user, a.user)));
        fx::fs::remove(dir / "out");
    }
    for (const area_file& a : files) {
        // These lengths start from 500 where ours started from 3000, so data left over from the
        // first round cannot pass for the new files.
        fx::write_file(dir / "in", fx::random_bytes(500 + a.user, a.user));
        shell_ok(dir.path(), cpm(f, "cpmcp") + " in " + theirs(a));
    }
    const disk_image back(fx::read_file(dir / "disk.dsk"), "disk.dsk");
    std::vector<std::string> listed;
    // The files are expected in the order they were written, 0, 3, 15, 5, 7, and not sorted by
    // area as cpmls shows them.
    for (const m3snap::disk_file& d : back.files())
        listed.push_back(std::to_string(d.user) + ":" + m3snap::plus3_text(d.name));
    std::vector<std::string> expected;
    for (const area_file& a : files) {
        // The name is passed through both conversions to bring it to the form in which the disk
        // lists names, instead of comparing with the text typed here.
        expected.push_back(std::to_string(a.user) + ":" +
                           m3snap::plus3_text(m3snap::plus3_name_of(a.ours, "disk.dsk")));
        EXPECT_EQ(back.read(a.user, m3snap::plus3_name_of(a.ours, "disk.dsk")),
                  fx::random_bytes(500 + a.user, a.user));
    }
    EXPECT_EQ(listed, expected);
}

// IMAGE:N:NAME on the command line: the snapshot goes into user area N, where cpmtools
// finds it, and comes back from there.
TEST(DiskTools, ConversionsIntoAndOutOfAUserArea) {
    const tool_format f{"dsk", "pcw", "pcw180"};
    fx::temp_dir dir;
    format_disk(dir.path(), f);
    fx::write_file(dir / "game.sna", fx::random_sna(6));
    ASSERT_EQ(fx::run_m3snap({"-sm", "game.sna", "disk.dsk:4:m3game"}, dir.path()).status, 0);
    EXPECT_EQ(shell_ok(dir.path(), cpm(f, "cpmls")), "4:\nm3game\nm3gamec\n");
    ASSERT_EQ(fx::run_m3snap({"-ms", "disk.dsk:4:m3gamec", "back.sna"}, dir.path()).status, 0);
    // The same snapshot is converted again through loose files to give a reference for the one
    // that came back from area 4.
    ASSERT_EQ(fx::run_m3snap({"-sm", "game.sna", "m3game"}, dir.path()).status, 0);
    ASSERT_EQ(fx::run_m3snap({"-ms", "m3gamec", "loose.sna"}, dir.path()).status, 0);
    EXPECT_EQ(fx::read_file(dir / "back.sna"), fx::read_file(dir / "loose.sna"));
    // Without a number the name is looked up in area 0, even though the same name exists in area
    // 4.
    const fx::run_result r = fx::run_m3snap({"-ms", "disk.dsk:m3gamec", "x.sna"}, dir.path());
    EXPECT_EQ(r.status, 1); // not in user area 0
}

// Disks that reading passes over parts of, made from one cpmtools filled: cpmtools reads
// the files we read as we do, and reads what we write there; what was passed over stays.
TEST(DiskTools, DamagedDisksReadAndWrittenAsCpmtoolsReadThem) {
    const tool_format f{"dsk", "pcw", "pcw180"};
    fx::temp_dir dir;
    format_disk(dir.path(), f);
    fx::write_file(dir / "f", fx::random_bytes(20000, 1));
    shell_ok(dir.path(), cpm(f, "cpmcp") + " f 0:f");
    const fx::bytes good = fx::read_file(dir / "disk.dsk");
    // Skips the 256-byte image header, the whole of reserved track 0 (a 256-byte track header and
    // 9 sectors of 512 bytes, 4864 in all) and the header of track 1. The directory starts at the
    // first sector of that track, at offset 5376.
    constexpr std::size_t directory = 256 + 4864 + 256;
    struct damage_case {
        const char* what;
        std::function<void(fx::bytes&)> damage;
        std::string cpmls; // what cpmtools lists
    };
    const damage_case cases[] = {
        {"LocoScript group entry",
         [](fx::bytes& b) {
             // The name field is exactly 11 bytes, 8 for the name and 3 for the type, so the
             // spaces are needed. Entry 10 is unused at this point, since the 20000 bytes of f
             // take only the first two entries.
             const std::string_view name = "GROUP1     ";
             b[directory + 32 * 10] = 0;
             std::copy(name.begin(), name.end(), b.begin() + directory + 32 * 10 + 1);
             // Byte 12 is the extent number, which CP/M keeps within 0 to 31, so 32 cannot belong
             // to an ordinary file. The 19 bytes after it are cleared, so the entry claims no
             // blocks.
             b[directory + 32 * 10 + 12] = 32;
             std::fill_n(b.begin() + directory + 32 * 10 + 13, 19, std::uint8_t{0});
         },
         "0:\nf\ngroup1\nnew\n"},
        {"protection track", [](fx::bytes& b) { b[256 + 4864 * 9 + 0x14] = 1; }, "0:\nf\nnew\n"},
        {"image ends after track 29",
         [](fx::bytes& b) {
             // The image is cut after its header and tracks 0 to 29, and the track count at 0x30
             // is lowered to match, so the file is consistent in itself but shorter than the
             // layout.
             b.resize(256 + 4864 * 30);
             b[0x30] = 30;
         },
         "0:\nf\nnew\n"},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case damages its own copy of the good image, so the cases do not build on one
        // another.
        fx::bytes image = good;
        c.damage(image);
        disk_image disk(image, "disk.dsk");
        EXPECT_EQ(disk.passed_over().size(), 1u);
        EXPECT_EQ(disk.read(0, m3snap::plus3_name_of("f", "disk.dsk")), fx::random_bytes(20000, 1));
        // The new file takes every block reported free. If that count included space on a track
        // that was passed over, or a block of f, the copies below would differ.
        const fx::bytes more = fx::random_bytes(disk.free_blocks() * 1024, 2);
        disk.write(0, m3snap::plus3_name_of("new", "disk.dsk"), more);
        fx::write_file(dir / "disk.dsk", disk.serialised());
        EXPECT_EQ(shell_ok(dir.path(), cpm(f, "cpmls")), c.cpmls);
        for (auto [name, contents] :
             {std::pair{"f", fx::random_bytes(20000, 1)}, std::pair{"new", more}}) {
            shell_ok(dir.path(), cpm(f, "cpmcp") + " 0:" + name + " out");
            // No padding is needed here: the new file is a whole number of 1K blocks, and f was
            // stored by cpmcp with its exact length of 20000 bytes.
            EXPECT_EQ(fx::read_file(dir / "out"), contents) << name;
        }
        // Reading the written image again must report the same thing, which shows that writing
        // neither repaired nor dropped the odd part.
        EXPECT_EQ(disk_image(disk.serialised(), "disk.dsk").passed_over(), disk.passed_over());
    }
}

// Directory entries that cannot be right, in a disk cpmtools filled: a block outside the
// disk, an extent repeated, a block shared. The files we cannot read are those cpmcp
// cannot copy; every other file reads as cpmcp copies it, the doubtful one too; and a
// file we write into what is left reads back through cpmtools with every other file
// unchanged.
TEST(DiskTools, DamagedEntriesReadAsCpmtoolsReadThem) {
    const tool_format f{"dsk", "pcw", "pcw180"};
    fx::temp_dir dir;
    format_disk(dir.path(), f);
    // An entry has room for 16 blocks of 1K, so the 20000 bytes of b need two entries. The damage
    // below addresses entries by these positions, so the order and sizes of the files must not
    // change without it.
    const std::vector<tool_file> files = {{"a", fx::random_bytes(3000, 1)},  // entry 0
                                          {"b", fx::random_bytes(20000, 2)}, // entries 1, 2
                                          {"c", fx::random_bytes(1000, 3)},  // entry 3
                                          {"e", fx::random_bytes(5000, 4)}}; // entry 4
    for (const tool_file& t : files) {
        fx::write_file(dir / t.name, t.contents);
        shell_ok(dir.path(), cpm(f, "cpmcp") + " " + t.name + " 0:" + t.name + " && rm " + t.name);
    }
    const fx::bytes good = fx::read_file(dir / "disk.dsk");
    constexpr std::size_t directory = 256 + 4864 + 256;
    struct damage_case {
        const char* what;
        std::function<void(fx::bytes&)> damage;
        std::vector<std::string> unreadable;
        std::vector<std::string> doubtful;
    };
    // Within a 32-byte entry, byte 12 is the extent number and bytes 16 to 31 are block numbers.
    // Block 200 lies past the last one, 174. Clearing byte 12 of entry 2 gives b two entries for
    // extent 0. In the last case c points to the first block of e, so both can be read but neither
    // is certain.
    const damage_case cases[] = {
        {"block outside the disk", [](fx::bytes& b) { b[directory + 17] = 200; }, {"a"}, {}},
        {"extent repeated", [](fx::bytes& b) { b[directory + 32 * 2 + 12] = 0; }, {"b"}, {}},
        {"block shared",
         [](fx::bytes& b) { b[directory + 32 * 3 + 16] = b[directory + 32 * 4 + 16]; },
         {},
         {"c", "e"}},
    };
    // What cpmcp copies of the file, or nothing when it cannot.
    auto cpmcp = [&](const std::string& name) -> std::optional<fx::bytes> {
        // The plain shell call is used because failure is a valid answer here, not an error of the
        // test. The output is removed in either case, so a partial copy cannot be taken for the
        // next file's.
        int status = 0;
        fx::shell(dir.path(), cpm(f, "cpmcp") + " 0:" + name + " out 2>/dev/null", status);
        std::optional<fx::bytes> out;
        if (status == 0) out = fx::read_file(dir / "out");
        fx::fs::remove(dir / "out");
        return out;
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::bytes image = good;
        c.damage(image);
        // The cpmcp helper works on disk.dsk in the directory, so the damaged image has to be
        // there before the first call.
        fx::write_file(dir / "disk.dsk", image);
        disk_image disk(image, "disk.dsk");
        EXPECT_FALSE(disk.passed_over().empty());
        std::vector<std::string> unreadable;
        std::vector<std::string> doubtful;
        std::map<std::string, fx::bytes> read;
        for (const m3snap::disk_file& d : disk.files()) {
            const std::string name = m3snap::plus3_text(d.name);
            SCOPED_TRACE(name);
            // The disk lists names in capitals while the commands use small letters. Converting
            // the first character is enough because every file here has a one-letter name.
            const std::string lower(1, static_cast<char>(name[0] - 'A' + 'a'));
            if (!d.doubt.empty()) doubtful.push_back(lower);
            const std::optional<fx::bytes> theirs = cpmcp(lower);
            // A file with a fault must fail in cpmcp too and is not read. A file that only has a
            // doubt goes on to the comparison below.
            if (!d.fault.empty()) {
                unreadable.push_back(lower);
                EXPECT_FALSE(theirs.has_value());
                continue;
            }
            ASSERT_TRUE(theirs.has_value());
            // The comparison is with cpmcp's copy, not the original contents, because with the
            // shared block c now holds the first bytes of e.
            EXPECT_EQ(disk.read(0, d.name), *theirs);
            read[lower] = *theirs;
        }
        EXPECT_EQ(unreadable, c.unreadable);
        EXPECT_EQ(doubtful, c.doubtful);
        // Each of the four files must end up either read or unreadable, so a damaged file that
        // vanished from the listing would be caught.
        EXPECT_EQ(read.size() + unreadable.size(), files.size());

        // Filling all the free space makes any block wrongly counted as free show up as damage to
        // one of the files checked below.
        const fx::bytes more = fx::random_bytes(disk.free_blocks() * 1024, 5);
        disk.write(0, m3snap::plus3_name_of("new", "disk.dsk"), more);
        fx::write_file(dir / "disk.dsk", disk.serialised());
        EXPECT_EQ(cpmcp("new"), more);
        for (const auto& [name, contents] : read)
            EXPECT_EQ(cpmcp(name), contents) << name;
        // A damaged file must stay unreadable after the write; the new entries must not happen to
        // complete it.
        for (const std::string& name : unreadable)
            EXPECT_FALSE(cpmcp(name).has_value()) << name;
        EXPECT_EQ(disk_image(disk.serialised(), "disk.dsk").passed_over(), disk.passed_over());
    }
}

// Blanks of each named layout, in both forms, as libdsk's dskid and cpmtools see them:
// the geometry dskform gives the same format, and files written by either read by the
// other. A blank like a dskform image has that image's geometry and form.
TEST(DiskTools, BlanksAsLibdskAndCpmtoolsSeeThem) {
    // The first name is the one our program knows the layout by. Its lookup result is dereferenced
    // below without a check, so it has to be a name that find_blank_layout accepts.
    struct layout_tools {
        const char* name;
        const char* diskdef;
        const char* dskform;
    };
    const layout_tools layouts[] = {{"plus3", "pcw", "pcw180"},
                                    {"plus3-720k", "cf2dd", "pcw720"},
                                    {"cpc-system", "cpcsys", "cpcsys"},
                                    {"cpc-data", "cpcdata", "cpcdata"}};
    const char* fields[] = {"Sidedness", "Cylinders", "Heads",    "Sectors",  "First sector",
                            "Sector size", "CP/M:BSH", "CP/M:DSM", "CP/M:DRM", "CP/M:OFF"};
    // Returns the whole line from the label on, so values are compared as dskid prints them. On a
    // last line without a newline, substr stops at the end of the text.
    auto field = [](const std::string& id, const std::string& label) {
        const std::size_t at = id.find(label + ":");
        return at == std::string::npos ? std::string("(none)")
                                       : id.substr(at, id.find('\n', at) - at);
    };
    for (const layout_tools& l : layouts)
        for (const char* type : {"dsk", "edsk"}) {
            SCOPED_TRACE(std::string(l.name) + " " + type);
            const bool extended = std::string(type) == "edsk";
            const tool_format f{type, l.diskdef, l.dskform};
            fx::temp_dir dir;
            shell_ok(dir.path(), std::string("dskform -type ") + type + " -format " + l.dskform +
                                     " formatted.dsk");
            fx::write_file(dir / "disk.dsk",
                           m3snap::blank_image(*m3snap::find_blank_layout(l.name), extended));
            const std::string ours = shell_ok(dir.path(), "dskid disk.dsk");
            const std::string theirs = shell_ok(dir.path(), "dskid formatted.dsk");
            for (const char* label : fields)
                EXPECT_EQ(field(ours, label), field(theirs, label)) << ours;
            EXPECT_EQ(shell_ok(dir.path(), cpm(f, "cpmls")), "");

            const disk_image formatted(fx::read_file(dir / "formatted.dsk"), "formatted.dsk");
            // The new blank is modelled on dskform's image, so both geometry and form must come
            // from that image and not from defaults.
            fx::write_file(dir / "like.dsk", disk_image::blank_like(formatted, "like.dsk").serialised());
            const std::string like = shell_ok(dir.path(), "dskid like.dsk");
            for (const char* label : fields)
                EXPECT_EQ(field(like, label), field(theirs, label)) << like;
            // The first byte tells the two forms apart: the extended header begins with EXTENDED
            // and the standard one with MV.
            EXPECT_EQ(fx::read_file(dir / "like.dsk")[0], extended ? 'E' : 'M');

            disk_image disk(fx::read_file(dir / "disk.dsk"), "disk.dsk");
            for (const tool_file& t : sample_files())
                disk.write(0, m3snap::plus3_name_of(t.name, "disk.dsk"), t.contents);
            fx::write_file(dir / "disk.dsk", disk.serialised());
            for (const tool_file& t : sample_files()) {
                SCOPED_TRACE(t.name);
                shell_ok(dir.path(), cpm(f, "cpmcp") + " 0:" + t.name + " out");
                EXPECT_EQ(fx::read_file(dir / "out"), as_records(t.contents));
                fx::fs::remove(dir / "out");
            }
            // The file is added by cpmtools after ours, so cpmtools must find free entries and
            // blocks on a directory that we wrote.
            fx::write_file(dir / "late", fx::random_bytes(30000, 9));
            shell_ok(dir.path(), cpm(f, "cpmcp") + " late 0:late");
            EXPECT_EQ(disk_image(fx::read_file(dir / "disk.dsk"), "disk.dsk")
                          .read(0, m3snap::plus3_name_of("late", "disk.dsk")),
                      fx::random_bytes(30000, 9));
        }
}

// What we say a disk is, against the geometry libdsk's dskid finds on the disks its
// dskform formats, in both forms.
TEST(DiskTools, LayoutNamesAndGeometryAsDskidSeesThem) {
    // Pairs dskform's format name with the text that layout_name() must give for such a disk.
    struct named_format {
        const char* dskform;
        const char* name;
    };
    const named_format formats_named[] = {{"pcw180", "+3"},
                                          {"cpcsys", "CPC system"},
                                          {"cpcdata", "CPC data"},
                                          {"pcw720", "PCW 80-track two-sided"}};
    // Unlike the text version in the test above, this one returns a number. Base 0 lets stoul take
    // both the decimal counts and the 0x values. A missing label is recorded as a failure and
    // gives 0, so the remaining fields are still checked.
    auto field = [](const std::string& id, const std::string& label) {
        const std::size_t at = id.find(label + ":");
        EXPECT_NE(at, std::string::npos) << label << "\n" << id;
        return at == std::string::npos ? 0ul
                                       : std::stoul(id.substr(at + label.size() + 1), nullptr, 0);
    };
    for (const named_format& n : formats_named)
        for (const char* type : {"dsk", "edsk"}) {
            SCOPED_TRACE(std::string(n.dskform) + " " + type);
            fx::temp_dir dir;
            shell_ok(dir.path(),
                     std::string("dskform -type ") + type + " -format " + n.dskform + " disk.dsk");
            const std::string id = shell_ok(dir.path(), "dskid disk.dsk");
            const disk_image disk(fx::read_file(dir / "disk.dsk"), "disk.dsk");
            EXPECT_EQ(disk.layout_name(), n.name);
            EXPECT_EQ(disk.form_name(), std::string(type) == "edsk" ? "extended" : "standard");
            // A freshly formatted disk must be read in full, with nothing reported as passed over.
            EXPECT_TRUE(disk.passed_over().empty());
            const m3snap::plus3_layout& l = disk.layout();
            EXPECT_EQ(l.tracks, field(id, "Cylinders"));
            EXPECT_EQ(l.sides, field(id, "Heads"));
            EXPECT_EQ(l.sectors, field(id, "Sectors"));
            // DSM and DRM are the highest numbers counted from 0, while our layout holds counts,
            // hence the added one: 0xae gives 175 blocks and 0x3f gives 64 entries on the +3
            // layout.
            EXPECT_EQ(l.blocks, field(id, "CP/M:DSM") + 1);
            EXPECT_EQ(l.directory_entries, field(id, "CP/M:DRM") + 1);
            EXPECT_EQ(l.reserved, field(id, "CP/M:OFF"));
        }
}

} // namespace

// +3 disk images: names inside an image, the layouts +3DOS reads, the directory, files
// written and read back, and damaged images, on images built here byte by byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/le.hpp"
#include "errors/errors.hpp"
#include "dsk/container.hpp"
#include "dsk/disk.hpp"
#include "dsk/listing.hpp"
#include "dsk/name.hpp"
#include "fixtures.hpp"

namespace {

using m3snap::disk_image;

using fx::fatal_line;

// Builds the whole line, newline included, that an image fault must produce, so the tests compare
// the complete message and not just the reason.
std::string bad_image_line(const std::string& image, const std::string& reason) {
    return "Bad disk image " + image + ": " + reason + "\n";
}

// The shape of a .DSK image built for a test; every sector is filled with 0xE5.
struct shape {
    bool extended = false;
    unsigned cylinders = 40;
    unsigned heads = 1;
    unsigned sectors = 9;
    // IDs run upward from this value: 1 to 9 in a default image, 0x41 to 0x49 or 0xC1 to 0xC9 in
    // the CPC shapes. Without a format record these IDs are what tells the layouts apart.
    std::uint8_t first_id = 1;
    // A sector holds 128 << size_code bytes, so 1 gives 256 and 2 gives 512.
    unsigned size_code = 2;
    bool reversed = false;       // sectors listed in falling ID order
    bool unstated_sizes = false; // extended: stored lengths left 0, as early images have
    // When empty, the sector keeps its 0xE5 filling. The record is written only where a sector
    // with ID 1 exists, so a shape whose IDs start at 0x41 or 0xC1 would not receive one.
    std::optional<std::array<std::uint8_t, 16>> format_record; // in track 0 sector 1
};

// Lays out the Disk-Info block, then one equally long stretch per track: 256 bytes of Track-Info
// followed by the sector data. The buffer starts as 0xE5 throughout and the info blocks are then
// cleared, so sector data stays blank, which also makes every directory entry a free one.
fx::bytes build_dsk(const shape& s) {
    // Both signatures are 34 characters long, so neither reaches the geometry bytes at 0x30.
    const std::string_view signature = s.extended ? "EXTENDED CPC DSK File\r\nDisk-Info\r\n"
                                                  : "MV - CPCEMU Disk-File\r\nDisk-Info\r\n";
    const std::string_view track_signature = "Track-Info\r\n";
    const std::size_t sector_size = std::size_t{128} << s.size_code;
    // With nine 512-byte sectors this is 256 + 4608 = 4864. The extended form stores the size
    // divided by 256 (here 19), so a shape used with it must give a multiple of 256. The standard
    // form stores it in 16 bits.
    const std::size_t track_size = 256 + s.sectors * sector_size;
    const std::size_t tracks = std::size_t{s.cylinders} * s.heads;
    fx::bytes image(256 + tracks * track_size, 0xE5);
    std::uint8_t* info = image.data();
    std::fill(info, info + 256, std::uint8_t{0});
    std::copy(signature.begin(), signature.end(), info);
    info[0x30] = static_cast<std::uint8_t>(s.cylinders);
    info[0x31] = static_cast<std::uint8_t>(s.heads);
    // The standard form has one track size for the whole disk, at 0x32. The extended form has one
    // byte per track from 0x34, and the 160 tracks of an 80-cylinder, two-sided disk still end
    // inside the 256-byte block.
    if (s.extended)
        std::fill_n(info + 0x34, tracks, static_cast<std::uint8_t>(track_size / 256));
    else
        m3snap::put_le16(info, 0x32, static_cast<std::uint16_t>(track_size));
    // Tracks are stored with the sides of a cylinder next to each other: with two heads, t = 5 is
    // cylinder 2, side 1. Tests that compute an offset into a two-sided image depend on this
    // order.
    for (std::size_t t = 0; t < tracks; ++t) {
        std::uint8_t* track = image.data() + 256 + t * track_size;
        std::fill(track, track + 256, std::uint8_t{0});
        std::copy(track_signature.begin(), track_signature.end(), track);
        const auto c = static_cast<std::uint8_t>(t / s.heads);
        const auto h = static_cast<std::uint8_t>(t % s.heads);
        track[0x10] = c;
        track[0x11] = h;
        track[0x14] = static_cast<std::uint8_t>(s.size_code);
        track[0x15] = static_cast<std::uint8_t>(s.sectors);
        track[0x16] = 0x52;
        track[0x17] = 0xE5;
        for (unsigned k = 0; k < s.sectors; ++k) {
            // Slot k in the list and in the data area is separate from the sector's ID. When
            // reversed, nine sectors are listed as IDs 9 down to 1, so a reader that takes the
            // slot for the ID gets the wrong data.
            const unsigned index = s.reversed ? s.sectors - 1 - k : k;
            const auto id = static_cast<std::uint8_t>(s.first_id + index);
            // The sector list starts at 0x18 with eight bytes per sector. The largest shape used
            // here has 18 sectors, whose list ends at byte 168 of the 256-byte block.
            std::uint8_t* e = track + 0x18 + 8 * k;
            e[0] = c;
            e[1] = h;
            e[2] = id;
            e[3] = static_cast<std::uint8_t>(s.size_code);
            // The length field is filled only in the extended form. With unstated_sizes it stays 0
            // and a reader has to fall back on the size code.
            if (s.extended && !s.unstated_sizes)
                m3snap::put_le16(e, 6, static_cast<std::uint16_t>(sector_size));
            // The record goes into the slot where ID 1 really lies. In a reversed nine-sector
            // track that is the last slot, 8 * 512 bytes into the data.
            if (t == 0 && id == 1 && s.format_record)
                std::copy(s.format_record->begin(), s.format_record->end(),
                          track + 256 + k * sector_size);
        }
    }
    return image;
}

// Converts a name for use with the disk calls. A name that cannot be stored ends in a fatal line
// that mentions x.dsk, the image name used by nearly every test here.
m3snap::plus3_name name_of(const std::string& n) {
    return m3snap::plus3_name_of(n, "x.dsk");
}

// The block count is repeated as the K figure, so this fits only disks with 1K blocks. The wording
// is plural as well: a message with a single free block has to be spelled out by the test.
std::string full_disk(std::size_t needed, std::size_t free) {
    return "the disk is full: the file needs " + std::to_string(needed) + " blocks (" +
           std::to_string(needed) + "K) and " + std::to_string(free) + " are free";
}

// `contents` as the records a headerless file reads as: padded with 0x1A.
fx::bytes as_records(fx::bytes contents) {
    // Rounds up to whole 128-byte records: 0 stays 0, 128 stays 128, 129 becomes 256, and 1000
    // becomes 1024 with 24 padding bytes.
    contents.resize((contents.size() + 127) / 128 * 128, 0x1A);
    return contents;
}

// A file with a +3DOS header in front of `body`; `checksum_delta` spoils the checksum.
fx::bytes plus3dos_file(const fx::bytes& body, std::uint8_t type, std::uint8_t checksum_delta = 0) {
    // Starting from zeros matters, because the bytes not set below still count in the checksum and
    // must be known.
    fx::bytes h(128, 0);
    // The view is built from a C string and so stops at the NUL: ten bytes are copied, and the
    // eleventh is 0 because the header was cleared.
    const std::string_view sig = "PLUS3DOS\x1A\x01\x00";
    std::copy(sig.begin(), sig.end(), h.begin());
    const auto length = static_cast<std::uint32_t>(128 + body.size());
    // The length covers header and body and is split into two 16-bit halves, low half first: a
    // 233-byte body gives 361. The body's own size at offset 16 has just 16 bits, so bodies must
    // stay below 64K for that field to be right.
    m3snap::put_le16(h, 11, static_cast<std::uint16_t>(length));
    m3snap::put_le16(h, 13, static_cast<std::uint16_t>(length >> 16));
    h[15] = type;
    m3snap::put_le16(h, 16, static_cast<std::uint16_t>(body.size()));
    m3snap::put_le16(h, 18, 10);
    m3snap::put_le16(h, 20, 0x1234);
    unsigned sum = 0;
    // The checksum is the sum of bytes 0 to 126 modulo 256, kept in byte 127. It has to be
    // computed after all the other fields are set. A delta of 1 leaves a header that looks right
    // but fails the check.
    for (std::size_t i = 0; i < 127; ++i)
        sum += h[i];
    h[127] = static_cast<std::uint8_t>(sum + checksum_delta);
    return fx::join(h, body);
}

// In the standard +3 disk as built here the directory's 64 entries lie one after another
// from this offset.
constexpr std::size_t directory_offset = 256 + 4864 + 256;

// Runs split_image_name over accepted and refused spellings. The split falls after a ".dsk" in any
// case, so a colon earlier in the path, as in "a:b.dsk:c", belongs to the image. A user area from
// 0 to 15 may stand between, leading zero allowed. A path separator, a further colon or a user of
// 16 leaves the text unsplit.
TEST(ImageName, SplitsImageUserAreaAndNameOnlyForDiskImages) {
    struct parts {
        const char* image;
        unsigned user;
        const char* name;
    };
    struct split_case {
        const char* text;
        // Empty when the text must not be taken as a name inside an image.
        std::optional<parts> split;
    };
    const split_case cases[] = {
        {"games.dsk:m3game", parts{"games.dsk", 0, "m3game"}},
        {"GAMES.DSK:M3GAMEC", parts{"GAMES.DSK", 0, "M3GAMEC"}},
        {"dir/Games.Dsk:x.bin", parts{"dir/Games.Dsk", 0, "x.bin"}},
        {"a:b.dsk:c", parts{"a:b.dsk", 0, "c"}},
        {"new.dsk:", parts{"new.dsk", 0, ""}},
        {"games.dsk:3:m3game", parts{"games.dsk", 3, "m3game"}},
        {"games.dsk:15:m3game", parts{"games.dsk", 15, "m3game"}},
        {"games.dsk:07:m3game", parts{"games.dsk", 7, "m3game"}},
        {"a:b.dsk:0:c", parts{"a:b.dsk", 0, "c"}},
        {"games.dsk:A[7F]:x", std::nullopt},
        {"games.dsk:16:m3game", std::nullopt},
        {"games.dsk:100:m3game", std::nullopt},
        {"games.dsk::m3game", std::nullopt},
        {"games.dsk:x:m3game", std::nullopt},
        {"a:m3game", std::nullopt},
        {"a:\\games\\m3game", std::nullopt},
        {"games.dsk:dir/m3game", std::nullopt},
        {"games.dsk:a\\b", std::nullopt},
        {"games.dsk", std::nullopt},
        {"games.dskx:m3game", std::nullopt},
        {"dsk:m3game", std::nullopt},
        {"m3game", std::nullopt},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = m3snap::split_image_name(c.text);
        // An assertion, not an expectation, because the lines below read both optionals and need
        // them to agree on being filled.
        ASSERT_EQ(got.has_value(), c.split.has_value());
        if (!got) continue;
        EXPECT_EQ(got->image, c.split->image);
        EXPECT_EQ(got->user, c.split->user);
        EXPECT_EQ(got->name, c.split->name);
    }
}

// Each accepted row checks two directions: text to the 11 stored bytes, and stored bytes back to
// the one listed form. Letters are put in upper case, but a code in brackets is stored as given,
// so "[61]" keeps a lower-case a. A code counts as one character: "abcdefg[20][20]" is nine and
// too long.
TEST(ImageName, StoresPlus3NamesUpperCaseAndRefusesOthersBlamingTheName) {
    struct name_case {
        const char* text;
        // Eight name characters and three of the extension, each part padded with spaces and with
        // no '.' between them: "a.b" is "A", seven spaces, "B", two spaces.
        const char* stored; // 11 characters, or nullptr for a refused name
        const char* shown;  // or why the name is refused
    };
    const name_case cases[] = {
        {"m3game", "M3GAME     ", "M3GAME"},
        {"M3gameC", "M3GAMEC    ", "M3GAMEC"},
        {"abcdefgh.xyz", "ABCDEFGHXYZ", "ABCDEFGH.XYZ"},
        {"a.b", "A       B  ", "A.B"},
        {"disk.", "DISK       ", "DISK"},
        {"1-2_#$", "1-2_#$     ", "1-2_#$"},
        {"a[7F]", "A\x7f         ", "A[7F]"},
        {"[20]", "           ", "[20]"},
        {"[20].bas", "        BAS", "[20].BAS"},
        {"a[20]b", "A B        ", "A[20]B"},
        {"[01][2a][2E][5B]x.[3a]", "\x01*.[X   :  ", "[01][2A][2E][5B]X.[3A]"},
        {"[61]", "a          ", "[61]"},
        {"it's", "IT'S       ", "IT[27]S"},
        {"say\"", "SAY\"       ", "SAY[22]"},
        {"", nullptr, "the name before the '.' is empty"},
        {".bas", nullptr, "the name before the '.' is empty"},
        {"abcdefghi", nullptr, "a +3DOS name has eight characters at most"},
        {"abcdefg[20][20]", nullptr, "a +3DOS name has eight characters at most"},
        {"a.bcde", nullptr, "a +3DOS name has three characters at most after its '.'"},
        {"a.b.c", nullptr, "a +3DOS name has one '.' at most"},
        {"a*b", nullptr, "+3DOS names cannot hold '*'"},
        {"a?", nullptr, "+3DOS names cannot hold '?'"},
        {"a b", nullptr, "+3DOS names cannot hold ' '"},
        {"a,b", nullptr, "+3DOS names cannot hold ','"},
        {"a;b", nullptr, "+3DOS names cannot hold ';'"},
        {"a]", nullptr, "+3DOS names cannot hold ']'"},
        {"a\x7f", nullptr, "+3DOS names cannot hold [7F]"},
        {"caf\xc3\xa9", nullptr, "+3DOS names cannot hold [C3]"},
        {"a[80]", nullptr, "'[' begins a character code [00] to [7F]"},
        {"a[7", nullptr, "'[' begins a character code [00] to [7F]"},
        {"a[7G]", nullptr, "'[' begins a character code [00] to [7F]"},
        {"a[", nullptr, "'[' begins a character code [00] to [7F]"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.text);
        if (!c.stored) {
            std::string shown = c.text;
            // The message is expected to show the unprintable 0x7F as '?', while the reason after
            // it gives the character as [7F]. Other bytes, such as the UTF-8 ones in the table,
            // are expected unchanged.
            std::replace(shown.begin(), shown.end(), '\x7f', '?');
            EXPECT_EQ(fatal_line([&] { name_of(c.text); }),
                      "Bad file name " + shown + " in x.dsk: " + c.shown + "\n");
            // The same text goes through the call that reports failure by an empty result, so the
            // two ways of converting a name cannot disagree on what is refused.
            EXPECT_FALSE(m3snap::to_plus3_name(c.text).has_value());
            continue;
        }
        const m3snap::plus3_name n = name_of(c.text);
        EXPECT_EQ(std::string(n.begin(), n.end()), c.stored);
        EXPECT_EQ(m3snap::plus3_text(n), c.shown);
    }
}

// Every byte a directory entry's name can hold, at the start, inside and at the end of
// each part, is listed in one form that reads back as that name: typable characters
// without quotes, so that it can be given in quotes to a shell or a Windows command
// prompt.
TEST(ImageName, EveryListedNameReadsBackAsItself) {
    auto typable = [](char c) { return c > 0x20 && c < 0x7F && c != '\'' && c != '"'; };
    for (unsigned b = 0; b < 0x80; ++b) {
        // The positions are the start, second and last byte of the name, then the first and last
        // byte of the extension.
        for (std::size_t at : {0u, 1u, 7u, 8u, 10u}) {
            m3snap::plus3_name n;
            n.fill(' ');
            // Keeps the name part from being blank while another position is tested. At position 0
            // it is overwritten, so a space there gives a wholly blank name, which must still have
            // a listed form.
            n[0] = 'A';
            n[at] = static_cast<std::uint8_t>(b);
            const std::string text = m3snap::plus3_text(n);
            SCOPED_TRACE(text);
            EXPECT_TRUE(std::all_of(text.begin(), text.end(), typable));
            // Comparing the optional with the name also fails when the listed text is refused. A
            // lower-case letter passes only if it is listed as a code, since plain letters are put
            // in upper case on the way back.
            EXPECT_EQ(m3snap::to_plus3_name(text), n);
        }
    }
}

// Pins the blank image byte by byte and then checks that reading it gives the expected layout. The
// size is 256 + 40 * 4864 = 194816. Of the 175 blocks two hold the directory, which leaves 173
// free.
TEST(BlankImage, IsAFreshlyFormattedStandardPlus3Disk) {
    const fx::bytes image = m3snap::blank_plus3_image();
    ASSERT_EQ(image.size(), 194816u);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 34),
              "MV - CPCEMU Disk-File\r\nDisk-Info\r\n");
    // Offset 512 is the first data byte of track 0, after the Disk-Info block and that track's
    // Track-Info block. The 16 bytes of the format record lie there, and the rest of the track
    // must be untouched filler.
    const fx::bytes record(image.begin() + 512, image.begin() + 528);
    EXPECT_EQ(record, (fx::bytes{0, 0, 40, 9, 2, 1, 3, 2, 0x2A, 0x52, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(std::all_of(image.begin() + 528, image.begin() + 256 + 4864,
                            [](std::uint8_t b) { return b == 0xE5; }));

    const disk_image disk = disk_image::blank("x.dsk");
    EXPECT_EQ(disk.serialised(), image);
    const m3snap::plus3_layout& l = disk.layout();
    EXPECT_EQ(l.tracks, 40u);
    EXPECT_EQ(l.sides, 1u);
    EXPECT_EQ(l.reserved, 1u);
    EXPECT_EQ(l.block_size, 1024u);
    EXPECT_EQ(l.blocks, 175u);
    EXPECT_EQ(l.directory_entries, 64u);
    EXPECT_FALSE(l.wide_blocks);
    EXPECT_TRUE(disk.files().empty());
    EXPECT_EQ(disk.free_blocks(), 173u);
    EXPECT_EQ(disk.free_entries(), 64u);
}

// A blank of a named layout, and a blank like another image, read as that layout and
// form, empty and whole.
TEST(BlankImage, HasTheNamedLayoutOrThatOfAnotherImage) {
    struct named_case {
        const char* name;
        const char* layout;
        unsigned tracks;
        unsigned sides;
        // Free space in K, not blocks, since the layouts differ in block size. The 1K layouts lose
        // two blocks to the directory: 171 - 2 = 169 for CPC system and 180 - 2 = 178 for CPC
        // data. The 706K of the 720K disk are 353 blocks of 2K.
        std::size_t free_k;
        unsigned entries;
    };
    const named_case named[] = {
        {"plus3", "+3", 40, 1, 173, 64},
        {"plus3-720k", "PCW 80-track two-sided", 80, 2, 706, 256},
        {"cpc-system", "CPC system", 40, 1, 169, 64},
        {"cpc-data", "CPC data", 40, 1, 178, 64},
    };
    // Fails as soon as a layout is added to blank_layouts without a row here.
    ASSERT_EQ(std::size(named), m3snap::blank_layouts.size());
    for (const named_case& n : named) {
        SCOPED_TRACE(n.name);
        const m3snap::blank_layout* l = m3snap::find_blank_layout(n.name);
        ASSERT_NE(l, nullptr);
        for (const bool extended : {false, true}) {
            // The blank is passed through the reading constructor, so the layout checked below is
            // what the image's bytes say and not what the caller asked for.
            const disk_image disk(m3snap::blank_image(*l, extended), "x.dsk");
            EXPECT_EQ(disk.layout_name(), n.layout);
            EXPECT_EQ(disk.form_name(), extended ? "extended" : "standard");
            EXPECT_EQ(disk.layout().tracks, n.tracks);
            EXPECT_EQ(disk.layout().sides, n.sides);
            EXPECT_EQ(disk.free_blocks() * disk.layout().block_size / 1024, n.free_k);
            EXPECT_EQ(disk.free_entries(), n.entries);
            EXPECT_TRUE(disk.files().empty());
            EXPECT_TRUE(disk.passed_over().empty());
        }
        EXPECT_EQ(disk_image::blank(*l, "x.dsk").serialised(), m3snap::blank_image(*l, false));
    }
    EXPECT_EQ(m3snap::find_blank_layout("plus3")->record, m3snap::format_record(
                                                              {0, 0, 40, 9, 2, 1, 3, 2, 0x2A, 0x52}));
    EXPECT_EQ(m3snap::blank_image(m3snap::blank_layouts[0], false), m3snap::blank_plus3_image());
    // Lookup goes by the short name in the table above. "+3" is the name a disk reports for its
    // layout, and must not be accepted here.
    EXPECT_EQ(m3snap::find_blank_layout("+3"), nullptr);

    using record = std::array<std::uint8_t, 16>;
    // Covers what a blank has to copy from its model: form, sides, cylinders, sectors per track,
    // sector size, first ID, reserved tracks and directory size. The 42-cylinder image carries a
    // record that says 40, and the blank must follow the record.
    const shape shapes[] = {
        {},
        {.extended = true, .reversed = true, .format_record = std::nullopt},
        {.heads = 2, .format_record = record{3, 1, 40, 9, 2, 1, 4, 2, 0x2A, 0x52}},
        {.extended = true,
         .cylinders = 80,
         .heads = 2,
         .format_record = record{3, 0x81, 80, 9, 2, 2, 4, 4, 0x2A, 0x52}},
        {.cylinders = 42, .format_record = record{0, 0, 40, 9, 2, 1, 3, 2, 0x2A, 0x52}},
        {.sectors = 10, .format_record = record{9, 0, 40, 10, 2, 1, 3, 3, 0x2A, 0x52}},
        {.sectors = 18, .size_code = 1, .format_record = record{0, 0, 40, 18, 1, 1, 3, 2, 0x2A, 0x52}},
        {.first_id = 0x41, .format_record = std::nullopt},
        {.extended = true, .first_id = 0xC1, .format_record = std::nullopt},
    };
    for (const shape& s : shapes) {
        const disk_image first(build_dsk(s), "first.dsk");
        SCOPED_TRACE(first.layout_name() + ", " + first.form_name());
        const disk_image blank = disk_image::blank_like(first, "next.dsk");
        EXPECT_EQ(blank.name(), "next.dsk");
        const m3snap::plus3_layout& a = first.layout();
        const m3snap::plus3_layout& b = blank.layout();
        EXPECT_EQ(b.tracks, a.tracks);
        EXPECT_EQ(b.sides, a.sides);
        EXPECT_EQ(b.sectors, a.sectors);
        EXPECT_EQ(b.first_id, a.first_id);
        EXPECT_EQ(b.sector_size, a.sector_size);
        EXPECT_EQ(b.reserved, a.reserved);
        EXPECT_EQ(b.block_size, a.block_size);
        EXPECT_EQ(b.blocks, a.blocks);
        EXPECT_EQ(b.directory_entries, a.directory_entries);
        EXPECT_EQ(b.wide_blocks, a.wide_blocks);
        EXPECT_EQ(blank.layout_name(), first.layout_name());
        EXPECT_EQ(blank.form_name(), first.form_name());
        EXPECT_TRUE(blank.files().empty());
        EXPECT_TRUE(blank.passed_over().empty());
        // An empty disk has everything free except the directory's own blocks, whatever files the
        // model image held.
        EXPECT_EQ(blank.free_blocks(), a.blocks - a.directory_blocks);
        EXPECT_EQ(blank.serialised()[0x30], a.tracks); // its own tracks, not the first's 42
    }
}


TEST(DiskFiles, WrittenFilesReadBackAsTheirRecordsFromTheSerialisedImage) {
    // The sizes sit on and beside the limits of a record (128), a block (1024) and a directory
    // entry (16384), plus an empty file and two that span several entries.
    const std::size_t sizes[] = {0,    1,    127,   128,   129,   1023,
                                 1024, 1025, 16384, 16385, 40000, 100000};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        disk_image disk = disk_image::blank("x.dsk");
        const fx::bytes contents = fx::random_bytes(size, static_cast<std::uint32_t>(size));
        disk.write(0, name_of("data.bin"), contents);
        // Reading through a second object built from the serialised bytes shows that the write
        // reached the image and not just the state of the first object.
        const disk_image again(disk.serialised(), "x.dsk");
        EXPECT_EQ(again.read(0, name_of("DATA.BIN")), as_records(contents));
        EXPECT_EQ(again.free_blocks(), 173 - (size + 1023) / 1024);
        // An entry covers 16 blocks of 1K. 16384 bytes need one, 16385 need two, and 100000 need
        // seven. An empty file takes no block but still needs an entry, hence the minimum of one.
        EXPECT_EQ(again.free_entries(), 64 - std::max<std::size_t>(1, (size + 16383) / 16384));
        const std::vector<m3snap::disk_file> files = again.files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(m3snap::plus3_text(files[0].name), "DATA.BIN");
        EXPECT_EQ(files[0].user, 0u);
        // Without a header the directory knows only whole records, so the listed size is the
        // padded one: 1 byte is listed as 128.
        EXPECT_EQ(files[0].size, as_records(contents).size());
        EXPECT_FALSE(files[0].header.has_value());
    }
}

// Writes the same file with a right and a wrong checksum. The file is 128 + 233 = 361 bytes and
// takes three records, or 384 bytes. With a valid header the read stops at 361. With a bad one the
// header is plain data and all 384 bytes come back.
TEST(DiskFiles, LengthComesFromAValidPlus3dosHeader) {
    const fx::bytes body = fx::random_bytes(233, 5);
    struct header_case {
        std::uint8_t checksum_delta;
        bool valid;
    };
    for (const header_case c : {header_case{0, true}, header_case{1, false}}) {
        SCOPED_TRACE(c.valid);
        const fx::bytes file = plus3dos_file(body, 3, c.checksum_delta);
        disk_image disk = disk_image::blank("x.dsk");
        disk.write(0, name_of("m3game"), file);
        EXPECT_EQ(disk.read(0, name_of("m3game")), c.valid ? file : as_records(file));
        const std::vector<m3snap::disk_file> files = disk.files();
        ASSERT_EQ(files.size(), 1u);
        ASSERT_EQ(files[0].header.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(files[0].size, 361u);
        EXPECT_EQ(files[0].header->length, 361u);
        EXPECT_EQ(files[0].header->type, 3u);
        EXPECT_EQ(files[0].header->param1, 233u);
        EXPECT_EQ(files[0].header->param2, 10u);
        EXPECT_EQ(files[0].header->param3, 0x1234u);
    }
}

TEST(DiskFiles, ByteCountOfTheLastRecordEndsAHeaderlessFile) {
    disk_image plain = disk_image::blank("x.dsk");
    plain.write(0, name_of("f"), fx::random_bytes(1000, 9));
    fx::bytes image = plain.serialised();
    // 1000 bytes are seven full records and 104 bytes of an eighth. With 104 in byte 13 of the
    // entry, the read must end there instead of returning the 1024 bytes of eight records.
    image[directory_offset + 13] = 104;
    const disk_image disk(image, "x.dsk");
    EXPECT_EQ(disk.read(0, name_of("f")), fx::random_bytes(1000, 9));
}

TEST(DiskFiles, ReplaceAndMatchWithoutCaseOrAttributes) {
    disk_image disk = disk_image::blank("x.dsk");
    disk.write(0, name_of("m3game"), fx::random_bytes(50000, 1));
    disk.write(0, name_of("other.bin"), fx::random_bytes(300, 2));
    disk.write(0, name_of("M3Game"), fx::random_bytes(700, 3));
    EXPECT_EQ(disk.read(0, name_of("m3game")), as_records(fx::random_bytes(700, 3)));
    EXPECT_EQ(disk.read(0, name_of("other.bin")), as_records(fx::random_bytes(300, 2)));
    // One block each for the 700-byte and the 300-byte file. The 49 blocks of the first m3game
    // must have been given back when it was replaced under another spelling.
    EXPECT_EQ(disk.free_blocks(), 173u - 2);
    EXPECT_EQ(disk.files().size(), 2u);

    fx::bytes image = disk.serialised();
    // The attributes are the top bits of the first two extension characters, bytes 9 and 10 of an
    // entry. A first byte of 0 means an entry in use by user 0, and free entries hold 0xE5, so the
    // loop leaves those alone.
    for (std::size_t e = 0; e < 64; ++e) // read-only and system attributes on every name
        if (image[directory_offset + 32 * e] == 0) {
            image[directory_offset + 32 * e + 9] |= 0x80;
            image[directory_offset + 32 * e + 10] |= 0x80;
        }
    // Characters that were just given an attribute bit are no longer between 'A' and 'Z' and keep
    // their case, so "BIN" becomes a mix of marked capitals and a lower-case n. Matching has to
    // ignore both differences.
    for (std::size_t e = 0; e < 64; ++e) // and the names in lower case
        if (image[directory_offset + 32 * e] == 0)
            for (std::size_t i = 1; i < 12; ++i)
                if (image[directory_offset + 32 * e + i] >= 'A' &&
                    image[directory_offset + 32 * e + i] <= 'Z')
                    image[directory_offset + 32 * e + i] += 'a' - 'A';
    disk_image marked(image, "x.dsk");
    EXPECT_EQ(marked.read(0, name_of("OTHER.BIN")), as_records(fx::random_bytes(300, 2)));
    marked.write(0, name_of("other.bin"), fx::random_bytes(5000, 4));
    EXPECT_EQ(marked.read(0, name_of("other.bin")), as_records(fx::random_bytes(5000, 4)));
    // A name that is merely the beginning of a stored one must not match.
    EXPECT_FALSE(marked.read(0, name_of("m3gam")).has_value());
    // The 700-byte file holds one block and the 5000-byte one five. If the marked entry had not
    // been recognised as the same file, its old block would still be taken and three files would
    // be listed.
    EXPECT_EQ(marked.free_blocks(), 173u - 1 - 5);
    EXPECT_EQ(marked.files().size(), 2u);
    const disk_image again(marked.serialised(), "x.dsk");
    EXPECT_EQ(again.read(0, name_of("OTHER.BIN")), as_records(fx::random_bytes(5000, 4)));
    EXPECT_EQ(again.read(0, name_of("m3game")), as_records(fx::random_bytes(700, 3)));
}

// The same name in three user areas must stay three files: writing, reading and replacing one may
// not touch the others. Seed and size depend on the user, so mixing them up shows in the contents.
TEST(DiskFiles, EachUserAreaHoldsItsOwnFiles) {
    disk_image disk = disk_image::blank("x.dsk");
    for (unsigned user : {0u, 3u, 15u})
        disk.write(user, name_of("f"), fx::random_bytes(200 + user, user));
    disk.write(3, name_of("only3"), fx::random_bytes(10, 9));
    for (unsigned user : {0u, 3u, 15u})
        EXPECT_EQ(disk.read(user, name_of("f")), as_records(fx::random_bytes(200 + user, user)));
    EXPECT_FALSE(disk.read(0, name_of("only3")).has_value());
    EXPECT_FALSE(disk.read(4, name_of("f")).has_value());
    // The first three files take entries 0 to 2 and "only3" entry 3. 20000 bytes need two entries,
    // so the file gets its old entry 1 back and then the first free one, 4.
    disk.write(3, name_of("f"), fx::random_bytes(20000, 4)); // entry 1 again, and entry 4
    EXPECT_EQ(disk.read(3, name_of("f")), as_records(fx::random_bytes(20000, 4)));
    EXPECT_EQ(disk.read(15, name_of("f")), as_records(fx::random_bytes(215, 15)));

    const disk_image again(disk.serialised(), "x.dsk");
    std::vector<std::string> listed;
    for (const m3snap::disk_file& f : again.files())
        listed.push_back(std::to_string(f.user) + ":" + m3snap::plus3_text(f.name));
    // Files are listed by the position of their first entry, not sorted by user or name, which is
    // why 3:F stands before 15:F and 3:ONLY3 comes last.
    EXPECT_EQ(listed, (std::vector<std::string>{"0:F", "3:F", "15:F", "3:ONLY3"}));
    // The first byte of an entry is the user number. Entries lie 32 bytes apart, so offsets 32, 64
    // and 128 are entries 1, 2 and 4.
    EXPECT_EQ(again.serialised()[directory_offset + 32], 3);
    EXPECT_EQ(again.serialised()[directory_offset + 64], 15);
    EXPECT_EQ(again.serialised()[directory_offset + 128], 3);
    EXPECT_EQ(again.read(3, name_of("f")), as_records(fx::random_bytes(20000, 4)));
}

// 40000 bytes are 313 records, the last half full: 128 + 128 + 57 over three entries. Byte 12 of
// an entry is the extent number, byte 15 its record count and byte 16 its first block number.
TEST(DiskFiles, MultiExtentFileReadsInExtentOrderWhateverTheDirectoryOrder) {
    disk_image disk = disk_image::blank("x.dsk");
    const fx::bytes contents = fx::random_bytes(40000, 4);
    disk.write(0, name_of("big"), contents);
    fx::bytes image = disk.serialised();
    // Three entries: extents 0 and 1 full, extent 2 with 57 records.
    const std::uint8_t* e = image.data() + directory_offset;
    EXPECT_EQ(e[12], 0);
    EXPECT_EQ(e[15], 128);
    EXPECT_EQ(e[32 + 12], 1);
    EXPECT_EQ(e[64 + 12], 2);
    EXPECT_EQ(e[64 + 15], 57);
    EXPECT_EQ(e[16], 2); // the first block after the directory's two
    // Exchanges entries 0 and 2, so the directory lists extents 2, 1, 0. A reader that simply
    // follows directory order would return the file with its parts exchanged.
    std::swap_ranges(image.begin() + directory_offset, image.begin() + directory_offset + 32,
                     image.begin() + directory_offset + 64);
    EXPECT_EQ(disk_image(image, "x.dsk").read(0, name_of("big")), as_records(contents));
}

// The first file takes 98 of 173 blocks and leaves 75, so 76K must fail and 75K must fit exactly.
// A failed write has to be refused before anything is changed, which the comparison with the
// earlier bytes checks.
TEST(DiskFiles, FullDiskOrFullDirectoryEndsTheWriteWithTheImageUnchanged) {
    disk_image disk = disk_image::blank("x.dsk");
    disk.write(0, name_of("keep"), fx::random_bytes(100000, 1));
    const fx::bytes before = disk.serialised();
    EXPECT_EQ(fatal_line([&] { disk.write(0, name_of("more"), fx::random_bytes(76 * 1024, 2)); }),
              bad_image_line("x.dsk", full_disk(76, 75)));
    EXPECT_EQ(disk.serialised(), before);
    disk.write(0, name_of("more"), fx::random_bytes(75 * 1024, 2));
    EXPECT_EQ(disk.free_blocks(), 0u);
    // Replacing a file may use its own blocks.
    disk.write(0, name_of("keep"), fx::random_bytes(100000, 3));
    EXPECT_EQ(disk.read(0, name_of("keep")), as_records(fx::random_bytes(100000, 3)));

    disk_image names = disk_image::blank("x.dsk");
    // Empty files use one entry and no block, so the directory fills up while the data area stays
    // free and the directory message cannot be confused with the full disk one.
    for (int i = 0; i < 64; ++i)
        names.write(0, name_of(std::to_string(i) + ".f"), fx::bytes{});
    const fx::bytes full = names.serialised();
    EXPECT_EQ(
        fatal_line([&] { names.write(0, name_of("64.f"), fx::bytes{1}); }),
        bad_image_line("x.dsk", "the directory is full: the file needs 1 entry and 0 are free"));
    EXPECT_EQ(names.serialised(), full);
    // With no entry free, replacing an existing file still works, because its own entry counts as
    // available.
    names.write(0, name_of("7.f"), fx::bytes{1});
    EXPECT_EQ(names.read(0, name_of("7.f")), as_records(fx::bytes{1}));
}

// Writes and rereads files on each supported layout and checks the figures derived from it. Blocks
// come from the tracks after the reserved ones, rounded down: 39 * 9 * 512 / 1024 gives 175, and
// 158 * 9 * 512 / 2048 gives 355. Block numbers above 255 no longer fit in a byte, so the last of
// these needs wide ones.
TEST(DiskLayouts, EveryLayoutPlus3dosReadsHoldsFiles) {
    using record = std::array<std::uint8_t, 16>;
    struct layout_case {
        const char* what;
        shape s;
        unsigned reserved;
        std::size_t blocks;
        std::size_t block_size;
        unsigned entries;
        bool wide;
        const char* name;
    };
    const layout_case cases[] = {
        {"+3, no format record", {}, 1, 175, 1024, 64, false, "+3"},
        {"+3, extended, reversed sectors",
         {.extended = true, .reversed = true, .format_record = std::nullopt},
         1,
         175,
         1024,
         64,
         false,
         "+3"},
        {"+3 format record",
         {.format_record = record{0, 0, 40, 9, 2, 1, 3, 2, 0x2A, 0x52}},
         1,
         175,
         1024,
         64,
         false,
         "+3"},
        {"two sides alternating, 2K blocks",
         {.heads = 2, .format_record = record{3, 1, 40, 9, 2, 1, 4, 2, 0x2A, 0x52}},
         1,
         177,
         2048,
         128,
         false,
         "PCW 40-track two-sided"},
        {"80 tracks two sides, 16-bit block numbers",
         {.extended = true,
          .cylinders = 80,
          .heads = 2,
          .format_record = record{3, 0x81, 80, 9, 2, 2, 4, 4, 0x2A, 0x52}},
         2,
         355,
         2048,
         256,
         true,
         "PCW 80-track two-sided"},
        {"CPC system",
         {.first_id = 0x41, .format_record = std::nullopt},
         2,
         171,
         1024,
         64,
         false,
         "CPC system"},
        {"CPC data",
         {.first_id = 0xC1, .reversed = true, .format_record = std::nullopt},
         0,
         180,
         1024,
         64,
         false,
         "CPC data"},
        {"+3, extended, stored lengths 0",
         {.extended = true, .unstated_sizes = true, .format_record = std::nullopt},
         1,
         175,
         1024,
         64,
         false,
         "+3"},
        {"CPC data, extended",
         {.extended = true, .first_id = 0xC1, .format_record = std::nullopt},
         0,
         180,
         1024,
         64,
         false,
         "CPC data"},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.what);
        disk_image disk(build_dsk(c.s), "x.dsk");
        const m3snap::plus3_layout& l = disk.layout();
        EXPECT_EQ(l.reserved, c.reserved);
        EXPECT_EQ(l.blocks, c.blocks);
        EXPECT_EQ(l.block_size, c.block_size);
        EXPECT_EQ(l.directory_entries, c.entries);
        EXPECT_EQ(l.wide_blocks, c.wide);
        EXPECT_EQ(disk.layout_name(), c.name);
        EXPECT_EQ(disk.form_name(), c.s.extended ? "extended" : "standard");
        // 70000 bytes need 69 blocks of 1K or 35 of 2K, enough to cross many tracks and, with two
        // sides, to go through both. The small file has a header, so its exact length must survive
        // too.
        const fx::bytes big = fx::random_bytes(70000, 6);
        const fx::bytes small = plus3dos_file(fx::random_bytes(500, 7), 0);
        disk.write(0, name_of("big"), big);
        disk.write(0, name_of("small"), small);
        const disk_image again(disk.serialised(), "x.dsk");
        EXPECT_EQ(again.read(0, name_of("big")), as_records(big));
        EXPECT_EQ(again.read(0, name_of("small")), small);
        // A write fills sectors that exist already: the image keeps its length, and the first
        // letter of the signature shows that it also keeps its form.
        EXPECT_EQ(again.serialised().size(), build_dsk(c.s).size());
        EXPECT_EQ(again.serialised()[0], c.s.extended ? 'E' : 'M');
    }
}

// These faults leave no usable disk, so the constructor itself must fail, before a file is asked
// for. They concern the image's frame, the directory track, the format record, or extents and
// counts that contradict each other.
TEST(DamagedImages, EndWithOneLineNamingTheImage) {
    disk_image disk = disk_image::blank("x.dsk");
    disk.write(0, name_of("a"), fx::random_bytes(3000, 1));  // blocks 2-4, entry 0
    disk.write(0, name_of("b"), fx::random_bytes(20000, 2)); // blocks 5-24, entries 1-2
    const fx::bytes good = disk.serialised();
    auto entry = [](std::size_t e, std::size_t field) { return directory_offset + 32 * e + field; };
    struct damage_case {
        const char* what;
        std::function<void(fx::bytes&)> damage;
        const char* reason;
    };
    // Each entry fault changes one byte. File B has extent 0 in entry 1 and extent 1 in entry 2:
    // renumbering entry 1 as 2 leaves no extent 0, and 127 records there leave a gap before the
    // next extent. A's 24 records need three blocks, so a zero in its third slot is a missing one.
    const damage_case cases[] = {
        {"bad signature", [](fx::bytes& b) { b[0] = 'X'; }, "not a disk image (bad signature)"},
        {"empty file", [](fx::bytes& b) { b.clear(); }, "not a disk image (bad signature)"},
        {"Disk-Info cut short", [](fx::bytes& b) { b.resize(100); }, "Disk-Info block cut short"},
        {"three sides", [](fx::bytes& b) { b[0x31] = 3; }, "Disk-Info gives 3 sides"},
        {"directory track", [](fx::bytes& b) { b[256 + 4864 + 0x18 + 8 * 3 + 2] = 0x33; },
         "the directory cannot be read: track 1 side 0 has no sector 4"},
        {"directory track missing", [](fx::bytes& b) { b[0x30] = 1; },
         "the directory cannot be read: track 1 side 0 is missing"},
        {"bad format record", [](fx::bytes& b) { b[512 + 6] = 9; },
         "format record gives a block size outside 1K-16K"},
        {"missing extent", [&](fx::bytes& b) { b[entry(1, 12)] = 2; }, "file B lacks an extent"},
        {"extent short of the next", [&](fx::bytes& b) { b[entry(1, 15)] = 127; },
         "file B has an extent short of the next"},
        {"record count", [&](fx::bytes& b) { b[entry(0, 15)] = 129; },
         "directory entry 0 counts over 128 records"},
        {"missing block", [&](fx::bytes& b) { b[entry(0, 18)] = 0; }, "file A lacks a block"},
        {"extent number", [&](fx::bytes& b) { b[entry(0, 14)] = 64; },
         "directory entry 0 has a bad extent number"},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::bytes image = good;
        c.damage(image);
        EXPECT_EQ(fatal_line([&] { disk_image d(image, "x.dsk"); }),
                  bad_image_line("x.dsk", c.reason));
    }
}

// True when one of `notes` says that track `t` side 0 was passed over, alone ("track 5
// side 0 ...") or in a run ("tracks 20 to 39 side 0 ...").
bool says_track(const std::vector<std::string>& notes, std::size_t t) {
    // A run is tried in its two wordings, where sscanf must fill both numbers. "tracks 5 and 6"
    // fills just one with the first pattern and goes on to the second. For a track alone the text
    // after the number is compared as well, so track 2 is not found in a note about track 20.
    return std::any_of(notes.begin(), notes.end(), [t](const std::string& n) {
        unsigned first = 0;
        unsigned last = 0;
        if (std::sscanf(n.c_str(), "tracks %u to %u side 0 ", &first, &last) == 2 ||
            std::sscanf(n.c_str(), "tracks %u and %u side 0 ", &first, &last) == 2)
            return first <= t && t <= last;
        return n.starts_with("track " + std::to_string(t) + " side 0 ");
    });
}

// A track that cannot be read, beside the files or under one of them, and entries +3DOS
// passes over: what reading passed over is noted, only a file on such a track fails,
// and a write keeps clear of what was passed over.
TEST(DamagedImages, ReadWhatCanBeReadAndWriteAroundTheRest) {
    disk_image disk = disk_image::blank("x.dsk");
    disk.write(0, name_of("a"), fx::random_bytes(3000, 1));  // blocks 2-4: tracks 1-2
    disk.write(0, name_of("b"), fx::random_bytes(20000, 2)); // blocks 5-24: tracks 2-6
    const fx::bytes good = disk.serialised();
    // Offset of a track's Track-Info block. Adding 0x14 reaches its size code, 0x15 its sector
    // count and 0x18 its sector list.
    auto track = [](std::size_t t) { return std::size_t{256} + 4864 * t; };
    struct lenient_case {
        const char* what;
        std::function<void(fx::bytes&)> damage;
        std::vector<std::string> notes;
        const char* a_fault; // where file A or B cannot be read, or nullptr
        const char* b_fault;
        // Blocks left for new files: 173 less 3 for A and 20 for B is 150, less the otherwise free
        // blocks that touch a bad track.
        std::size_t free_blocks;
    };
    // Data starts on track 1 and a 1K block is two sectors, so with nine sectors a track blocks
    // can straddle two tracks. Track 7 holds data sectors 54 to 62 and so costs blocks 27 to 31.
    // Losing tracks 20 to 39 costs blocks 85 to 174, that is 90, block 85 having one half on track
    // 19. Track 39 costs four, as its last sector belongs to no block.
    const lenient_case cases[] = {
        {"last track cut short",
         [](fx::bytes& b) { b.resize(b.size() - 1); },
         {"track 39 side 0 is cut short"},
         nullptr,
         nullptr,
         150 - 4},
        {"image ends after track 19", [](fx::bytes& b) { b[0x30] = 20; },
         {"tracks 20 to 39 side 0 are missing"}, nullptr, nullptr, 150 - 90},
        {"image cut after track 29", [&](fx::bytes& b) { b.resize(track(30)); },
         {"tracks 30 to 39 side 0 are cut short"}, nullptr, nullptr, 150 - 45},
        {"protection track beside the files",
         [&](fx::bytes& b) { b[track(7) + 0x14] = 1; },
         {"track 7 side 0 has sector 1 of 256 bytes, not 512"},
         nullptr,
         nullptr,
         150 - 5},
        {"sector IDs of another format",
         [&](fx::bytes& b) { b[track(7) + 0x18 + 8 * 3 + 2] = 0x33; },
         {"track 7 side 0 has no sector 4"},
         nullptr,
         nullptr,
         150 - 5},
        {"unformatted track",
         [&](fx::bytes& b) { b[track(12) + 0x15] = 0; },
         {"track 12 side 0 is unformatted"},
         nullptr,
         nullptr,
         150 - 5},
        {"track under file B",
         [&](fx::bytes& b) { b[track(5)] = 'X'; },
         {"track 5 side 0 has no Track-Info block"},
         nullptr,
         "track 5 side 0 has no Track-Info block",
         150},
        {"track under both files",
         [&](fx::bytes& b) { b[track(2) + 0x14] = 1; },
         {"track 2 side 0 has sector 1 of 256 bytes, not 512"},
         "track 2 side 0 has sector 1 of 256 bytes, not 512",
         "track 2 side 0 has sector 1 of 256 bytes, not 512",
         150},
        {"LocoScript group entry",
         [&](fx::bytes& b) {
             // Entry 10 is well past the three in use, so the group entry stands alone. As it
             // names no block, the free count stays at 150.
             std::uint8_t* e = b.data() + directory_offset + 32 * 10;
             const std::string_view group = "GROUP1     ";
             e[0] = 0;
             std::copy(group.begin(), group.end(), e + 1);
             e[12] = 32; // a LocoScript group's extent byte; no blocks
             std::fill_n(e + 13, 19, std::uint8_t{0});
         },
         {"directory entry 10 (a LocoScript group entry) was passed over"},
         nullptr,
         nullptr,
         150},
    };
    for (const lenient_case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::bytes image = good;
        c.damage(image);
        disk_image damaged(image, "x.dsk");
        EXPECT_EQ(damaged.passed_over(), c.notes);
        EXPECT_EQ(damaged.free_blocks(), c.free_blocks);
        struct old_file {
            const char* name;
            std::size_t size;
            std::uint32_t seed;
            const char* fault;
        };
        // The contents are made again from size and seed, the same pair used for the writes above.
        for (const old_file& o :
             {old_file{"a", 3000, 1, c.a_fault}, old_file{"b", 20000, 2, c.b_fault}}) {
            SCOPED_TRACE(o.name);
            const m3snap::plus3_name name = name_of(o.name);
            if (!o.fault) {
                EXPECT_EQ(damaged.read(0, name), as_records(fx::random_bytes(o.size, o.seed)));
                continue;
            }
            const std::string text = m3snap::plus3_text(name);
            EXPECT_EQ(fatal_line([&] { damaged.read(0, name); }),
                      bad_image_line("x.dsk", "file " + text + " cannot be read: " + o.fault));
            // Listing the files must not fail when one is unreadable. The file stays in the list
            // and carries the fault, and only reading it ends in the fatal line.
            const auto listed = damaged.files();
            const auto it = std::find_if(listed.begin(), listed.end(),
                                         [&](const auto& f) { return f.name == name; });
            ASSERT_NE(it, listed.end());
            EXPECT_EQ(it->fault, o.fault);
            EXPECT_EQ(m3snap::file_line(*it),
                      text + ": " + std::to_string(it->size) + " bytes, unreadable: " + o.fault);
        }

        // The disk filled up by one more file keeps every byte of what was passed over.
        const fx::bytes more = fx::random_bytes(c.free_blocks * 1024, 3);
        damaged.write(0, name_of("more"), more);
        const fx::bytes& after = damaged.serialised();
        ASSERT_EQ(after.size(), image.size());
        // Stops at the end of the damaged image, which may be shorter than 40 tracks. In the image
        // whose header says 20 tracks the bytes of the others are still present, and they too must
        // come through unchanged.
        for (std::size_t t = 0; t < 40 && track(t) < image.size(); ++t) {
            // The last track may be cut short, so the comparison ends where the image does.
            const std::size_t end = std::min(image.size(), track(t + 1));
            if (says_track(c.notes, t)) {
                EXPECT_TRUE(std::equal(image.begin() + static_cast<std::ptrdiff_t>(track(t)),
                                       image.begin() + static_cast<std::ptrdiff_t>(end),
                                       after.begin() + static_cast<std::ptrdiff_t>(track(t))))
                    << "track " << t;
            }
        }
        // Entry 10 is in use only in the LocoScript case. There the write needs ten new entries
        // and must step over this one.
        if (image[directory_offset + 32 * 10] != 0xE5) {
            EXPECT_TRUE(std::equal(image.begin() + directory_offset + 32 * 10,
                                   image.begin() + directory_offset + 32 * 11,
                                   after.begin() + directory_offset + 32 * 10));
        }
        const disk_image again(after, "x.dsk");
        EXPECT_EQ(again.read(0, name_of("more")), more);
        EXPECT_EQ(again.free_blocks(), 0u);
        // Reading the written image again must give the same notes: the write neither repairs nor
        // hides what was passed over.
        EXPECT_EQ(again.passed_over(), c.notes);
    }
}

// The blocks the entries of a standard +3 disk as built here name, with the names of the
// entries naming them.
std::multimap<std::size_t, std::string> named_blocks(const fx::bytes& image) {
    // A multimap, because damaged directories can name a block more than once and the tests count
    // how often. It reads the raw bytes itself and does not depend on the code under test.
    std::multimap<std::size_t, std::string> named;
    for (std::size_t e = 0; e < 64; ++e) {
        const std::uint8_t* p = image.data() + directory_offset + 32 * e;
        if (p[0] == 0xE5) continue;
        std::string name(p + 1, p + 12);
        // Cuts the padding off the 11 stored characters, so "MORE" can be compared directly. A
        // wholly blank name becomes empty, since npos + 1 is 0.
        name.erase(name.find_last_not_of(' ') + 1);
        // Bytes 16 to 31 hold one-byte block numbers, with 0 for an unused slot. A layout with
        // wide block numbers would need them read in pairs.
        for (std::size_t k = 16; k < 32; ++k)
            if (p[k] != 0) named.emplace(p[k], name);
    }
    return named;
}

// Directory entries that no file can have: one naming a block outside the disk or in the
// directory, or an extent its file already has, makes that file unreadable; one naming a
// block another file names leaves both readable, with a doubt. Each is noted, every other
// file reads, and no write gives out a block such an entry names.
TEST(DamagedImages, EntriesThatCannotBeRightLoseOnlyTheirFiles) {
    struct old_file {
        const char* name;
        std::size_t size;
        std::uint32_t seed;
    };
    const old_file old_files[] = {
        {"a", 3000, 1},  // blocks 2-4, entry 0
        {"b", 20000, 2}, // blocks 5-24, entries 1-2
        {"c", 1000, 3},  // block 25, entry 3
    };
    disk_image disk = disk_image::blank("x.dsk");
    for (const old_file& o : old_files)
        disk.write(0, name_of(o.name), fx::random_bytes(o.size, o.seed));
    const fx::bytes good = disk.serialised();
    auto entry = [](std::size_t e, std::size_t field) { return directory_offset + 32 * e + field; };
    // The contents a file had before the damage, as records. The name must be one in old_files,
    // because the result of the search is used unchecked.
    auto stored = [&](const char* name) {
        const auto o = std::find_if(std::begin(old_files), std::end(old_files),
                                    [name](const old_file& f) { return f.name == std::string(name); });
        return as_records(fx::random_bytes(o->size, o->seed));
    };
    struct file_state {
        const char* name;
        const char* fault; // or nullptr
        const char* doubt; // or nullptr
    };
    struct entry_case {
        const char* what;
        std::function<void(fx::bytes&)> damage;
        std::vector<std::string> notes;
        std::vector<file_state> files; // the others read as written
        // The undamaged disk has 173 - 3 - 20 - 1 = 149 free. The count rises to 150 where the
        // damage overwrites the only mention of a block.
        std::size_t free_blocks;
        std::size_t b_from_a; // B's first 1K read from A's block 3 (shared), else 0
    };
    // Byte 16 + n of an entry is its block number n. Entry 1 holds B's blocks 5 to 20 and entry 2
    // blocks 21 to 24, so putting 5 in entry 2 makes B name block 5 twice and frees block 21.
    // Block 200 is outside because the disk has 175, and block 1 is one of the directory's two.
    const entry_case cases[] = {
        {"block outside the disk",
         [&](fx::bytes& b) { b[entry(0, 17)] = 200; },
         {"directory entry 0 of file A points outside the disk"},
         {{"a", "directory entry 0 points outside the disk", nullptr}},
         150, // A's block 3, which no entry names now, is free
         0},
        {"block in the directory",
         [&](fx::bytes& b) { b[entry(0, 17)] = 1; },
         {"directory entry 0 of file A points at the directory"},
         {{"a", "directory entry 0 points at the directory", nullptr}},
         150,
         0},
        {"extent repeated",
         [&](fx::bytes& b) { b[entry(2, 12)] = 0; },
         {"directory entry 2 of file B repeats an extent"},
         {{"b", "directory entry 2 repeats an extent", nullptr}},
         149,
         0},
        {"block shared",
         [&](fx::bytes& b) { b[entry(1, 16)] = 3; },
         {"directory entry 1 of file B shares block 3 with file A"},
         {{"a", nullptr, "shares block 3 with file B"}, {"b", nullptr, "shares block 3 with file A"}},
         150, // B's block 5, which no entry names now, is free
         1},
        {"entry copied under another name",
         [&](fx::bytes& b) {
             // Copies A's whole entry into the free entry 4, then changes the first letter of the
             // name. D therefore names the same three blocks, and no block is freed.
             std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(entry(0, 0)), 32,
                         b.begin() + static_cast<std::ptrdiff_t>(entry(4, 0)));
             b[entry(4, 1)] = 'D';
         },
         {"directory entry 4 of file D shares 3 blocks with file A, the first block 2"},
         {{"a", nullptr, "shares 3 blocks with file D, the first block 2"},
          {"d", nullptr, "shares 3 blocks with file A, the first block 2"}},
         149,
         0},
        {"block named twice by one file",
         [&](fx::bytes& b) { b[entry(2, 16)] = 5; },
         {"directory entry 2 of file B names block 5 a second time"},
         {{"b", nullptr, "names block 5 twice"}},
         150,
         0},
        {"two faults",
         [&](fx::bytes& b) {
             // The later entry is damaged first, while the notes are expected in directory order.
             b[entry(3, 16)] = 250;
             b[entry(2, 12)] = 0;
         },
         {"directory entry 2 of file B repeats an extent",
          "directory entry 3 of file C points outside the disk"},
         {{"b", "directory entry 2 repeats an extent", nullptr},
          {"c", "directory entry 3 points outside the disk", nullptr}},
         150,
         0},
    };
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::bytes image = good;
        c.damage(image);
        disk_image damaged(image, "x.dsk");
        EXPECT_EQ(damaged.passed_over(), c.notes);
        EXPECT_EQ(damaged.free_blocks(), c.free_blocks);
        // What each file reads as, or why it cannot be read; the doubt in its listing.
        std::map<std::string, fx::bytes> readable;
        for (const m3snap::disk_file& f : damaged.files()) {
            const std::string text = m3snap::plus3_text(f.name);
            SCOPED_TRACE(text);
            // The table has names in lower case and the listing shows them in upper case, so both
            // are brought to the listed form before comparing. A file without a row must have
            // neither fault nor doubt.
            const auto state = std::find_if(c.files.begin(), c.files.end(), [&](const file_state& s) {
                return m3snap::plus3_text(name_of(s.name)) == text;
            });
            const char* fault = state == c.files.end() ? nullptr : state->fault;
            const char* doubt = state == c.files.end() ? nullptr : state->doubt;
            EXPECT_EQ(f.fault, fault ? fault : "");
            EXPECT_EQ(f.doubt, doubt ? doubt : "");
            if (fault) {
                EXPECT_EQ(m3snap::file_line(f), text + ": " + std::to_string(f.size) +
                                                    " bytes, unreadable: " + fault);
                EXPECT_EQ(fatal_line([&] { damaged.read(0, f.name); }),
                          bad_image_line("x.dsk", "file " + text + " cannot be read: " + fault));
                continue;
            }
            // A doubt shows in the listing only. The read below must still succeed.
            if (doubt) {
                EXPECT_EQ(m3snap::file_line(f),
                          text + ": " + std::to_string(f.size) + " bytes, doubtful: " + doubt);
            }
            // D shares all of A's blocks and so reads as A does.
            fx::bytes expected = text == "D" ? stored("a") : stored(text == "A"   ? "a"
                                                                   : text == "B" ? "b"
                                                                                 : "c");
            // A holds blocks 2 to 4, so block 3 is its second 1K. B's first slot now names that
            // block, and B must read those bytes there.
            if (text == "B" && c.b_from_a)
                std::copy_n(stored("a").begin() + 1024, 1024, expected.begin());
            // The first slot of entry 2 is B's 17th block, at 16 * 1024. It now names block 5,
            // which holds the beginning of B, so that stretch repeats the first 1K.
            if (text == "B" && std::string(c.what) == "block named twice by one file")
                std::copy_n(expected.begin(), 1024, expected.begin() + 16 * 1024);
            EXPECT_EQ(damaged.read(0, f.name), expected);
            readable[text] = expected;
        }

        // The disk filled up by one more file: every other file reads as before, and each
        // file that could not be read still cannot.
        const fx::bytes more = fx::random_bytes(c.free_blocks * 1024, 4);
        damaged.write(0, name_of("more"), more);
        const disk_image full(damaged.serialised(), "x.dsk");
        EXPECT_EQ(full.read(0, name_of("more")), more);
        const std::multimap<std::size_t, std::string> named = named_blocks(full.serialised());
        for (const auto& [block, name] : named)
            if (name == "MORE") {
                // Each block of the new file may be named by no other entry, including entries of
                // files that cannot be read. Reading the other files would not reveal a clash with
                // those.
                EXPECT_EQ(named.count(block), 1u) << "block " << block;
            }
        EXPECT_EQ(full.free_blocks(), 0u);
        EXPECT_EQ(full.passed_over(), c.notes);
        for (const auto& [text, contents] : readable)
            EXPECT_EQ(full.read(0, name_of(text)), contents) << text;
        const auto unreadable = std::count_if(c.files.begin(), c.files.end(),
                                              [](const file_state& s) { return s.fault != nullptr; });
        // The readable files, the one just written and the ones that are still unreadable: a write
        // must not drop a damaged file from the directory.
        EXPECT_EQ(full.files().size(), readable.size() + 1 + static_cast<std::size_t>(unreadable));

        // A damaged file written over: its entries go, and no block that another file
        // names is given to it.
        for (const file_state& s : c.files) {
            SCOPED_TRACE(s.name);
            // Starts again from the damaged image, not the filled one, so there is room and each
            // overwrite is tested by itself.
            disk_image again(image, "x.dsk");
            const fx::bytes fresh = fx::random_bytes(2000, 5);
            again.write(0, name_of(s.name), fresh);
            const disk_image reread(again.serialised(), "x.dsk");
            EXPECT_EQ(reread.read(0, name_of(s.name)), as_records(fresh));
            // If A is replaced while B shares block 3, that block must not be reused, or B would
            // change. The replaced file is left out, as its contents are now the new ones.
            for (const auto& [text, contents] : readable) {
                if (text != m3snap::plus3_text(name_of(s.name))) {
                    EXPECT_EQ(reread.read(0, name_of(text)), contents) << text;
                }
            }
        }
    }
}

// Tracks passed over one after another on a side, with the same fault, are said in one
// line; a run of both sides alike in one line too; a track alone as it always was.
TEST(DamagedImages, RunsOfTracksAreSaidInOneLine) {
    using record = std::array<std::uint8_t, 16>;
    // Two sides make it possible to have runs on one side, on both, or of unequal length. The
    // damage below begins at cylinder 5 at the earliest, clear of the directory, which has to be
    // readable for the disk to open at all.
    const shape two_sided{.cylinders = 80,
                          .heads = 2,
                          .format_record = record{3, 0x81, 80, 9, 2, 1, 4, 4, 0x2A, 0x52}};
    const std::size_t track_size = 256 + 9 * 512;
    // Track-Info block of cylinder `c` side `h`.
    auto info = [&](unsigned c, unsigned h) { return 256 + (std::size_t{c} * 2 + h) * track_size; };
    auto unformat = [&](fx::bytes& b, unsigned c, unsigned h) { b[info(c, h) + 0x15] = 0; };
    struct run_case {
        const char* what;
        std::function<void(fx::bytes&)> damage;
        std::vector<std::string> notes;
    };
    // Sides are joined in one note only when their runs cover the same tracks with the same fault.
    // Runs of 20 to 39 and 25 to 39 stay apart, and so do the two sides of a single cylinder. A
    // change of fault or a good track between, as with 12 and 14, ends a run.
    const run_case cases[] = {
        {"image ends after cylinder 59", [](fx::bytes& b) { b[0x30] = 60; },
         {"tracks 60 to 79 sides 0 and 1 are missing"}},
        {"side 1 unformatted from cylinder 10",
         [&](fx::bytes& b) {
             for (unsigned c = 10; c < 80; ++c)
                 unformat(b, c, 1);
         },
         {"tracks 10 to 79 side 1 are unformatted"}},
        {"runs of each side, of other lengths",
         [&](fx::bytes& b) {
             for (unsigned c = 20; c < 40; ++c)
                 unformat(b, c, 0);
             for (unsigned c = 25; c < 40; ++c)
                 unformat(b, c, 1);
         },
         {"tracks 20 to 39 side 0 are unformatted", "tracks 25 to 39 side 1 are unformatted"}},
        {"two tracks, then another fault",
         [&](fx::bytes& b) {
             unformat(b, 5, 0);
             unformat(b, 6, 0);
             b[info(7, 0) + 0x18 + 8 * 3 + 2] = 0x33;
             b[info(8, 0) + 0x18 + 8 * 3 + 2] = 0x33;
             b[info(9, 0) + 0x18 + 8 * 3 + 2] = 0x33;
         },
         {"tracks 5 and 6 side 0 are unformatted", "tracks 7 to 9 side 0 have no sector 4"}},
        {"one cylinder, both sides",
         [&](fx::bytes& b) {
             unformat(b, 30, 0);
             unformat(b, 30, 1);
         },
         {"track 30 side 0 is unformatted", "track 30 side 1 is unformatted"}},
        {"tracks apart",
         [&](fx::bytes& b) {
             b[info(12, 1) + 0x14] = 1;
             b[info(14, 1) + 0x14] = 1;
             b[info(15, 0)] = 'X';
             b[info(16, 0)] = 'X';
         },
         {"track 12 side 1 has sector 1 of 256 bytes, not 512",
          "track 14 side 1 has sector 1 of 256 bytes, not 512",
          "tracks 15 and 16 side 0 have no Track-Info block"}},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::bytes image = build_dsk(two_sided);
        c.damage(image);
        const disk_image disk(image, "x.dsk");
        EXPECT_EQ(disk.passed_over(), c.notes);
    }
}

TEST(DamagedImages, AFullDiskSaysWhatTheFileNeedsAndWhatIsFree) {
    fx::bytes image = disk_image::blank("x.dsk").serialised();
    // The header alone is changed. Blocks 130 to 174 are 45, so 173 - 45 leaves 128, and the 100K
    // file written next leaves 28.
    image[0x30] = 30; // tracks 30-39 missing: blocks 130-174
    disk_image disk(image, "x.dsk");
    disk.write(0, name_of("keep"), fx::random_bytes(100 * 1024, 1));
    const fx::bytes before = disk.serialised();
    // One byte over 48K needs a 49th block. The note about damaged tracks tells the user why so
    // much less is free than the files account for.
    EXPECT_EQ(
        fatal_line([&] { disk.write(0, name_of("more"), fx::random_bytes(48 * 1024 + 1, 2)); }),
        bad_image_line("x.dsk", full_disk(49, 28) + " (45 more lie on damaged tracks)"));
    EXPECT_EQ(disk.serialised(), before);
    disk_image blank = disk_image::blank("x.dsk");
    // Without damaged tracks the line must end after the free count. 174 is one more than an empty
    // disk has.
    EXPECT_EQ(fatal_line([&] { blank.write(0, name_of("more"), fx::random_bytes(174 * 1024, 2)); }),
              bad_image_line("x.dsk", full_disk(174, 173)));
    // Leaves exactly one of the 173 blocks, to get the singular "1 is free".
    blank.write(0, name_of("one"), fx::random_bytes(172 * 1024, 2));
    EXPECT_EQ(
        fatal_line([&] { blank.write(0, name_of("two"), fx::random_bytes(2 * 1024, 2)); }),
        bad_image_line("x.dsk", "the disk is full: the file needs 2 blocks (2K) and 1 is free"));
}

// Formats made-up files directly, without an image. Header values are length, type and three
// parameters. For a BASIC program the second is the LINE number, left out at 32768. For CODE the
// line shows the second and then the first, so 6912 and 16384 become "16384,6912". An unknown type
// is shown by its number.
TEST(DiskListing, OneLinePerFileWithItsPlus3dosType) {
    struct listing_case {
        unsigned user;
        std::optional<m3snap::plus3dos_header> header;
        const char* line;
    };
    const listing_case cases[] = {
        {0, std::nullopt, "M3GAMEC: 41088 bytes"},
        {0, m3snap::plus3dos_header{361, 0, 233, 10, 233},
         "M3GAMEC: 41088 bytes, +3DOS BASIC program, LINE 10"},
        {0, m3snap::plus3dos_header{361, 0, 233, 32768, 233},
         "M3GAMEC: 41088 bytes, +3DOS BASIC program"},
        {0, m3snap::plus3dos_header{7040, 3, 6912, 16384, 0},
         "M3GAMEC: 41088 bytes, +3DOS CODE 16384,6912"},
        {0, m3snap::plus3dos_header{200, 1, 0, 0, 0}, "M3GAMEC: 41088 bytes, +3DOS number array"},
        {0, m3snap::plus3dos_header{200, 2, 0, 0, 0},
         "M3GAMEC: 41088 bytes, +3DOS character array"},
        {0, m3snap::plus3dos_header{200, 9, 0, 0, 0}, "M3GAMEC: 41088 bytes, +3DOS type 9"},
        {5, std::nullopt, "5:M3GAMEC: 41088 bytes"},
    };
    for (const listing_case& c : cases) {
        SCOPED_TRACE(c.line);
        // The size is the same 41088 in each case and differs from every header length, so a line
        // that took its size from the header would be caught. The two empty values at the end are
        // the fault and the doubt, which add nothing to the line.
        const m3snap::disk_file f{c.user, name_of("m3gamec"), 41088, c.header, {}, {}};
        EXPECT_EQ(m3snap::file_line(f), c.line);
    }
}

} // namespace

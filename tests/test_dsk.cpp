// +3 disk images: names inside an image, the layouts +3DOS reads, the directory, files
// written and read back, and damaged images, on images built here byte by byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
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

std::string bad_image_line(const std::string& image, const std::string& reason) {
    return "Bad disk image " + image + ": " + reason + "\n";
}

// The shape of a .DSK image built for a test; every sector is filled with 0xE5.
struct shape {
    bool extended = false;
    unsigned cylinders = 40;
    unsigned heads = 1;
    unsigned sectors = 9;
    std::uint8_t first_id = 1;
    unsigned size_code = 2;
    bool reversed = false;       // sectors listed in falling ID order
    bool unstated_sizes = false; // extended: stored lengths left 0, as early images have
    std::optional<std::array<std::uint8_t, 16>> format_record; // in track 0 sector 1
};

fx::bytes build_dsk(const shape& s) {
    const std::string_view signature = s.extended ? "EXTENDED CPC DSK File\r\nDisk-Info\r\n"
                                                  : "MV - CPCEMU Disk-File\r\nDisk-Info\r\n";
    const std::string_view track_signature = "Track-Info\r\n";
    const std::size_t sector_size = std::size_t{128} << s.size_code;
    const std::size_t track_size = 256 + s.sectors * sector_size;
    const std::size_t tracks = std::size_t{s.cylinders} * s.heads;
    fx::bytes image(256 + tracks * track_size, 0xE5);
    std::uint8_t* info = image.data();
    std::fill(info, info + 256, std::uint8_t{0});
    std::copy(signature.begin(), signature.end(), info);
    info[0x30] = static_cast<std::uint8_t>(s.cylinders);
    info[0x31] = static_cast<std::uint8_t>(s.heads);
    if (s.extended)
        std::fill_n(info + 0x34, tracks, static_cast<std::uint8_t>(track_size / 256));
    else
        m3snap::put_le16(info, 0x32, static_cast<std::uint16_t>(track_size));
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
            const unsigned index = s.reversed ? s.sectors - 1 - k : k;
            const auto id = static_cast<std::uint8_t>(s.first_id + index);
            std::uint8_t* e = track + 0x18 + 8 * k;
            e[0] = c;
            e[1] = h;
            e[2] = id;
            e[3] = static_cast<std::uint8_t>(s.size_code);
            if (s.extended && !s.unstated_sizes)
                m3snap::put_le16(e, 6, static_cast<std::uint16_t>(sector_size));
            if (t == 0 && id == 1 && s.format_record)
                std::copy(s.format_record->begin(), s.format_record->end(),
                          track + 256 + k * sector_size);
        }
    }
    return image;
}

m3snap::plus3_name name_of(const std::string& n) {
    return m3snap::plus3_name_of(n, "x.dsk");
}

// `contents` as the records a headerless file reads as: padded with 0x1A.
fx::bytes as_records(fx::bytes contents) {
    contents.resize((contents.size() + 127) / 128 * 128, 0x1A);
    return contents;
}

// A file with a +3DOS header in front of `body`; `checksum_delta` spoils the checksum.
fx::bytes plus3dos_file(const fx::bytes& body, std::uint8_t type, std::uint8_t checksum_delta = 0) {
    fx::bytes h(128, 0);
    const std::string_view sig = "PLUS3DOS\x1A\x01\x00";
    std::copy(sig.begin(), sig.end(), h.begin());
    const auto length = static_cast<std::uint32_t>(128 + body.size());
    m3snap::put_le16(h, 11, static_cast<std::uint16_t>(length));
    m3snap::put_le16(h, 13, static_cast<std::uint16_t>(length >> 16));
    h[15] = type;
    m3snap::put_le16(h, 16, static_cast<std::uint16_t>(body.size()));
    m3snap::put_le16(h, 18, 10);
    m3snap::put_le16(h, 20, 0x1234);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 127; ++i)
        sum += h[i];
    h[127] = static_cast<std::uint8_t>(sum + checksum_delta);
    return fx::join(h, body);
}

// In the standard +3 disk as built here the directory's 64 entries lie one after another
// from this offset.
constexpr std::size_t directory_offset = 256 + 4864 + 256;

TEST(ImageName, SplitsImageAndNameOnlyForDiskImages) {
    struct split_case {
        const char* text;
        std::optional<std::pair<const char*, const char*>> parts;
    };
    const split_case cases[] = {
        {"games.dsk:m3game", std::pair{"games.dsk", "m3game"}},
        {"GAMES.DSK:M3GAMEC", std::pair{"GAMES.DSK", "M3GAMEC"}},
        {"dir/Games.Dsk:x.bin", std::pair{"dir/Games.Dsk", "x.bin"}},
        {"a:b.dsk:c", std::pair{"a:b.dsk", "c"}},
        {"new.dsk:", std::pair{"new.dsk", ""}},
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
        ASSERT_EQ(got.has_value(), c.parts.has_value());
        if (!got) continue;
        EXPECT_EQ(got->image, c.parts->first);
        EXPECT_EQ(got->name, c.parts->second);
    }
}

TEST(ImageName, StoresPlus3NamesUpperCaseAndRefusesOthers) {
    struct name_case {
        const char* text;
        const char* stored; // 11 characters, or nullptr for a refused name
        const char* shown;
    };
    const name_case cases[] = {
        {"m3game", "M3GAME     ", "M3GAME"},
        {"M3gameC", "M3GAMEC    ", "M3GAMEC"},
        {"abcdefgh.xyz", "ABCDEFGHXYZ", "ABCDEFGH.XYZ"},
        {"a.b", "A       B  ", "A.B"},
        {"disk.", "DISK       ", "DISK"},
        {"1-2_#$", "1-2_#$     ", "1-2_#$"},
        {"", nullptr, ""},
        {".bas", nullptr, ""},
        {"abcdefghi", nullptr, ""},
        {"a.bcde", nullptr, ""},
        {"a.b.c", nullptr, ""},
        {"a*b", nullptr, ""},
        {"a?", nullptr, ""},
        {"a b", nullptr, ""},
        {"a,b", nullptr, ""},
        {"a;b", nullptr, ""},
        {"a\x7f", nullptr, ""},
        {"caf\xc3\xa9", nullptr, ""},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.text);
        if (!c.stored) {
            std::string shown = c.text;
            std::replace(shown.begin(), shown.end(), '\x7f', '?');
            EXPECT_EQ(fatal_line([&] { name_of(c.text); }),
                      bad_image_line("x.dsk", "\"" + shown + "\" is not a +3DOS file name"));
            continue;
        }
        const m3snap::plus3_name n = name_of(c.text);
        EXPECT_EQ(std::string(n.begin(), n.end()), c.stored);
        EXPECT_EQ(m3snap::plus3_text(n), c.shown);
    }
}

TEST(BlankImage, IsAFreshlyFormattedStandardPlus3Disk) {
    const fx::bytes image = m3snap::blank_plus3_image();
    ASSERT_EQ(image.size(), 194816u);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 34),
              "MV - CPCEMU Disk-File\r\nDisk-Info\r\n");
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

TEST(DiskFiles, WrittenFilesReadBackAsTheirRecordsFromTheSerialisedImage) {
    const std::size_t sizes[] = {0,    1,    127,   128,   129,   1023,
                                 1024, 1025, 16384, 16385, 40000, 100000};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        disk_image disk = disk_image::blank("x.dsk");
        const fx::bytes contents = fx::random_bytes(size, static_cast<std::uint32_t>(size));
        disk.write(name_of("data.bin"), contents);
        const disk_image again(disk.serialised(), "x.dsk");
        EXPECT_EQ(again.read(name_of("DATA.BIN")), as_records(contents));
        EXPECT_EQ(again.free_blocks(), 173 - (size + 1023) / 1024);
        EXPECT_EQ(again.free_entries(), 64 - std::max<std::size_t>(1, (size + 16383) / 16384));
        const std::vector<m3snap::disk_file> files = again.files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(m3snap::plus3_text(files[0].name), "DATA.BIN");
        EXPECT_EQ(files[0].user, 0u);
        EXPECT_EQ(files[0].size, as_records(contents).size());
        EXPECT_FALSE(files[0].header.has_value());
    }
}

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
        disk.write(name_of("m3game"), file);
        EXPECT_EQ(disk.read(name_of("m3game")), c.valid ? file : as_records(file));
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
    plain.write(name_of("f"), fx::random_bytes(1000, 9));
    fx::bytes image = plain.serialised();
    image[directory_offset + 13] = 104;
    const disk_image disk(image, "x.dsk");
    EXPECT_EQ(disk.read(name_of("f")), fx::random_bytes(1000, 9));
}

TEST(DiskFiles, ReplaceDeleteAndMatchWithoutCaseOrAttributes) {
    disk_image disk = disk_image::blank("x.dsk");
    disk.write(name_of("m3game"), fx::random_bytes(50000, 1));
    disk.write(name_of("other.bin"), fx::random_bytes(300, 2));
    disk.write(name_of("M3Game"), fx::random_bytes(700, 3));
    EXPECT_EQ(disk.read(name_of("m3game")), as_records(fx::random_bytes(700, 3)));
    EXPECT_EQ(disk.read(name_of("other.bin")), as_records(fx::random_bytes(300, 2)));
    EXPECT_EQ(disk.free_blocks(), 173u - 2);
    EXPECT_EQ(disk.files().size(), 2u);

    fx::bytes image = disk.serialised();
    for (std::size_t e = 0; e < 64; ++e) // read-only and system attributes on every name
        if (image[directory_offset + 32 * e] == 0) {
            image[directory_offset + 32 * e + 9] |= 0x80;
            image[directory_offset + 32 * e + 10] |= 0x80;
        }
    for (std::size_t e = 0; e < 64; ++e) // and the names in lower case
        if (image[directory_offset + 32 * e] == 0)
            for (std::size_t i = 1; i < 12; ++i)
                if (image[directory_offset + 32 * e + i] >= 'A' &&
                    image[directory_offset + 32 * e + i] <= 'Z')
                    image[directory_offset + 32 * e + i] += 'a' - 'A';
    disk_image marked(image, "x.dsk");
    EXPECT_EQ(marked.read(name_of("OTHER.BIN")), as_records(fx::random_bytes(300, 2)));
    EXPECT_TRUE(marked.remove(name_of("other.bin")));
    EXPECT_FALSE(marked.remove(name_of("other.bin")));
    EXPECT_FALSE(marked.read(name_of("other.bin")).has_value());
    EXPECT_FALSE(marked.read(name_of("m3gam")).has_value());
    EXPECT_EQ(marked.free_blocks(), 173u - 1);
    EXPECT_EQ(marked.files().size(), 1u);
}

TEST(DiskFiles, OtherUserAreasAreListedButNotRead) {
    disk_image disk = disk_image::blank("x.dsk");
    disk.write(name_of("f"), fx::random_bytes(200, 1));
    fx::bytes image = disk.serialised();
    image[directory_offset] = 3;
    const disk_image moved(image, "x.dsk");
    EXPECT_FALSE(moved.read(name_of("f")).has_value());
    const std::vector<m3snap::disk_file> files = moved.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].user, 3u);
}

TEST(DiskFiles, MultiExtentFileReadsInExtentOrderWhateverTheDirectoryOrder) {
    disk_image disk = disk_image::blank("x.dsk");
    const fx::bytes contents = fx::random_bytes(40000, 4);
    disk.write(name_of("big"), contents);
    fx::bytes image = disk.serialised();
    // Three entries: extents 0 and 1 full, extent 2 with 57 records.
    const std::uint8_t* e = image.data() + directory_offset;
    EXPECT_EQ(e[12], 0);
    EXPECT_EQ(e[15], 128);
    EXPECT_EQ(e[32 + 12], 1);
    EXPECT_EQ(e[64 + 12], 2);
    EXPECT_EQ(e[64 + 15], 57);
    EXPECT_EQ(e[16], 2); // the first block after the directory's two
    std::swap_ranges(image.begin() + directory_offset, image.begin() + directory_offset + 32,
                     image.begin() + directory_offset + 64);
    EXPECT_EQ(disk_image(image, "x.dsk").read(name_of("big")), as_records(contents));
}

TEST(DiskFiles, FullDiskOrFullDirectoryEndsTheWriteWithTheImageUnchanged) {
    disk_image disk = disk_image::blank("x.dsk");
    disk.write(name_of("keep"), fx::random_bytes(100000, 1));
    const fx::bytes before = disk.serialised();
    EXPECT_EQ(fatal_line([&] { disk.write(name_of("more"), fx::random_bytes(76 * 1024, 2)); }),
              bad_image_line("x.dsk", "disk full"));
    EXPECT_EQ(disk.serialised(), before);
    disk.write(name_of("more"), fx::random_bytes(75 * 1024, 2));
    EXPECT_EQ(disk.free_blocks(), 0u);
    // Replacing a file may use its own blocks.
    disk.write(name_of("keep"), fx::random_bytes(100000, 3));
    EXPECT_EQ(disk.read(name_of("keep")), as_records(fx::random_bytes(100000, 3)));

    disk_image names = disk_image::blank("x.dsk");
    for (int i = 0; i < 64; ++i)
        names.write(name_of(std::to_string(i) + ".f"), fx::bytes{});
    const fx::bytes full = names.serialised();
    EXPECT_EQ(fatal_line([&] { names.write(name_of("64.f"), fx::bytes{1}); }),
              bad_image_line("x.dsk", "directory full"));
    EXPECT_EQ(names.serialised(), full);
    names.write(name_of("7.f"), fx::bytes{1});
    EXPECT_EQ(names.read(name_of("7.f")), as_records(fx::bytes{1}));
}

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
    };
    const layout_case cases[] = {
        {"+3, no format record", {}, 1, 175, 1024, 64, false},
        {"+3, extended, reversed sectors",
         {.extended = true, .reversed = true, .format_record = std::nullopt},
         1,
         175,
         1024,
         64,
         false},
        {"+3 format record",
         {.format_record = record{0, 0, 40, 9, 2, 1, 3, 2, 0x2A, 0x52}},
         1,
         175,
         1024,
         64,
         false},
        {"two sides alternating, 2K blocks",
         {.heads = 2, .format_record = record{3, 1, 40, 9, 2, 1, 4, 2, 0x2A, 0x52}},
         1,
         177,
         2048,
         128,
         false},
        {"80 tracks two sides, 16-bit block numbers",
         {.extended = true,
          .cylinders = 80,
          .heads = 2,
          .format_record = record{3, 0x81, 80, 9, 2, 2, 4, 4, 0x2A, 0x52}},
         2,
         355,
         2048,
         256,
         true},
        {"CPC system", {.first_id = 0x41, .format_record = std::nullopt}, 2, 171, 1024, 64, false},
        {"CPC data",
         {.first_id = 0xC1, .reversed = true, .format_record = std::nullopt},
         0,
         180,
         1024,
         64,
         false},
        {"+3, extended, stored lengths 0",
         {.extended = true, .unstated_sizes = true, .format_record = std::nullopt},
         1,
         175,
         1024,
         64,
         false},
        {"CPC data, extended",
         {.extended = true, .first_id = 0xC1, .format_record = std::nullopt},
         0,
         180,
         1024,
         64,
         false},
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
        const fx::bytes big = fx::random_bytes(70000, 6);
        const fx::bytes small = plus3dos_file(fx::random_bytes(500, 7), 0);
        disk.write(name_of("big"), big);
        disk.write(name_of("small"), small);
        const disk_image again(disk.serialised(), "x.dsk");
        EXPECT_EQ(again.read(name_of("big")), as_records(big));
        EXPECT_EQ(again.read(name_of("small")), small);
        EXPECT_EQ(again.serialised().size(), build_dsk(c.s).size());
        EXPECT_EQ(again.serialised()[0], c.s.extended ? 'E' : 'M');
    }
}

TEST(DamagedImages, EndWithOneLineNamingTheImage) {
    disk_image disk = disk_image::blank("x.dsk");
    disk.write(name_of("a"), fx::random_bytes(3000, 1));  // blocks 2-4, entry 0
    disk.write(name_of("b"), fx::random_bytes(20000, 2)); // blocks 5-24, entries 1-2
    const fx::bytes good = disk.serialised();
    auto entry = [](std::size_t e, std::size_t field) { return directory_offset + 32 * e + field; };
    struct damage_case {
        const char* what;
        std::function<void(fx::bytes&)> damage;
        const char* reason;
    };
    const damage_case cases[] = {
        {"bad signature", [](fx::bytes& b) { b[0] = 'X'; }, "not a disk image (bad signature)"},
        {"empty file", [](fx::bytes& b) { b.clear(); }, "not a disk image (bad signature)"},
        {"Disk-Info cut short", [](fx::bytes& b) { b.resize(100); }, "Disk-Info block cut short"},
        {"last track cut short", [](fx::bytes& b) { b.resize(b.size() - 1); },
         "track 39 side 0 is cut short"},
        {"tracks missing", [](fx::bytes& b) { b[0x30] = 20; }, "track 20 side 0 is missing"},
        {"three sides", [](fx::bytes& b) { b[0x31] = 3; }, "Disk-Info gives 3 sides"},
        {"no Track-Info", [](fx::bytes& b) { b[256 + 4864 * 5] = 'X'; },
         "track 5 side 0 has no Track-Info block"},
        {"sector missing", [](fx::bytes& b) { b[256 + 4864 * 7 + 0x18 + 8 * 3 + 2] = 0x33; },
         "track 7 side 0 has no sector 4"},
        {"sector size", [](fx::bytes& b) { b[256 + 4864 * 2 + 0x14] = 1; },
         "track 2 side 0 sector 1 holds 256 bytes, not 512"},
        {"bad format record", [](fx::bytes& b) { b[512 + 6] = 9; },
         "format record gives a block size outside 1K-16K"},
        {"block outside", [&](fx::bytes& b) { b[entry(0, 17)] = 200; },
         "directory entry 0 points outside the disk"},
        {"block in directory", [&](fx::bytes& b) { b[entry(0, 17)] = 1; },
         "directory entry 0 points at the directory"},
        {"shared block", [&](fx::bytes& b) { b[entry(1, 16)] = 3; },
         "directory entry 1 shares block 3 with another file"},
        {"missing extent", [&](fx::bytes& b) { b[entry(1, 12)] = 2; }, "file B lacks an extent"},
        {"repeated extent", [&](fx::bytes& b) { b[entry(2, 12)] = 0; },
         "directory entry 2 repeats an extent"},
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
        const m3snap::disk_file f{c.user, name_of("m3gamec"), 41088, c.header};
        EXPECT_EQ(m3snap::file_line(f), c.line);
    }
}

} // namespace

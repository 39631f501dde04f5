// The loader file: its +3DOS header and BASIC layout, read from the bytes themselves, for the
// built-in image and for a loader file that -sm writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fixtures.hpp"
#include "m3/loader.hpp"

namespace {

using fx::bytes;

unsigned le16(const bytes& b, std::size_t off) {
    return b[off] | unsigned{b[off + 1]} << 8;
}

unsigned be16(const bytes& b, std::size_t off) {
    return unsigned{b[off]} << 8 | b[off + 1];
}

std::string text_at(const bytes& b, std::size_t off, std::size_t n) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(off),
                       b.begin() + static_cast<std::ptrdiff_t>(off + n));
}

bytes template_image() {
    return bytes(m3snap::m3loader_template.begin(), m3snap::m3loader_template.end());
}

void expect_plus3dos_header(const bytes& img) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < 127; ++i)
        sum += img[i];
    EXPECT_EQ(img[127], sum % 256);
    EXPECT_EQ(text_at(img, 0, 8), "PLUS3DOS");
    EXPECT_EQ(img[8], 0x1A);
    EXPECT_EQ(img[9], 1);  // issue
    EXPECT_EQ(img[10], 0); // version
    EXPECT_EQ(le16(img, 11) | le16(img, 13) << 16, 361u);
    EXPECT_EQ(img[15], 0); // BASIC program
    EXPECT_EQ(le16(img, 16), 233u);
    EXPECT_EQ(le16(img, 18), 1u);
    EXPECT_EQ(le16(img, 20), 233u);
    for (std::size_t i = 22; i < 127; ++i)
        EXPECT_EQ(img[i], 0) << "reserved byte " << i;
}

// Walks the two BASIC lines by their own line numbers and lengths.
void expect_basic_layout(const bytes& img) {
    ASSERT_EQ(img.size(), 361u);
    std::size_t p = 128;
    EXPECT_EQ(be16(img, p), 1u);
    const unsigned len1 = le16(img, p + 2);
    EXPECT_EQ(len1, 145u);
    const std::size_t end1 = p + 4 + len1 - 1;
    EXPECT_EQ(end1, 276u);
    EXPECT_EQ(img[end1], 0x0D);
    EXPECT_EQ(img[p + 4], 0xEA); // REM
    EXPECT_EQ(img[end1 + 1], 0x00);

    p = end1 + 2;
    EXPECT_EQ(be16(img, p), 2u);
    const unsigned len2 = le16(img, p + 2);
    EXPECT_EQ(len2, 79u);
    const std::size_t end2 = p + 4 + len2 - 1;
    EXPECT_EQ(end2, 360u);
    EXPECT_EQ(img[end2], 0x0D);
    EXPECT_EQ(end2 + 1, img.size());
    // The program length in the +3DOS header counts everything behind the header.
    EXPECT_EQ(le16(img, 16), end2 + 1 - 128);
}

void expect_fixed_fields(const bytes& img) {
    EXPECT_EQ(le16(img, 258), 0x0071u); // entry address
    EXPECT_EQ(le16(img, 242), 0xA020u); // loader screen offset
    const bytes sound(img.begin() + 260, img.begin() + 276);
    bytes expected(16, 0);
    expected[7] = expected[14] = 0xFF;
    EXPECT_EQ(sound, expected);
}

TEST(LoaderImage, Plus3dosHeaderHasItsFieldsAndChecksum) {
    expect_plus3dos_header(template_image());
}

TEST(LoaderImage, BasicLinesFollowTheirLengths) {
    expect_basic_layout(template_image());
}

TEST(LoaderImage, EntryScreenOffsetAndSoundRegisters) {
    expect_fixed_fields(template_image());
}

TEST(LoaderImage, TextsOfTheBasicProgram) {
    const bytes img = template_image();
    EXPECT_EQ(text_at(img, 244, 7), std::string("\x16\x14\x0C\x12\x01\x11\x07"));
    EXPECT_EQ(text_at(img, 251, 7), "NOT ON!");
    EXPECT_EQ(text_at(img, 282, 12), "\xE7\xBB\xA7:\xD9\xBB\xA7:\xDA\xBB\xA7:");
    EXPECT_EQ(text_at(img, 294, 10), "\xFD\xB0\"24543\":");
    EXPECT_EQ(text_at(img, 304, 9), std::string("\xF5\"\x16\x14\x09\x12\x01\x11\x07"));
    EXPECT_EQ(text_at(img, 313, 10), "M3 LOADING");
    EXPECT_EQ(text_at(img, 323, 6), "\":\xF9\xC0(\xB0");
    EXPECT_EQ(text_at(img, 329, 31), "\"256\"*\xBE\xB0\"23636\"+\xBE\xB0\"23635\"+\xB0\"5\")");
    // The template's name field before any name is filled in.
    EXPECT_EQ(text_at(img, 233, 9), "\xFF        ");
}

// The loader code finds its data relative to the program start (file offset 128); the
// offsets in its LD BC instructions must point at the fields they are meant for.
TEST(LoaderImage, CodeOffsetsPointAtTheirFields) {
    const bytes img = template_image();
    EXPECT_EQ(img[133], 0xF3); // DI, the USR target: program start + 5
    struct ref {
        std::size_t ld_bc;
        std::size_t target;
    };
    for (const ref r : {ref{134, 258}, ref{183, 244}, ref{205, 244}, ref{217, 316}}) {
        SCOPED_TRACE(r.ld_bc);
        EXPECT_EQ(img[r.ld_bc], 0x01);
        EXPECT_EQ(128 + le16(img, r.ld_bc + 1), r.target);
    }
    EXPECT_EQ(text_at(img, 316, 7), "LOADING");
    EXPECT_EQ(text_at(img, 228, 5), "\xDB\x3F\xC3\x7F\x5C"); // IN A,(0x3F); JP 0x5C7F
}

TEST(LoaderFile, WrittenLoaderKeepsTheLayout) {
    fx::temp_dir dir;
    fx::write_file(dir / "game.sna", fx::random_sna(3));
    const fx::run_result r = fx::run_m3snap({"-sm", "game.sna", "m3game"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const bytes img = fx::read_file(dir / "m3game");
    expect_plus3dos_header(img);
    expect_basic_layout(img);
    expect_fixed_fields(img);
}

} // namespace

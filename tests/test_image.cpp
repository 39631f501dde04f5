// Assembly of the memory image from an M3 data file: the 48K image and the extra pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "fixtures.hpp"
#include "m3/header.hpp"
#include "m3/memory.hpp"
#include "m3_layout.hpp"
#include "messages.hpp"

namespace {

constexpr std::size_t page_size = 16384;
const std::string notm3_line = msg::not_m3_file("m3gamec");

// The range is half-open, so `to - from` bytes come back. Neither offset is checked: `from <= to
// <= b.size()` must hold.
fx::bytes slice(const fx::bytes& b, std::size_t from, std::size_t to) {
    return fx::bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                     b.begin() + static_cast<std::ptrdiff_t>(to));
}

// The count is stored low byte first, then the value, then the marker 37 ED CB. 9000 is 0x2328, so
// `run_record(9000, 0x33)` gives 28 23 33 37 ED CB. Six stored bytes stand for at most 65535
// decoded ones.
fx::bytes run_record(std::uint16_t n, std::uint8_t v) {
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), v, 0x37, 0xED, 0xCB};
}

// A data header from the template with the given block layout.
fx::bytes data_header(std::uint16_t screen_offset, std::uint16_t screen_length) {
    fx::bytes h(m3snap::m3dtemplate.begin(), m3snap::m3dtemplate.end());
    // Both fields are little-endian words: 40992 is 0xA020, stored as 20 A0. The main block has no
    // length field of its own; it fills the space from 211 up to the screen offset.
    h[26] = static_cast<std::uint8_t>(screen_offset);
    h[27] = static_cast<std::uint8_t>(screen_offset >> 8);
    h[28] = static_cast<std::uint8_t>(screen_length);
    h[29] = static_cast<std::uint8_t>(screen_length >> 8);
    return h;
}

// The main block takes 211 to 40992 (40781 bytes), the screen block 6912 bytes up to 47904 and the
// system block the last 1459, ending at 49363.
fx::bytes raw_data_file(std::uint32_t seed) {
    return fx::join(data_header(40992, 6912), fx::random_bytes(49152, seed));
}

using fx::fatal_line;

// Each test takes its data file, reads its header as a conversion does and hands the file
// to the builders. The memory starts out filled with marker bytes.
class Image : public ::testing::Test {
  protected:
    // The marker is neither 0 nor 0xFF, the two values the builders are expected to fill in, so a
    // byte they failed to write shows up in the comparisons.
    void SetUp() override { mem_.fill(0xAA); }

    // Must run before either builder, as it sets up both the header and the source. Calling it
    // again replaces the source, so a reference from an earlier call must no longer be used.
    m3snap::m3source& open(const fx::bytes& file) {
        file_ = file;
        // A file shorter than the header overwrites only the front of `h_`; the remaining bytes
        // keep what they held before.
        std::copy_n(file.begin(), std::min(file.size(), m3snap::m3dhdr_size), h_.begin());
        src_.emplace(file_, true);
        return *src_;
    }
    void build_48k(m3snap::m3source& src) { m3snap::build_48Kimage(src, h_, mem_, "m3gamec"); }
    // Reads from wherever the source stands, so `build_48k` has to run first to leave it behind
    // the system block. The page is decoded to the start of the same memory, over the 48K image.
    void build_16k(m3snap::m3source& src, std::uint16_t length) {
        m3snap::build_page_image(src, length, mem_, "m3gamec");
    }
    fx::bytes image_slice(std::size_t from, std::size_t to) const {
        return fx::bytes(mem_.begin() + static_cast<std::ptrdiff_t>(from),
                         mem_.begin() + static_cast<std::ptrdiff_t>(to));
    }

    m3snap::m3dheader h_ = m3snap::m3dtemplate;
    m3snap::m3memory mem_;

  private:
    // Declared before `src_`, so that the bytes are destroyed after the source opened on them.
    fx::bytes file_;
    std::optional<m3snap::m3source> src_;
};

// The file holds main, screen, system; the image holds screen, system, main. Each comparison
// therefore pairs two different offsets, and the position ends at 211 + 49152 = 49363.
TEST_F(Image, RawBlocksLandAtTheirOffsets) {
    const fx::bytes file = raw_data_file(41);
    m3snap::m3source& src = open(file);
    build_48k(src);
    EXPECT_TRUE(image_slice(0, 6912) == slice(file, 40992, 47904));
    EXPECT_TRUE(image_slice(6912, 8371) == slice(file, 47904, 49363));
    EXPECT_TRUE(image_slice(8371, 49152) == slice(file, 211, 40992));
    EXPECT_EQ(src.tell(), 49363);
}

TEST_F(Image, ShortScreenBlockLeavesTheRestOfItsRangeZero) {
    const fx::bytes screen = fx::mixed_bytes(6000, 42);
    const fx::bytes stored = fx::m3_encode(screen);
    const fx::bytes main = fx::random_bytes(40781, 43);
    const fx::bytes system = fx::random_bytes(1459, 44);
    const fx::bytes file = fx::join(
        fx::join(fx::join(data_header(40992, static_cast<std::uint16_t>(stored.size())), main),
                 stored),
        system);
    build_48k(open(file));
    EXPECT_TRUE(image_slice(0, 6000) == screen);
    // 6912 - 6000 = 912 bytes are not covered by the screen block. As the memory was filled with
    // 0xAA, these zeros must come from the builder.
    EXPECT_TRUE(image_slice(6000, 6912) == fx::bytes(912, 0));
    EXPECT_TRUE(image_slice(6912, 8371) == system);
    EXPECT_TRUE(image_slice(8371, 49152) == main);
}

TEST_F(Image, FileCutInsideTheSystemBlockReadsOnAs0xFF) {
    const fx::bytes full = raw_data_file(45);
    // The system block starts at 47904, so 596 of its bytes are present and the other 863 are read
    // as 0xFF, up to image offset 8371.
    const std::size_t cut = 48500;
    m3snap::m3source& src = open(slice(full, 0, cut));
    build_48k(src);
    EXPECT_TRUE(image_slice(0, 6912) == slice(full, 40992, 47904));
    EXPECT_TRUE(image_slice(6912, 6912 + cut - 47904) == slice(full, 47904, cut));
    EXPECT_TRUE(image_slice(6912 + cut - 47904, 8371) == fx::bytes(49363 - cut, 0xFF));
    EXPECT_TRUE(image_slice(8371, 49152) == slice(full, 211, 40992));
}

// Blocks that decode to more than their range write on into what follows; what would lie
// beyond the end of the image is dropped.
TEST_F(Image, OverlongBlocksWriteOnAndStopAtTheEndOfTheImage) {
    const fx::bytes main = fx::random_bytes(40781, 46);
    const fx::bytes screen = fx::random_bytes(6912, 47);
    const fx::bytes system = fx::random_bytes(1459, 48);
    const fx::bytes overlong_screen = run_record(9000, 0x33);
    fx::bytes overlong_main;
    for (int i = 0; i < 3; ++i)
        overlong_main =
            fx::join(overlong_main, run_record(65535, static_cast<std::uint8_t>(0x11 + i)));
    struct row {
        std::string name;
        fx::bytes file;
        fx::bytes image;
    };
    // The first row also pins the order of writing. The 9000 screen bytes cover the system range,
    // which must then be written over them, and the first 9000 - 8371 = 629 bytes of the main
    // block, which must already be there. In the second row 18 stored bytes decode to 196605; the
    // first record alone fills the 40781 bytes left, so no 0x12 or 0x13 appears.
    const std::vector<row> rows = {
        {"screen into the main block",
         fx::join(fx::join(fx::join(data_header(40992, 6), main), overlong_screen), system),
         fx::join(fx::join(fx::bytes(6912, 0x33), system),
                  fx::join(fx::bytes(9000 - 8371, 0x33), slice(main, 9000 - 8371, 40781)))},
        {"main block past the end",
         fx::join(fx::join(fx::join(data_header(211 + 18, 6912), overlong_main), screen), system),
         fx::join(fx::join(screen, system), fx::bytes(40781, 0x11))},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        build_48k(open(r.file));
        EXPECT_TRUE(image_slice(0, 49152) == r.image);
    }
}

// A 128K data file with all blocks raw and nothing behind the system block.
fx::bytes data_file_128k(std::uint32_t seed) {
    fx::m3_snapshot s;
    s.is_128k = true;
    s.memory = fx::random_bytes(49152, seed);
    return s.data_file();
}

TEST_F(Image, EightByteExtraPageDecodesToZerosAndTwoBytesBeyond) {
    const fx::bytes before = data_file_128k(49);
    // The first two bytes are the block's length, and the last two are the start of its stream: 00
    // 40 00 37 ED CB, a run of 0x4000 zeros. Decoding goes on to the end of the block, so 00 40 is
    // also taken as two literals, giving 16386 bytes.
    const fx::bytes file = fx::join(before, {0x08, 0x00, 0x00, 0x37, 0xED, 0xCB, 0x00, 0x40});
    m3snap::m3source& src = open(file);
    build_48k(src);
    // Copied now because the page overwrites the start of the memory; behind offset 16386 the 48K
    // image has to survive.
    const fx::bytes image48 = image_slice(0, 49152);
    ASSERT_EQ(src.tell(), static_cast<std::int64_t>(before.size()));
    build_16k(src, 8);
    EXPECT_TRUE(image_slice(0, page_size) == fx::bytes(page_size, 0));
    EXPECT_EQ(mem_[16384], 0x00);
    EXPECT_EQ(mem_[16385], 0x40);
    EXPECT_TRUE(image_slice(16386, 49152) == slice(image48, 16386, 49152));
    EXPECT_EQ(src.tell(), static_cast<std::int64_t>(file.size()));
}

TEST_F(Image, RefusedExtraPages) {
    const fx::bytes before = data_file_128k(50);
    const fx::bytes page = fx::random_bytes(page_size, 51);
    struct row {
        std::string name;
        fx::bytes behind; // what follows the system block
        std::uint16_t page_length;
    };
    // A raw page one byte short is already refused. The last two rows change one byte of the
    // length word each, to 9 and to 0x0108, so both of its bytes must be compared with the page
    // length.
    const std::vector<row> rows = {
        {"raw page cut short", slice(page, 0, page_size - 1), 16384},
        {"raw page missing", {}, 16384},
        {"length word one more", {0x09, 0x00, 0x00, 0x37, 0xED, 0xCB, 0x00, 0x40}, 8},
        {"length word high byte", {0x08, 0x01, 0x00, 0x37, 0xED, 0xCB, 0x00, 0x40}, 8},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        m3snap::m3source& src = open(fx::join(before, r.behind));
        build_48k(src);
        // Only the page builder runs inside the lambda, so an error while building the 48K image
        // cannot pass for the expected refusal.
        EXPECT_EQ(fatal_line([&] { build_16k(src, r.page_length); }),
                  notm3_line);
    }
}

// Each extra page is found where the previous one ended, however far the decoder of a
// compressed page looked ahead.
TEST_F(Image, ExtraPagesFollowOneAnother) {
    fx::m3_snapshot s;
    s.is_128k = true;
    s.memory = fx::mixed_bytes(49152, 52);
    s.compress_screen = true;
    for (std::size_t k = 0; k < 4; ++k)
        s.pages[k] = fx::mixed_bytes(page_size, static_cast<std::uint32_t>(53 + k));
    // The third page is raw between compressed ones, so a position left wrong by the decoder's
    // look-ahead would shift its bytes. The fifth entry has no page to act on.
    s.compress_page = {true, true, false, true, false};
    const fx::bytes file = s.data_file();
    m3snap::m3source& src = open(file);
    build_48k(src);
    EXPECT_TRUE(image_slice(0, 49152) == s.memory);
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const std::size_t length_at = m3layout::extra_banks[k].length_at;
        // The length comes from the header copied by `open`. Pages must be taken in table order,
        // since the source only moves on from one to the next.
        build_16k(src, m3snap::le16(h_, length_at));
        EXPECT_TRUE(image_slice(0, page_size) == *s.pages[k]);
    }
    EXPECT_EQ(src.tell(), static_cast<std::int64_t>(file.size()));
}

TEST_F(Image, ExtraPageDecodingPastTheImageStopsAtItsEnd) {
    // Four records of 65535 bytes 0x22; the stream's first two bytes are the block's last.
    fx::bytes block = {0x1A, 0x00, 0x22, 0x37, 0xED, 0xCB};
    for (int i = 0; i < 3; ++i)
        block = fx::join(block, run_record(65535, 0x22));
    block = fx::join(block, {0xFF, 0xFF});
    // Four records of 6 bytes and the two length bytes make 26, the 0x1A written in the block's
    // first word; a mismatch would get the page refused instead of decoded.
    ASSERT_EQ(block.size(), 0x1Au);
    const fx::bytes before = data_file_128k(57);
    // The two bytes behind the block must stay unread: the position has to end at the block's
    // stored length, even though the image was full after the first of the four runs.
    const fx::bytes file = fx::join(fx::join(before, block), {0x01, 0x02});
    m3snap::m3source& src = open(file);
    build_48k(src);
    build_16k(src, 0x1A);
    EXPECT_TRUE(image_slice(0, 49152) == fx::bytes(49152, 0x22));
    EXPECT_EQ(src.tell(), static_cast<std::int64_t>(before.size() + block.size()));
}

} // namespace

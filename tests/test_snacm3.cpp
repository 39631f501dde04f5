// .SNA to M3 (-sm): the loader file, the data file with its header and raw blocks, the
// program counter taken from the stack, and what is left behind when something fails.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "m3/header.hpp"
#include "m3_layout.hpp"
#include "messages.hpp"

namespace {

using fx::bytes;
using names = std::vector<std::string>;

// 211 header bytes plus the 49152 bytes of RAM, which follow as 40781 + 6912 + 1459. Tests assert
// this size before they index into the data, so a failed conversion stops there.
constexpr std::size_t data_size = 49363;

// A .SNA with random registers and RAM, and the given SP, IFF2 byte and interrupt mode.
bytes make_sna(std::uint16_t sp, std::uint32_t seed = 1, std::uint8_t iff2 = 4,
               std::uint8_t im = 1) {
    // The header starts out random so that two registers swapped by the converter show up as
    // different values. The offsets set below replace the random bytes where a test needs a chosen
    // value.
    const bytes r = fx::random_bytes(27, seed);
    std::array<std::uint8_t, 27> h{};
    std::copy(r.begin(), r.end(), h.begin());
    h[19] = iff2;
    // SP is stored low byte first: 0x8000 gives 0x00 at offset 23 and 0x80 at offset 24.
    h[23] = static_cast<std::uint8_t>(sp);
    h[24] = static_cast<std::uint8_t>(sp >> 8);
    h[25] = im;
    h[26] = 3;
    return fx::sna_file(h, fx::random_bytes(49152, seed + 1000));
}

// The byte at `off` of a .SNA file as a reader sees it: 0xFF past the end.
std::uint8_t sna_at(const bytes& sna, std::size_t off) {
    return off < sna.size() ? sna[off] : std::uint8_t{0xFF};
}

// Low byte first. The caller must make sure that off + 1 lies inside b, since nothing is checked
// or grown here.
void put16(bytes& b, std::size_t off, unsigned v) {
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

unsigned le16(const bytes& b, std::size_t off) {
    // The high byte is widened before the shift, and the shift binds tighter than the OR: the
    // bytes 0x34, 0x12 give 0x1234.
    return b[off] | unsigned{b[off + 1]} << 8;
}

namespace reg = m3layout::reg;

// Where each register of the .SNA header goes in the data header's register block.
struct register_place {
    std::size_t sna;
    std::size_t m3;
    std::size_t width;
};
// Words are low byte first on both sides, so copying `width` bytes in order is enough. Offsets 19,
// 25 and 26 are absent: expected_header folds the first two into the interrupt byte, and the
// border at 26 does not reach the data file.
constexpr register_place register_places[] = {
    {0, reg::i, 1},   {1, reg::hl_, 2}, {3, reg::de_, 2}, {5, reg::bc_, 2}, {7, reg::f_, 1},
    {8, reg::a_, 1},  {9, reg::hl, 2},  {11, reg::de, 2}, {13, reg::bc, 2}, {15, reg::iy, 2},
    {17, reg::ix, 2}, {20, reg::r, 1},  {21, reg::f, 1},  {22, reg::a, 1},  {23, reg::sp, 2},
};

// Works out the header independently of the converter. The .SNA must hold at least its 27 header
// bytes, which are read unchecked; the stack word goes through sna_at and may be missing.
bytes expected_header(const bytes& sna, std::uint8_t paging) {
    // Bytes that nothing below overwrites must reach the data file exactly as the template has
    // them, so the copy has to come first.
    bytes h(m3snap::m3dtemplate.begin(), m3snap::m3dtemplate.end());
    h[0] = 0;
    put16(h, 22, 0x60B3);
    put16(h, 26, 0xA020);
    put16(h, 28, 0x1B00);
    put16(h, 30, 0);
    h[32] = 0;
    for (const register_place& r : register_places)
        for (std::size_t k = 0; k < r.width; ++k)
            h[r.m3 + k] = sna[r.sna + k];
    h[reg::paging] = paging;
    // Bit 6 is set in any case, bit 2 is copied from the IFF2 byte and bit 0 is set for interrupt
    // mode 2 alone. IFF2 = 0xFF with mode 0 gives 0x44.
    h[reg::irq] = static_cast<std::uint8_t>(0x40 | (sna[19] & 0x04) | (sna[25] == 2 ? 1 : 0));
    const unsigned sp = sna[23] | unsigned{sna[24]} << 8;
    // RAM starts at 0x4000, file offset 27, so SP = 0x8000 finds the PC at 27 + 0x4000 = 16411.
    // Below 0x4000 the subtraction would wrap and the file holds no such byte, so the template's
    // PC stays.
    if (sp >= 0x4000) {
        h[reg::pc] = sna_at(sna, 27 + sp - 0x4000);
        h[reg::pc + 1] = sna_at(sna, 28 + sp - 0x4000);
    }
    return h;
}

// Header, then main block (RAM 0x60B3-0xFFFF), screen (0x4000-0x5AFF), system (0x5B00-0x60B2).
bytes expected_data_file(const bytes& sna, std::uint8_t paging = 0x10) {
    bytes d = expected_header(sna, paging);
    struct block {
        std::size_t from;
        std::size_t n;
    };
    // An address maps to file offset 27 + address - 0x4000, so 0x60B3 is at 8398, and 0x10000 -
    // 0x60B3 = 40781 bytes follow it. The main block is written first although it lies last in the
    // .SNA. A short .SNA still gives full-length blocks, padded by sna_at.
    for (const block b : {block{8398, 40781}, block{27, 6912}, block{6939, 1459}})
        for (std::size_t i = 0; i < b.n; ++i)
            d.push_back(sna_at(sna, b.from + i));
    return d;
}

// "" when equal, otherwise where they first differ.
std::string difference(const bytes& got, const bytes& want) {
    // Sizes are compared first, so that the loop can index both with one i. A single position is
    // reported instead of a dump of two 49K vectors.
    if (got.size() != want.size())
        return "size " + std::to_string(got.size()) + ", expected " + std::to_string(want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return "offset " + std::to_string(i) + ": " + std::to_string(got[i]) + ", expected " +
                   std::to_string(want[i]);
    return "";
}

bytes read_or_empty(const fx::fs::path& p) {
    // A missing file and an empty one both come back empty; a test that must tell them apart looks
    // at sm_result::files.
    return fx::fs::is_regular_file(p) ? fx::read_file(p) : bytes{};
}

struct sm_result {
    fx::run_result run;
    names files;
    bytes loader;
    bytes data;
};

// Writes `sna` as game.sna and runs -sm game.sna <loader> with `options`.
sm_result convert(const fx::temp_dir& dir, const bytes& sna, const names& options = {},
                  const std::string& loader = "m3game") {
    fx::write_file(dir / "game.sna", sna);
    names args{"-sm", "game.sna", loader};
    args.insert(args.end(), options.begin(), options.end());
    // The program runs inside the temporary directory, so the relative names resolve there. The
    // files are collected whatever the exit status, which lets the failure tests see what was left
    // behind.
    sm_result r{fx::run_m3snap(args, dir.path()), {}, {}, {}};
    r.files = dir.files();
    r.loader = read_or_empty(dir / loader);
    // The data file's name is the loader's with "c" appended, in the same directory.
    r.data = read_or_empty(dir / (loader + "c"));
    return r;
}

TEST(SnaToM3, CompleteSnaGivesTemplateLoaderAndRawDataFile) {
    fx::temp_dir dir;
    const bytes sna = make_sna(0x8000, 11, 4, 2);
    const sm_result r = convert(dir, sna);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(r.run.err, "");
    EXPECT_EQ(r.run.out, "");
    EXPECT_EQ(r.files, (names{"game.sna", "m3game", "m3gamec"}));
    EXPECT_EQ(difference(r.loader, fx::m3_loader("m3gamec")), "");
    EXPECT_EQ(difference(r.data, expected_data_file(sna)), "");
}

// Template bytes of the data header that reach every data file, as the format gives them.
TEST(SnaToM3, DataHeaderKeepsTheTemplateTexts) {
    fx::temp_dir dir;
    const sm_result r = convert(dir, make_sna(0x8000));
    ASSERT_EQ(r.data.size(), data_size);
    // The expected texts that contain a zero byte are built with an explicit length, because a
    // plain literal would end at that zero.
    const std::string h(r.data.begin(), r.data.begin() + 211);
    EXPECT_EQ(h.substr(0, 12), std::string("\0\x03<KALPEX2>\xFF", 12));
    EXPECT_EQ(h.substr(40, 9), "*KALPEX2\xFF");
    EXPECT_EQ(h.substr(49, 7), std::string(r.loader.begin() + 15, r.loader.begin() + 22));
    EXPECT_EQ(h.substr(102, 4), std::string("\0\xF5\xDB\xBF", 4));
    EXPECT_EQ(h.substr(207, 4), "*.*\xFF");
}

TEST(SnaToM3, ProgramCounterIsTheWordAtSp) {
    struct pc_case {
        std::uint16_t sp;
        std::size_t low_at; // .SNA offsets of the PC bytes; 49179 lies past the end
        std::size_t high_at;
        bool rom;
    };
    // The cases are the middle of RAM, its first address, its last address, where the high byte
    // comes out as 0xFF, and two stacks below 0x4000. For those two the offsets are not used.
    for (const pc_case c : {pc_case{0x8000, 16411, 16412, false}, pc_case{0x4000, 27, 28, false},
                            pc_case{0xFFFF, 49178, 49179, false}, pc_case{0x3FFF, 0, 0, true},
                            pc_case{0x0000, 0, 0, true}}) {
        SCOPED_TRACE(c.sp);
        fx::temp_dir dir;
        const bytes sna = make_sna(c.sp, c.sp);
        const sm_result r = convert(dir, sna);
        EXPECT_EQ(r.run.status, 0);
        EXPECT_EQ(r.run.err, c.rom ? msg::rom_stack_warning : "");
        ASSERT_EQ(r.data.size(), data_size);
        const unsigned pc =
            c.rom ? 0xD8FBu : sna_at(sna, c.low_at) | unsigned{sna_at(sna, c.high_at)} << 8;
        EXPECT_EQ(le16(r.data, reg::pc), pc);
        EXPECT_EQ(le16(r.data, reg::sp), c.sp); // SP itself is copied unchanged
    }
}

TEST(SnaToM3, InterruptByteFromIff2AndMode) {
    struct irq_case {
        std::uint8_t iff2;
        std::uint8_t im;
        std::uint8_t want;
    };
    // 0xFF and 0xFB show that bit 2 alone decides: 0xFB has every other bit set and still counts
    // as off. Mode 3 is accepted here and treated like any mode other than 2.
    for (const irq_case c :
         {irq_case{0x04, 2, 0x45}, irq_case{0x00, 1, 0x40}, irq_case{0xFF, 0, 0x44},
          irq_case{0x00, 2, 0x41}, irq_case{0x04, 1, 0x44}, irq_case{0xFB, 3, 0x40}}) {
        SCOPED_TRACE(testing::Message() << int{c.iff2} << " IM " << int{c.im});
        fx::temp_dir dir;
        const sm_result r = convert(dir, make_sna(0x9000, 5, c.iff2, c.im));
        ASSERT_EQ(r.data.size(), data_size);
        EXPECT_EQ(r.data[reg::irq], c.want);
    }
}

TEST(SnaToM3, LockSetsThePagingByteAndBorderChangesNothing) {
    const bytes sna = make_sna(0xA000, 9);
    fx::temp_dir plain_dir, border_dir, lock_dir;
    const sm_result plain = convert(plain_dir, sna);
    // make_sna stores border 3, so a border of 5 would show if the option had any effect on the
    // output.
    const sm_result border = convert(border_dir, sna, {"-B5"});
    const sm_result locked = convert(lock_dir, sna, {"-L"});
    ASSERT_EQ(plain.data.size(), data_size);
    EXPECT_EQ(plain.data[reg::paging], 0x10);
    EXPECT_EQ(border.loader, plain.loader);
    EXPECT_EQ(difference(border.data, plain.data), "");

    EXPECT_EQ(locked.run.status, 0);
    EXPECT_EQ(locked.loader, plain.loader);
    // Putting the paging byte back to 0x10 and comparing again proves that -L changed that byte
    // and no other.
    bytes unlocked = locked.data;
    ASSERT_EQ(unlocked.size(), data_size);
    EXPECT_EQ(unlocked[reg::paging], 0x30);
    unlocked[reg::paging] = 0x10;
    EXPECT_EQ(difference(unlocked, plain.data), "");
}

TEST(SnaToM3, ShortSnaFillsMissingBytesWithFF) {
    fx::temp_dir dir;
    // SP = 0x4001 puts the PC at offsets 28 and 29, the last two bytes kept, so the PC is real
    // while the RAM after it is filled in.
    bytes sna = make_sna(0x4001, 21);
    sna.resize(30);
    const sm_result r = convert(dir, sna);
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.run.err, "");
    EXPECT_EQ(difference(r.loader, fx::m3_loader("m3gamec")), "");
    EXPECT_EQ(difference(r.data, expected_data_file(sna)), "");
    EXPECT_EQ(le16(r.data, reg::pc), sna[28] | unsigned{sna[29]} << 8);
}

TEST(SnaToM3, SnaShorterThanItsHeaderLeavesLoaderAndEmptyDataFile) {
    fx::temp_dir dir;
    bytes sna = make_sna(0x8000);
    // 20 bytes are fewer than the 27 of the header. The run fails, yet the finished loader and an
    // empty data file stay on disk.
    sna.resize(20);
    const sm_result r = convert(dir, sna);
    EXPECT_EQ(r.run.status, 1);
    EXPECT_EQ(r.run.err, msg::not_sna_file("game.sna"));
    EXPECT_EQ(r.files, (names{"game.sna", "m3game", "m3gamec"}));
    EXPECT_EQ(difference(r.loader, fx::m3_loader("m3gamec")), "");
    EXPECT_TRUE(r.data.empty());
}

// Of the longer files, those of the two 128K .SNA sizes are 128K machines (see test_zcm3).
TEST(SnaToM3, LongerSnaConvertsFromItsFirst49179Bytes) {
    bytes sna128 = make_sna(0xC000, 31);
    const bytes sna48 = sna128;
    // The two 128K sizes are 131103 and 147487 bytes. 49179 + 4 + 5 * 16384 is the first of them,
    // and the extra byte makes 131104, so the file is still taken as 48K.
    const bytes more = fx::random_bytes(4 + 5 * 16384 + 1, 32);
    sna128.insert(sna128.end(), more.begin(), more.end());
    fx::temp_dir dir48, dir128;
    const sm_result r48 = convert(dir48, sna48);
    const sm_result r128 = convert(dir128, sna128);
    EXPECT_EQ(r128.run.status, 0);
    EXPECT_EQ(r128.run.err, "");
    EXPECT_EQ(r128.loader, r48.loader);
    EXPECT_EQ(difference(r128.data, r48.data), "");
    EXPECT_EQ(difference(r128.data, expected_data_file(sna48)), "");
}

TEST(SnaToM3, DirectoryPrefixDecidesOnlyWhereTheFilesGo) {
    const bytes sna = make_sna(0x8000, 41);
    fx::temp_dir dir;
    fx::fs::create_directory(dir / "sub");
    // The loader must name the data file as plain "m3gamec" whichever prefix was given, so one
    // expected loader serves the three runs.
    for (const std::string loader : {"m3game", "sub/m3game", "a:m3game"}) {
        SCOPED_TRACE(loader);
        const sm_result r = convert(dir, sna, {}, loader);
        EXPECT_EQ(r.run.status, 0);
        EXPECT_EQ(difference(r.loader, fx::m3_loader("m3gamec")), "");
        EXPECT_EQ(difference(r.data, expected_data_file(sna)), "");
    }
}

TEST(SnaToM3, MissingSourceCreatesNothing) {
    fx::temp_dir dir;
    // Called directly because convert would first write a game.sna. Unlike a source that is too
    // short, one that cannot be opened leaves no loader behind.
    const fx::run_result r = fx::run_m3snap({"-sm", "none.sna", "m3game"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, msg::cannot_open("m3snap", "none.sna"));
    EXPECT_TRUE(dir.files().empty());
}

} // namespace

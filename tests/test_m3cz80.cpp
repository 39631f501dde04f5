// M3 data file to .Z80, run through the built program.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "m3_layout.hpp"
#include "messages.hpp"
#include "z80_reader.hpp"

namespace {

// Runs the built program with -mz on M3 data files and takes the resulting .Z80 apart with the
// z80r reader, comparing page order, decoded pages and a few header bytes with the snapshot the
// data came from. Sources are built by fx::m3_snapshot; its fields have to be set before data_file
// is called, and some tests then patch or cut the bytes. Ordinary conversions go through convert,
// while the refusal test runs the program itself to inspect the directory. One test cross-checks
// -mz against -ms through the external tool snapconv.
const std::string prog = "m3x";
// Expected on standard output when a 128K data file is converted here without its loader; 48K
// conversions print nothing.
const std::string& notice = msg::sound_notice;
constexpr std::size_t page_size = 16384;

// `k` runs from 0 to 2 and picks the 16K starting at 0x4000, 0x8000 or 0xC000; `memory` must hold
// all 49152 bytes.
fx::bytes third(const fx::bytes& memory, std::size_t k) {
    const auto first = memory.begin() + static_cast<std::ptrdiff_t>(k * page_size);
    return fx::bytes(first, first + page_size);
}

struct converted {
    fx::run_result res;
    fx::bytes z80;
};

// Converts `data` (as m3gamec, with no loader file beside it) to game.z80.
converted convert(const fx::bytes& data) {
    fx::temp_dir dir;
    fx::write_file(dir / "m3gamec", data);
    converted c{fx::run_m3snap({"-mz", "m3gamec", "game.z80"}, dir.path(), prog), {}};
    // With no output file `z80` stays empty, and the size assertions in the tests stop before
    // indexing it.
    if (fx::fs::exists(dir / "game.z80")) c.z80 = fx::read_file(dir / "game.z80");
    return c;
}

// The decoded pages of a .Z80 file, by page number; fails on a page written twice.
std::map<int, fx::bytes> decoded_pages(const std::vector<z80r::block>& blocks) {
    std::map<int, fx::bytes> pages;
    for (const z80r::block& b : blocks) {
        // Checked before the assignment below, which would silently replace the earlier copy of
        // the page.
        EXPECT_EQ(pages.count(b.page), 0u) << "page " << int{b.page} << " twice";
        pages[b.page] = z80r::decode_block(b.data);
    }
    return pages;
}

TEST(M3cz80, Snapshot48KGivesPages8Then4Then5) {
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed blocks" : "raw blocks");
        fx::m3_snapshot s;
        s.memory = fx::mixed_bytes(49152, compressed ? 61u : 62u);
        s.compress_main = compressed;
        s.compress_screen = compressed;
        const converted c = convert(s.data_file());
        EXPECT_EQ(c.res.status, 0);
        EXPECT_EQ(c.res.err, "");
        EXPECT_EQ(c.res.out, "");
        // Fatal, because byte 34 is read next; 55 bytes are the 30-byte header, a length word and
        // the 23 bytes of a version 2 extension.
        ASSERT_GE(c.z80.size(), 55u);
        EXPECT_EQ(c.z80[34], 0);
        const std::vector<z80r::block> blocks = z80r::blocks(c.z80);
        EXPECT_EQ(z80r::page_numbers(blocks), (std::vector<int>{8, 4, 5}));
        // Not const, as the lookup uses operator[]; a page that is absent comes back empty and
        // fails the comparison.
        auto pages = decoded_pages(blocks);
        for (const auto& [page, k] :
             std::vector<std::pair<int, std::size_t>>{{8, 0}, {4, 1}, {5, 2}})
            EXPECT_TRUE(pages[page] == third(s.memory, k)) << "page " << page;
    }
}

TEST(M3cz80, Snapshot128KGivesTheBanksOfThePageMask) {
    struct row {
        std::string name;
        std::vector<std::size_t> present;  // indices into m3layout::extra_banks
        // 0xF0 and 0xF7 leave bits 0 to 3 of byte 56 and bit 3 of byte 57, five bits for the five
        // extra banks.
        std::uint8_t ignored56, ignored57; // page mask bits that mean nothing
        std::vector<int> pages;
    };
    // On a 128K machine page number is bank plus 3, so the fixed banks 5, 2 and 0 give 8, 5, 3.
    // The extra banks 1, 3, 4, 6 and 7 follow as 4, 6, 7, 9, 10.
    const std::vector<row> rows = {
        {"no extra page", {}, 0, 0, {8, 5, 3}},
        {"all five", {0, 1, 2, 3, 4}, 0, 0, {8, 5, 3, 4, 6, 7, 9, 10}},
        {"bank 7 only", {4}, 0, 0, {8, 5, 3, 10}},
        {"bank 7 and ignored bits", {4}, 0xF0, 0xF7, {8, 5, 3, 10}},
        {"ignored bits only", {}, 0xF0, 0xF7, {8, 5, 3}},
        {"banks 1 and 6", {0, 3}, 0x30, 0x01, {8, 5, 3, 4, 9}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fx::m3_snapshot s;
        s.is_128k = true;
        s.memory = fx::mixed_bytes(49152, 63);
        s.compress_main = true;
        s.header[56] = r.ignored56;
        s.header[57] = r.ignored57;
        // The low three bits select bank 7, yet the top third of memory is still expected in page
        // 3, that of bank 0. The value itself must reappear in byte 35.
        s.header[m3layout::reg::paging] = 0x17;
        for (const std::size_t k : r.present) {
            // Varies how the pages are stored: index 1 puts random bytes through the compressor,
            // index 3 is stored raw, and the others are compressed mixed data.
            s.pages[k] = k % 2 ? fx::random_bytes(page_size, static_cast<std::uint32_t>(64 + k))
                               : fx::mixed_bytes(page_size, static_cast<std::uint32_t>(64 + k));
            s.compress_page[k] = k != 3;
        }
        const converted c = convert(s.data_file());
        EXPECT_EQ(c.res.status, 0);
        EXPECT_EQ(c.res.err, "");
        EXPECT_EQ(c.res.out, notice);
        ASSERT_GE(c.z80.size(), 55u);
        // Hardware mode 3 stands for the 128K in a version 2 header; the 48K test expects 0.
        EXPECT_EQ(c.z80[34], 3);
        EXPECT_EQ(c.z80[35], 0x17);
        const std::vector<z80r::block> blocks = z80r::blocks(c.z80);
        EXPECT_EQ(z80r::page_numbers(blocks), r.pages);
        auto pages = decoded_pages(blocks);
        for (const auto& [page, k] :
             std::vector<std::pair<int, std::size_t>>{{8, 0}, {5, 1}, {3, 2}})
            EXPECT_TRUE(pages[page] == third(s.memory, k)) << "page " << page;
        for (const std::size_t k : r.present) {
            const int page = m3layout::extra_banks[k].z80_page;
            EXPECT_TRUE(pages[page] == *s.pages[k]) << "page " << page;
        }
    }
}

// An independent reader of .Z80 files, libspectrum's snapconv, turns what -mz writes into
// the .SNA file that -ms writes from the same data file.
TEST(M3cz80, SnapconvReadsTheSameSnapshotAsTheSnaConversion) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        fx::m3_snapshot s;
        s.random_registers(seed);
        s.memory = fx::mixed_bytes(49152, seed);
        s.compress_main = seed % 2 == 0;
        // Set after random_registers, which would overwrite it. The values run from 25385 to
        // 52388, so the word at SP lies inside the 48K and the cast loses nothing.
        const auto sp = static_cast<std::uint16_t>(0x4000 + seed * 9001);
        s.set_word(m3layout::reg::sp, sp);
        // A .SNA keeps the PC on the stack, where snapconv puts it from the .Z80 header. Unless
        // memory already held the same two bytes, low byte first, the RAM of the two files would
        // differ.
        s.memory[sp - 0x4000] = s.header[m3layout::reg::pc]; // the PC, on the stack as well
        s.memory[sp - 0x4000 + 1] = s.header[m3layout::reg::pc + 1];
        // The border comes from the option, so both conversions must be given the same one, here
        // -B3 to -B6.
        const std::string border = "-B" + std::to_string(seed + 2);
        fx::temp_dir dir;
        fx::write_file(dir / "m3gamec", s.data_file());
        ASSERT_EQ(fx::run_m3snap({"-mz", "m3gamec", "game.z80", border}, dir.path()).status, 0);
        ASSERT_EQ(fx::run_m3snap({"-ms", "m3gamec", "want.sna", border}, dir.path()).status, 0);
        const std::string snapconv =
            "cd '" + dir.path().string() + "' && snapconv game.z80 got.sna >/dev/null 2>&1";
        // snapconv has to be on the PATH, otherwise the test fails here.
        ASSERT_EQ(std::system(snapconv.c_str()), 0);
        EXPECT_TRUE(fx::read_file(dir / "got.sna") == fx::read_file(dir / "want.sna"));
    }
}

// Extra pages that no compressor makes still convert, to what the page decoder reads: its
// stream starts with the two bytes in front of position P + length, the bytes past the end
// of the file read as 0xFF, and what decodes beyond the image is dropped.
TEST(M3cz80, OddExtraPagesConvert) {
    fx::m3_snapshot s;
    s.is_128k = true;
    s.memory = fx::random_bytes(49152, 65);
    // A known value in the byte just in front of P, the start of the extra page, because a stream
    // of length 1 begins there.
    s.memory[8370] = 0x9C; // the last byte of the system block
    // The blocks are raw and no page is present yet, so the file ends with the system block and
    // whatever is appended lands at P.
    const fx::bytes before = s.data_file();
    // Its stream: four records of 65535 bytes 0x22, its first two bytes being the last two.
    fx::bytes overlong = {0x1A, 0x00, 0x22, 0x37, 0xED, 0xCB};
    for (int i = 0; i < 3; ++i)
        overlong = fx::join(overlong, {0xFF, 0xFF, 0x22, 0x37, 0xED, 0xCB});
    // These last two bytes are the count of the first record. The total is 6 + 3 * 6 + 2 = 26
    // bytes, the 0x1A at the start.
    overlong = fx::join(overlong, {0xFF, 0xFF});
    // Page bytes that the stream does not reach are expected as `rest`, zero unless given.
    const auto page_with = [](const fx::bytes& start, std::uint8_t rest = 0) {
        fx::bytes p = start;
        p.resize(page_size, rest);
        return p;
    };
    struct row {
        std::string name;
        std::uint16_t length;
        fx::bytes block;
        fx::bytes page;
    };
    // After its first two bytes the stream goes on at P + 2. For length 3 it starts with 0x00 0x7E
    // from P + 1, then takes 0x7E from P + 2, giving 00 7E 7E. For length 1 it is just the byte at
    // P - 1, 0x9C.
    const std::vector<row> rows = {
        {"0", 0, {0x00, 0x00}, page_with({})},
        {"1", 1, {0x01, 0x00}, page_with({0x9C})},
        {"2", 2, {0x02, 0x00}, page_with({0x02, 0x00})},
        {"3", 3, {0x03, 0x00, 0x7E}, page_with({0x00, 0x7E, 0x7E})},
        {"65535", 65535, fx::join({0xFF, 0xFF}, fx::bytes(65533, 0x11)), page_with({}, 0x11)},
        {"65535 past the end of the file", 65535, {}, page_with({}, 0xFF)},
        {"four runs of 65535", 26, overlong, page_with({}, 0x22)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const m3layout::extra_bank& bank1 = m3layout::extra_banks[0];
        fx::bytes data = fx::join(before, r.block);
        // Marks bank 1 as present by hand, since the snapshot was built without extra pages; the
        // length word below goes in low byte first.
        data[bank1.mask_byte] = bank1.mask_bit;
        data[bank1.length_at] = static_cast<std::uint8_t>(r.length);
        data[bank1.length_at + 1] = static_cast<std::uint8_t>(r.length >> 8);
        const converted c = convert(data);
        EXPECT_EQ(c.res.status, 0);
        EXPECT_EQ(c.res.err, "");
        const std::vector<z80r::block> blocks = z80r::blocks(c.z80);
        EXPECT_EQ(z80r::page_numbers(blocks), (std::vector<int>{8, 5, 3, 4}));
        EXPECT_TRUE(decoded_pages(blocks)[4] == r.page);
    }
}

TEST(M3cz80, RefusedSources) {
    const auto write_data = [](const fx::bytes& d) {
        return [d](const fx::temp_dir& dir) { fx::write_file(dir / "m3gamec", d); };
    };
    fx::m3_snapshot s48;
    s48.memory = fx::random_bytes(49152, 66);
    const fx::bytes data = s48.data_file();
    fx::m3_snapshot s128;
    s128.is_128k = true;
    s128.pages[2] = fx::random_bytes(page_size, 67);
    const fx::bytes data128 = s128.data_file();
    struct row {
        std::string name;
        std::function<void(const fx::temp_dir&)> setup;
        std::string err;
        std::vector<std::string> files; // left in the directory
        // True requires game.z80 to be empty; false leaves its size unchecked.
        bool empty_dest = false;
        std::string out = "";
    };
    // The short source lacks the last header byte, so nothing is written. A raw extra page one
    // byte short is refused too, unlike a compressed one, whose missing bytes read as 0xFF; by
    // then the notice has been printed.
    const std::vector<row> rows = {
        {"missing source", [](const fx::temp_dir&) {}, msg::cannot_open(prog, "m3gamec"), {}},
        {"short source",
         write_data(fx::bytes(data.begin(), data.begin() + 210)),
         msg::not_m3_file("m3gamec"),
         {"game.z80", "m3gamec"},
         true},
        {"raw extra page cut short",
         write_data(fx::bytes(data128.begin(), data128.end() - 1)),
         msg::not_m3_file("m3gamec"),
         {"game.z80", "m3gamec"},
         false,
         notice},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fx::temp_dir dir;
        r.setup(dir);
        const bool had_source = fx::fs::exists(dir / "m3gamec");
        // Kept to prove that a refused conversion leaves the source unchanged; the missing source
        // has nothing to compare.
        const fx::bytes source = had_source ? fx::read_file(dir / "m3gamec") : fx::bytes{};
        const fx::run_result res = fx::run_m3snap({"-mz", "m3gamec", "game.z80"}, dir.path(), prog);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, r.err);
        EXPECT_EQ(res.out, r.out);
        EXPECT_EQ(dir.files(), r.files);
        EXPECT_TRUE(!had_source || fx::read_file(dir / "m3gamec") == source);
        EXPECT_TRUE(!r.empty_dest || fx::fs::file_size(dir / "game.z80") == 0);
    }
}

} // namespace

// The M3 run-length encoder against the program's own decoders: every block it stores
// decodes to its memory byte for byte, whatever the data file holds behind the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "io/file.hpp"
#include "fixtures.hpp"
#include "m3/decode.hpp"
#include "m3/encode.hpp"
#include "m3/header.hpp"
#include "m3/memory.hpp"

namespace {

// Bytes drawn mostly from the marker's bytes and small counts, in short runs, so that
// literals next to run records and markers across item edges are common.
fx::bytes marker_dense(std::size_t n, std::uint32_t seed) {
    static constexpr std::uint8_t pick[] = {0x37, 0xED, 0xCB, 0x00, 0x01, 0x07, 0x37, 0xED};
    std::mt19937 gen(seed);
    fx::bytes b;
    while (b.size() < n) {
        const std::uint8_t v = pick[gen() % 8];
        b.insert(b.end(), gen() % 4 == 0 ? 1 + gen() % 12 : 1, v);
    }
    b.resize(n);
    return b;
}

fx::bytes repeated(const fx::bytes& unit, std::size_t n) {
    fx::bytes b;
    while (b.size() < n)
        b.insert(b.end(), unit.begin(), unit.end());
    b.resize(n);
    return b;
}

struct memory_case {
    std::string name;
    std::function<fx::bytes(std::size_t)> make;
};

const std::vector<memory_case>& memory_cases() {
    static const std::vector<memory_case> cases = {
        {"zeros", [](std::size_t n) { return fx::bytes(n, 0); }},
        {"noise", [](std::size_t n) { return fx::random_bytes(n, 7); }},
        {"mixed", [](std::size_t n) { return fx::mixed_bytes(n, 11); }},
        {"marker dense", [](std::size_t n) { return marker_dense(n, 13); }},
        {"marker repeated",
         [](std::size_t n) {
             return repeated({0x37, 0xED, 0xCB}, n);
         }},
        {"marker with count bytes",
         [](std::size_t n) {
             return repeated({0x37, 0xED, 0xCB, 0xCB, 0xCB, 0xCB, 0xCB, 0xCB, 0xCB, 0x37, 0xED}, n);
         }},
        {"runs of 6, 7 and 8",
         [](std::size_t n) {
             return repeated(
                 fx::join(fx::join(fx::bytes(6, 0x41), fx::bytes(7, 0x37)), fx::bytes(8, 0xED)), n);
         }},
        {"long run across the count limit",
         [](std::size_t n) {
             fx::bytes b = fx::join({0x37, 0xED}, fx::bytes(n, 0x55));
             b.resize(n);
             return b;
         }},
        {"ends in a short run",
         [](std::size_t n) {
             fx::bytes b = fx::join(fx::random_bytes(n, 17), fx::bytes(3, 0x37));
             b.erase(b.begin(), b.begin() + 3);
             return b;
         }},
    };
    return cases;
}

// What the data file may hold behind a block: the end of the file, or bytes that complete a
// run marker for any literal whose window reaches them.
const std::vector<fx::bytes>& followers() {
    static const std::vector<fx::bytes> f = {{},
                                             {0x37, 0xED, 0xCB, 0x37, 0xED, 0xCB},
                                             {0xED, 0xCB, 0x37, 0xED, 0xCB, 0x00},
                                             {0xCB, 0x37, 0xED, 0xCB, 0x37, 0xED},
                                             {0x00, 0x00, 0x37, 0xED, 0xCB, 0xCB}};
    return f;
}

class Encode : public ::testing::Test {
  protected:
    // Decodes the stored block `stored`, with `follow` behind it, through m3dcomp.
    fx::bytes stream_decode(const fx::bytes& stored, const fx::bytes& follow) {
        const fx::bytes file = fx::join(stored, follow);
        m3snap::m3source src(file, true);
        fx::bytes out;
        m3snap::m3dcomp(src, out, static_cast<std::uint16_t>(stored.size()));
        return out;
    }

    // Assembles the 48K image from a data file of the stored main and screen blocks, the
    // system block and `follow`, as -mz does.
    fx::bytes image_of(const fx::bytes& memory, const fx::bytes& follow) {
        const auto at = [&](std::size_t from, std::size_t n) {
            return std::span<const std::uint8_t>(memory).subspan(from, n);
        };
        const fx::bytes main = m3snap::m3store(at(m3snap::memory_main, m3snap::main_raw));
        const fx::bytes screen = m3snap::m3store(at(m3snap::memory_screen, m3snap::screen_raw));
        m3snap::m3dheader h = m3snap::m3dtemplate;
        m3snap::put_le16(h, m3snap::m3off::screen_offset,
                         static_cast<std::uint16_t>(m3snap::m3dhdr_size + main.size()));
        m3snap::put_le16(h, m3snap::m3off::screen_length,
                         static_cast<std::uint16_t>(screen.size()));
        fx::bytes file(h.begin(), h.end());
        for (const fx::bytes& part :
             {main, screen,
              fx::bytes(at(m3snap::memory_system, m3snap::system_raw).begin(),
                        at(m3snap::memory_system, m3snap::system_raw).end()),
              follow})
            file = fx::join(file, part);
        m3snap::m3memory mem;
        mem.fill(0xAA);
        m3snap::m3source src(file, true);
        m3snap::build_48Kimage(src, h, mem, "m3gamec");
        return fx::bytes(mem.begin(), mem.end());
    }
};

m3snap::m3follow follow_of(const fx::bytes& f) {
    m3snap::m3follow out = m3snap::m3follow_eof;
    std::copy_n(f.begin(), std::min(f.size(), out.size()), out.begin());
    return out;
}

TEST_F(Encode, BlocksDecodeToTheirMemoryWhateverFollows) {
    for (const memory_case& c : memory_cases()) {
        for (const std::size_t size : {std::size_t{1}, std::size_t{6}, std::size_t{40},
                                       std::size_t{6912}, std::size_t{40781}, std::size_t{65535}}) {
            const fx::bytes raw = c.make(size);
            const fx::bytes stored = m3snap::m3encode(raw);
            if (stored.size() > 0xFFFF) continue; // longer than a length word: stored raw
            for (const fx::bytes& follow : followers())
                ASSERT_EQ(stream_decode(stored, follow), raw)
                    << c.name << ", " << size << " bytes, followed by " << fx::hex(follow);
        }
    }
}

TEST_F(Encode, StoredBlocksAssembleIntoTheImage) {
    for (const memory_case& c : memory_cases()) {
        const fx::bytes memory = c.make(m3snap::memory_size);
        for (const fx::bytes& follow : followers())
            EXPECT_EQ(image_of(memory, follow), memory) << c.name << ", " << fx::hex(follow);
    }
}

TEST_F(Encode, PagesDecodeAndLeaveTheSourceBehindTheBlock) {
    for (const memory_case& c : memory_cases()) {
        const fx::bytes page = c.make(m3snap::page_size);
        for (const fx::bytes& follow : followers()) {
            const fx::bytes block = m3snap::m3encode_page(page, follow_of(follow));
            if (block.empty()) continue; // no such block: the writer stores the page raw
            ASSERT_EQ(m3snap::le16(block, 0), block.size()) << c.name;
            const fx::bytes file = fx::join(block, follow);
            m3snap::m3source src(file, true);
            m3snap::m3memory mem;
            mem.fill(0xAA);
            m3snap::build_16Kimage(src, static_cast<std::uint16_t>(block.size()), mem, "m3gamec");
            EXPECT_EQ(fx::bytes(mem.begin(), mem.begin() + m3snap::page_size), page)
                << c.name << ", followed by " << fx::hex(follow);
            EXPECT_EQ(src.tell(), static_cast<std::int64_t>(block.size())) << c.name;
        }
    }
}

// The two bytes the decoder reads again at the end of a page are literals; bytes behind the
// block that would turn either into a run record leave no block to store.
TEST(EncodePage, NoBlockWhenTheBytesBehindCompleteAMarker) {
    const fx::bytes page(m3snap::page_size, 0);
    EXPECT_TRUE(m3snap::m3encode_page(page, {0x00, 0x37, 0xED, 0xCB, 0x00}).empty());
    EXPECT_TRUE(m3snap::m3encode_page(page, {0x00, 0x00, 0x37, 0xED, 0xCB}).empty());
    EXPECT_FALSE(m3snap::m3encode_page(page, {0x37, 0xED, 0xCB, 0x00, 0x00}).empty());
    EXPECT_FALSE(m3snap::m3encode_page(page, m3snap::m3follow_eof).empty());
}

// A stored block is raw exactly when its length is the raw size, the one thing a reader
// has to tell the two apart.
TEST(EncodeStore, StoredLengthIsTheRawSizeExactlyWhenRaw) {
    for (const memory_case& c : memory_cases()) {
        for (const std::size_t size : {std::size_t{6912}, std::size_t{40781}}) {
            const fx::bytes raw = c.make(size);
            const fx::bytes stored = m3snap::m3store(raw);
            if (stored.size() == raw.size())
                EXPECT_EQ(stored, raw) << c.name;
            else
                EXPECT_EQ(stored, m3snap::m3encode(raw)) << c.name;
            EXPECT_LE(stored.size(), raw.size()) << c.name;
        }
        const fx::bytes page = c.make(m3snap::page_size);
        const fx::bytes stored = m3snap::m3store_page(page, m3snap::m3follow_eof);
        if (stored.size() == page.size())
            EXPECT_EQ(stored, page) << c.name;
        else
            EXPECT_EQ(stored, m3snap::m3encode_page(page, m3snap::m3follow_eof)) << c.name;
    }
    EXPECT_EQ(m3snap::m3store(fx::bytes(6912, 0)).size(), 6u); // one run record
    const fx::bytes noise = fx::random_bytes(6912, 3);
    EXPECT_EQ(m3snap::m3store(noise), noise);
}

// An encoding one byte short of the raw size is still stored compressed; one that reaches
// it is stored raw.
TEST(EncodeStore, EncodingOfTheRawSizeIsStoredRaw) {
    // n literals and a closing record of 7 bytes encode to n + 6 bytes, for n + 7 raw ones.
    fx::bytes raw = fx::random_bytes(100, 5);
    for (auto& b : raw)
        b = static_cast<std::uint8_t>(b & 0x0F); // no marker byte at all
    for (std::size_t i = 1; i < raw.size(); ++i)
        if (raw[i] == raw[i - 1]) raw[i] = static_cast<std::uint8_t>(raw[i] ^ 0x10);
    fx::bytes shorter = raw;
    shorter.insert(shorter.end(), 7, 0x20);
    EXPECT_EQ(m3snap::m3store(shorter).size(), shorter.size() - 1);
    fx::bytes same = raw;
    same.insert(same.end(), 6, 0x20); // 100 literals + one record: 106 = raw size
    EXPECT_EQ(m3snap::m3encode(same).size(), same.size());
    EXPECT_EQ(m3snap::m3store(same), same);
}

} // namespace

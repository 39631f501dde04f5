// The M3 run-length encoder against the program's own decoders: every block it stores
// decodes to its memory byte for byte, whatever the data file holds behind the block. And
// against a plain encoder written here from the rules, one item at a time: data files keep
// what it writes, so it writes the same bytes for every memory.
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

// The encoder as its rules state it, one item at a time. A run of seven or more equal
// bytes, taken 0x7FFF at most at a time, is a record, and so is the run that ends the
// block; every other byte is a literal, except a literal 0x37 followed by a literal 0xED
// and then the stored byte 0xCB (a literal, or the low byte of a record's count): that
// 0x37 goes as a record of one.
fx::bytes reference_encode(const fx::bytes& raw) {
    struct item {
        std::size_t count = 0; // raw bytes from here; 0 inside a record
        bool record = false;
    };
    std::vector<item> items(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t n = 1;
        while (i + n < raw.size() && raw[i + n] == raw[i] && n < 0x7FFF)
            ++n;
        if (n >= 7 || i + n == raw.size())
            items[i] = {n, true};
        else
            for (std::size_t k = i; k < i + n; ++k)
                items[k] = {1, false};
        i += n;
    }
    const auto literal = [&](std::size_t at, std::uint8_t v) {
        return at < raw.size() && !items[at].record && raw[at] == v;
    };
    const auto first_stored = [&](std::size_t at) {
        return items[at].record ? static_cast<std::uint8_t>(items[at].count) : raw[at];
    };
    fx::bytes out;
    const auto record = [&out](std::uint8_t v, std::size_t n) {
        out.insert(out.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), v,
                               0x37, 0xED, 0xCB});
    };
    for (std::size_t i = 0; i < raw.size(); i += items[i].count) {
        if (items[i].record)
            record(raw[i], items[i].count);
        else if (literal(i, 0x37) && literal(i + 1, 0xED) && i + 2 < raw.size() &&
                 first_stored(i + 2) == 0xCB)
            record(0x37, 1);
        else
            out.push_back(raw[i]);
    }
    return out;
}

fx::bytes reference_store(const fx::bytes& raw) {
    const fx::bytes encoded = reference_encode(raw);
    return encoded.size() < raw.size() ? encoded : raw;
}

// A page block: no block when the file bytes behind it complete a marker in the window of
// either of the last two bytes, else the length word, the encoding from its third byte on
// and its first two bytes.
fx::bytes reference_page(const fx::bytes& page, const m3snap::m3follow& follow) {
    for (const std::size_t at : {std::size_t{1}, std::size_t{2}})
        if (follow[at] == 0x37 && follow[at + 1] == 0xED && follow[at + 2] == 0xCB) return {};
    const fx::bytes encoded = reference_encode(page);
    fx::bytes block(2);
    block[0] = static_cast<std::uint8_t>(encoded.size() + 2);
    block[1] = static_cast<std::uint8_t>((encoded.size() + 2) >> 8);
    block.insert(block.end(), encoded.begin() + 2, encoded.end());
    block.insert(block.end(), encoded.begin(), encoded.begin() + 2);
    return block;
}

fx::bytes reference_store_page(const fx::bytes& page, const m3snap::m3follow& follow) {
    const fx::bytes block = reference_page(page, follow);
    return !block.empty() && block.size() < page.size() ? block : page;
}

constexpr std::uint8_t marker_bytes[] = {0x37, 0xED, 0xCB, 0x00};

// Every block of `length` bytes drawn from the marker's bytes and 0x00, in turn.
std::vector<fx::bytes> every_marker_block(std::size_t length) {
    std::vector<fx::bytes> blocks;
    std::size_t count = 1;
    for (std::size_t k = 0; k < length; ++k)
        count *= 4;
    for (std::size_t c = 0; c < count; ++c) {
        fx::bytes b;
        for (std::size_t k = 0, x = c; k < length; ++k, x /= 4)
            b.push_back(marker_bytes[x % 4]);
        blocks.push_back(b);
    }
    return blocks;
}

// Memory built of pieces: runs of marker bytes or any byte, of lengths on either side of
// seven and of the counts whose low byte is 0xCB or that pass the record limit; marker
// bytes; and noise. Up to `most` bytes.
fx::bytes structured(std::uint32_t seed, std::size_t most) {
    static constexpr std::size_t long_runs[] = {0xCA,   0xCB,   0xCC,   0x1CB,  0x7FFE, 0x7FFF,
                                                0x8000, 0x8005, 0x80CA, 0x80CB, 0x80CC};
    std::mt19937 gen(seed);
    const std::size_t size = 1 + gen() % most;
    const auto value = [&gen] {
        return gen() % 2 ? marker_bytes[gen() % 4] : static_cast<std::uint8_t>(gen());
    };
    fx::bytes b;
    while (b.size() < size) {
        switch (gen() % 5) {
        case 0:
            b.insert(b.end(), gen() % 8 == 0 ? long_runs[gen() % 11] : 1 + gen() % 9, value());
            break;
        case 1:
            b.insert(b.end(), {0x37, 0xED});
            break;
        case 2:
            b.push_back(static_cast<std::uint8_t>(gen()));
            break;
        default:
            b.push_back(marker_bytes[gen() % 4]);
        }
    }
    b.resize(size);
    return b;
}

TEST(EncodeReference, EveryShortBlockOfMarkerBytes) {
    for (std::size_t length = 1; length <= 8; ++length)
        for (const fx::bytes& raw : every_marker_block(length)) {
            ASSERT_EQ(m3snap::m3encode(raw), reference_encode(raw)) << fx::hex(raw);
            ASSERT_EQ(m3snap::m3store(raw), reference_store(raw)) << fx::hex(raw);
        }
}

// Short blocks, blocks up to the largest length word, and ones whose last bytes are any
// eight marker bytes.
TEST(EncodeReference, StructuredBlocks) {
    for (std::uint32_t seed = 0; seed < 3000; ++seed) {
        const fx::bytes raw = structured(seed, seed % 3 == 0 ? 0xFFFF : 300);
        ASSERT_EQ(m3snap::m3encode(raw), reference_encode(raw)) << "seed " << seed;
        ASSERT_EQ(m3snap::m3store(raw), reference_store(raw)) << "seed " << seed;
    }
    const fx::bytes head = structured(1, 60);
    for (const fx::bytes& tail : every_marker_block(8)) {
        const fx::bytes raw = fx::join(head, tail);
        ASSERT_EQ(m3snap::m3encode(raw), reference_encode(raw)) << fx::hex(tail);
    }
    for (const memory_case& c : memory_cases())
        for (const std::size_t size : {std::size_t{6912}, std::size_t{40781}, std::size_t{65535}})
            ASSERT_EQ(m3snap::m3encode(c.make(size)), reference_encode(c.make(size))) << c.name;
}

// Pages whose last bytes are marker bytes, behind which the data file holds any five.
TEST(EncodeReference, PagesBeforeEveryFollow) {
    std::vector<fx::bytes> pages;
    for (const fx::bytes& tail :
         {fx::bytes{0x37, 0xED}, fx::bytes{0x37, 0xED, 0xCB}, fx::bytes{0x00, 0x37},
          fx::bytes{0xED, 0xCB, 0xCB}, fx::join({0x37, 0xED}, fx::bytes(0xCB, 0x44))})
        pages.push_back(fx::join(marker_dense(m3snap::bank_size - tail.size(), 7), tail));
    pages.push_back(fx::mixed_bytes(m3snap::bank_size, 9));
    pages.push_back(fx::random_bytes(m3snap::bank_size, 9));
    for (const fx::bytes& page : pages)
        for (const fx::bytes& f : every_marker_block(m3snap::m3follow_size)) {
            m3snap::m3follow follow;
            std::copy(f.begin(), f.end(), follow.begin());
            ASSERT_EQ(m3snap::m3encode_page(page, follow), reference_page(page, follow))
                << fx::hex(f);
            ASSERT_EQ(m3snap::m3store_page(page, follow), reference_store_page(page, follow))
                << fx::hex(f);
        }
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

TEST_F(Encode, StructuredBlocksDecodeToTheirMemory) {
    for (std::uint32_t seed = 0; seed < 200; ++seed) {
        const fx::bytes raw = structured(seed, seed % 4 == 0 ? 0xFFFF : 300);
        const fx::bytes stored = m3snap::m3encode(raw);
        if (stored.size() > 0xFFFF) continue;
        const fx::bytes& follow = followers()[seed % followers().size()];
        ASSERT_EQ(stream_decode(stored, follow), raw) << "seed " << seed;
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
        const fx::bytes page = c.make(m3snap::bank_size);
        for (const fx::bytes& follow : followers()) {
            const fx::bytes block = m3snap::m3encode_page(page, follow_of(follow));
            if (block.empty()) continue; // no such block: the writer stores the page raw
            ASSERT_EQ(m3snap::le16(block, 0), block.size()) << c.name;
            const fx::bytes file = fx::join(block, follow);
            m3snap::m3source src(file, true);
            m3snap::m3memory mem;
            mem.fill(0xAA);
            m3snap::build_page_image(src, static_cast<std::uint16_t>(block.size()), mem, "m3gamec");
            EXPECT_EQ(fx::bytes(mem.begin(), mem.begin() + m3snap::bank_size), page)
                << c.name << ", followed by " << fx::hex(follow);
            EXPECT_EQ(src.tell(), static_cast<std::int64_t>(block.size())) << c.name;
        }
    }
}

// The two bytes the decoder reads again at the end of a page are literals; bytes behind the
// block that would turn either into a run record leave no block to store.
TEST(EncodePage, NoBlockWhenTheBytesBehindCompleteAMarker) {
    const fx::bytes page(m3snap::bank_size, 0);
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
        const fx::bytes page = c.make(m3snap::bank_size);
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

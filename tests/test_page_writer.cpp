// The .Z80 page writer: one compressed 16K page block from a page of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <span>

#include "fixtures.hpp"
#include "m3/memory.hpp"
#include "z80/z80.hpp"
#include "z80_reader.hpp"

namespace {

constexpr std::size_t page_size = 16384;

fx::bytes repeat(const fx::bytes& unit, std::size_t times) {
    fx::bytes out;
    for (std::size_t i = 0; i < times; ++i)
        out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// The block append_page_block writes for the page at `offset` of `memory`, after bytes
// already in the output.
fx::bytes write_block(const fx::bytes& memory, std::uint8_t number, std::size_t offset) {
    fx::bytes out = {0xAA, 0xBB};
    m3snap::append_page_block(
        std::span<const std::uint8_t, page_size>(memory.data() + offset, page_size), number, out);
    if (out[0] != 0xAA || out[1] != 0xBB) throw std::runtime_error("bytes before the block changed");
    return fx::bytes(out.begin() + 2, out.end());
}

fx::bytes write_page(const fx::bytes& page, std::uint8_t number = 8) {
    return write_block(page, number, 0);
}

std::size_t block_length(const fx::bytes& block) {
    return block[0] | std::size_t{block[1]} << 8;
}

fx::bytes block_data(const fx::bytes& block) {
    return fx::bytes(block.begin() + 3, block.end());
}

// Runs of one to nine bytes, each of 0x00, 0x01 or 0xED.
fx::bytes short_runs(std::size_t n, std::uint32_t seed) {
    const fx::bytes r = fx::random_bytes(n, seed);
    constexpr std::uint8_t alphabet[3] = {0x00, 0x01, 0xED};
    fx::bytes b;
    for (std::size_t i = 0; b.size() < n; ++i)
        b.insert(b.end(), 1 + r[i] % 9, alphabet[(r[i] >> 4) % 3]);
    b.resize(n);
    return b;
}

// Random bytes with about every second one replaced by 0xED.
fx::bytes ed_heavy(std::size_t n, std::uint32_t seed) {
    fx::bytes b = fx::random_bytes(n, seed);
    for (std::uint8_t& x : b)
        if (x & 1) x = 0xED;
    return b;
}

TEST(PageWriter, WholePagesOfOneKind) {
    struct row {
        std::string name;
        fx::bytes page;
        fx::bytes data;
    };
    const std::vector<row> rows = {
        {"zeros", fx::bytes(page_size, 0x00),
         fx::join(repeat({0xED, 0xED, 0xFF, 0x00}, 64), {0xED, 0xED, 0x40, 0x00})},
        {"0xED", fx::bytes(page_size, 0xED),
         fx::join(repeat({0xED, 0xED, 0xFF, 0xED}, 64), {0xED, 0xED, 0x40, 0xED})},
        {"ED ED 00 repeated", fx::join(repeat({0xED, 0xED, 0x00}, 5461), {0xED}),
         fx::join(repeat({0xED, 0xED, 0x02, 0xED, 0x00}, 5461), {0xED})},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const fx::bytes block = write_page(r.page);
        EXPECT_EQ(block_length(block), r.data.size());
        EXPECT_EQ(block.size(), 3 + r.data.size());
        EXPECT_TRUE(block_data(block) == r.data) << fx::hex(block_data(block));
    }
}

// m bytes 0x55 as the writer codes them: runs of 255 first, then the rest, as a run code
// when it is five or more bytes long.
fx::bytes pad_code(std::size_t m) {
    fx::bytes out = repeat({0xED, 0xED, 0xFF, 0x55}, m / 255);
    const std::size_t rest = m % 255;
    const fx::bytes tail = rest >= 5 ? fx::bytes{0xED, 0xED, static_cast<std::uint8_t>(rest), 0x55}
                                     : fx::bytes(rest, 0x55);
    return fx::join(out, tail);
}

// Short stretches of a page, at its start, at its end and at each alignment in its middle,
// the rest of the page being 0x55.
TEST(PageWriter, RunsAndTheEdByte) {
    struct row {
        std::string name;
        fx::bytes stretch;
        fx::bytes encoded;
    };
    const std::vector<row> rows = {
        {"ED and six zeros",
         {0xED, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xED, 0x00, 0xED, 0xED, 0x05, 0x00}},
        {"two ED and 01", {0xED, 0xED, 0x01}, {0xED, 0xED, 0x02, 0xED, 0x01}},
        {"three ED", {0xED, 0xED, 0xED, 0x01}, {0xED, 0xED, 0x03, 0xED, 0x01}},
        {"ED then five 41",
         {0xED, 0x41, 0x41, 0x41, 0x41, 0x41},
         {0xED, 0x41, 0x41, 0x41, 0x41, 0x41}},
        {"ED then ED after a literal", {0xED, 0x01, 0xED, 0x02}, {0xED, 0x01, 0xED, 0x02}},
        {"four 41", {0x41, 0x41, 0x41, 0x41}, {0x41, 0x41, 0x41, 0x41}},
        {"five 41", {0x41, 0x41, 0x41, 0x41, 0x41}, {0xED, 0xED, 0x05, 0x41}},
        {"256 41 then another byte",
         fx::join(fx::bytes(256, 0x41), {0x42}),
         {0xED, 0xED, 0xFF, 0x41, 0x41, 0x42}},
        {"237 zeros", fx::bytes(237, 0x00), {0xED, 0xED, 0xED, 0x00}},
    };
    std::vector<std::size_t> starts = {0};
    for (std::size_t at = 8190; at < 8198; ++at)
        starts.push_back(at);
    for (const row& r : rows) {
        starts.push_back(page_size - r.stretch.size());
        for (const std::size_t at : starts) {
            SCOPED_TRACE(r.name + " at " + std::to_string(at));
            const std::size_t after = page_size - at - r.stretch.size();
            const fx::bytes page =
                fx::join(fx::join(fx::bytes(at, 0x55), r.stretch), fx::bytes(after, 0x55));
            const fx::bytes data = block_data(write_page(page));
            EXPECT_EQ(
                fx::hex(data, 100000),
                fx::hex(fx::join(fx::join(pad_code(at), r.encoded), pad_code(after)), 100000));
        }
        starts.pop_back();
    }
}

TEST(PageWriter, SingleEdEndsThePage) {
    const fx::bytes page = fx::join(fx::bytes(page_size - 1, 0x55), {0xED});
    EXPECT_TRUE(block_data(write_page(page)) == fx::join(pad_code(page_size - 1), {0xED}));
}

TEST(PageWriter, PageNumberFollowsTheLength) {
    const fx::bytes page = fx::mixed_bytes(page_size, 7);
    for (const std::uint8_t number : {std::uint8_t{8}, std::uint8_t{3}, std::uint8_t{10}}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(write_page(page, number)[2], number);
    }
}

// Every run code of a block is ED ED n b with n from 2 to 255, and runs of fewer than five
// only for b = 0xED.
void expect_sound_run_codes(const fx::bytes& data) {
    for (std::size_t i = 0; i < data.size();) {
        if (data[i] == 0xED && i + 1 < data.size() && data[i + 1] == 0xED) {
            ASSERT_LT(i + 3, data.size());
            EXPECT_GE(data[i + 2], 2);
            EXPECT_TRUE(data[i + 2] >= 5 || data[i + 3] == 0xED) << "run code at " << i;
            i += 4;
        } else {
            ++i;
        }
    }
}

// What append_page_block writes decodes back to the page, read from any of the three
// offsets, and the memory is left as it was.
TEST(PageWriter, BlocksDecodeToThePage) {
    struct row {
        std::string name;
        fx::bytes memory;
    };
    const std::vector<row> rows = {
        {"random", fx::random_bytes(m3snap::memory_size, 11)},
        {"mixed", fx::mixed_bytes(m3snap::memory_size, 12)},
        {"mixed, other seed", fx::mixed_bytes(m3snap::memory_size, 13)},
        {"zeros", fx::bytes(m3snap::memory_size, 0)},
        {"ED-heavy", ed_heavy(m3snap::memory_size, 14)},
        {"short runs", short_runs(m3snap::memory_size, 15)},
    };
    for (const row& r : rows) {
        const fx::bytes memory = r.memory;
        for (const std::uint16_t offset : std::initializer_list<std::uint16_t>{0, 16384, 32768}) {
            SCOPED_TRACE(r.name + " at " + std::to_string(offset));
            const fx::bytes block = write_block(memory, 5, offset);
            const fx::bytes data = block_data(block);
            EXPECT_EQ(block_length(block), data.size());
            EXPECT_LE(data.size(), 27306u);
            EXPECT_EQ(block[2], 5);
            expect_sound_run_codes(data);
            const auto first = memory.begin() + offset;
            EXPECT_TRUE(z80r::decode_block(data) == fx::bytes(first, first + page_size));
        }
        EXPECT_EQ(memory, r.memory);
    }
}

} // namespace

// The stream decoder of compressed main and screen blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "m3/decode.hpp"

namespace {

fx::bytes repeat(std::size_t n, std::uint8_t v) {
    return fx::bytes(n, v);
}

struct decoded {
    fx::bytes out;
    std::int64_t source_left_at; // source position afterwards
};

// Positions the source `file` at `start` and decodes `stored` bytes onto a destination
// that already holds `prefix`.
decoded decode(const fx::bytes& file, std::int64_t start, std::uint16_t stored,
               const fx::bytes& prefix = {}) {
    m3snap::m3source src(file, true);
    if (!src.seek(start)) throw std::runtime_error("cannot position the source");
    decoded d{prefix, 0};
    m3snap::m3dcomp(src, d.out, stored);
    d.source_left_at = src.tell();
    return d;
}

TEST(M3dcomp, DecodesItemsByTheirSixByteWindow) {
    struct row {
        std::string name;
        fx::bytes block; // the stored bytes
        std::uint16_t stored;
        fx::bytes behind; // what follows the block in the file
        fx::bytes expected;
        std::size_t used; // stored bytes used up, a record recognised late counting six
    };
    const fx::bytes tail = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    const std::vector<row> rows = {
        {"run", {0x05, 0x00, 0x41, 0x37, 0xED, 0xCB}, 6, tail, repeat(5, 0x41), 6},
        {"empty run", {0x00, 0x00, 0x41, 0x37, 0xED, 0xCB}, 6, tail, {}, 6},
        {"longest run", {0xFF, 0xFF, 0x00, 0x37, 0xED, 0xCB}, 6, tail, repeat(65535, 0x00), 6},
        {"never six literals", {0x01, 0x02, 0x03, 0x37, 0xED, 0xCB}, 6, tail, repeat(513, 0x03), 6},
        {"record past the stored length",
         {0x03, 0x00, 0x58, 0x37, 0xED, 0xCB},
         4,
         tail,
         repeat(3, 0x58),
         6},
        {"record with five stored bytes left",
         {0x04, 0x00, 0x33, 0x37, 0xED, 0xCB},
         5,
         tail,
         repeat(4, 0x33),
         6},
        {"record with one stored byte left",
         {0x02, 0x00, 0x7E, 0x37, 0xED, 0xCB},
         1,
         tail,
         repeat(2, 0x7E),
         6},
        {"bytes behind are looked at, not decoded",
         {0x41, 0x42, 0x43},
         3,
         fx::join({0x44, 0x45, 0x46}, tail),
         {0x41, 0x42, 0x43},
         3},
        {"bytes behind complete a record",
         {0x02, 0x00},
         2,
         fx::join({0x41, 0x37, 0xED, 0xCB}, tail),
         repeat(2, 0x41),
         6},
        {"stored length 0", {}, 0, tail, {}, 0},
        {"literals and runs",
         {0x41, 0x03, 0x00, 0x42, 0x37, 0xED, 0xCB, 0x43},
         8,
         tail,
         {0x41, 0x42, 0x42, 0x42, 0x43},
         8},
        {"marker bytes as leading literals",
         {0x37, 0xED, 0xCB, 0x01, 0x02, 0x03},
         6,
         tail,
         {0x37, 0xED, 0xCB, 0x01, 0x02, 0x03},
         6},
        {"one marker byte wrong",
         {0x05, 0x00, 0x41, 0x37, 0xED, 0xCA},
         6,
         tail,
         {0x05, 0x00, 0x41, 0x37, 0xED, 0xCA},
         6},
        {"run then runs",
         {0x02, 0x00, 0x61, 0x37, 0xED, 0xCB, 0x01, 0x01, 0x62, 0x37, 0xED, 0xCB},
         12,
         tail,
         fx::join(repeat(2, 0x61), repeat(257, 0x62)),
         12},
        {"past the end of the file", {0x41, 0x42}, 5, {}, {0x41, 0x42, 0xFF, 0xFF, 0xFF}, 5},
        {"record at the end of the file",
         {0x02, 0x00, 0x7E, 0x37, 0xED, 0xCB},
         7,
         {},
         {0x7E, 0x7E, 0xFF},
         7},
    };
    // Bytes in front of the block that would decode as a run if they were read.
    const fx::bytes lead = {0x09, 0x00, 0x55, 0x37, 0xED, 0xCB};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const fx::bytes file = fx::join(fx::join(lead, r.block), r.behind);
        const decoded d = decode(file, static_cast<std::int64_t>(lead.size()), r.stored);
        EXPECT_EQ(d.out.size(), r.expected.size());
        EXPECT_TRUE(d.out == r.expected) << fx::hex(d.out);
        const std::size_t left_at = std::min(lead.size() + r.used + 6, file.size());
        EXPECT_EQ(d.source_left_at, static_cast<std::int64_t>(left_at));
    }
}

// Blocks from the test encoder, of screen and main block sizes, decode to their memory
// and are appended behind what the destination already holds.
TEST(M3dcomp, ExpandsEncodedBlocksOntoTheDestination) {
    const fx::bytes prefix = {0xA5, 0x5A, 0x37};
    for (const std::size_t size : {std::size_t{6912}, std::size_t{40781}}) {
        SCOPED_TRACE(size);
        const fx::bytes memory = fx::mixed_bytes(size, static_cast<std::uint32_t>(size));
        const fx::bytes block = fx::m3_encode(memory);
        ASSERT_LT(block.size(), 65536u);
        const fx::bytes behind = fx::random_bytes(100, 3);
        const decoded d =
            decode(fx::join(block, behind), 0, static_cast<std::uint16_t>(block.size()), prefix);
        EXPECT_TRUE(d.out == fx::join(prefix, memory));
        EXPECT_EQ(d.source_left_at, static_cast<std::int64_t>(block.size() + 6));
    }
}

} // namespace

// The expansion of compressed .Z80 page blocks against a plain expander written here, one
// byte at a time, from the format: valid blocks and damaged ones (cut short, expanding to
// too much or too little, ED ED at the end), each read as page 3 of a 128K file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "snapshot_files.hpp"
#include "z80/z80_reader.hpp"

namespace {

using fx::bytes;

constexpr std::size_t bank_size = 16384;

// What a block expands to: its 16,384 bytes, or the reason it is refused.
struct expansion {
    bytes memory;
    std::string failure;
};

// ED ED n b stands for n bytes b, every other byte for itself; the first step that cannot
// be taken refuses the block.
expansion reference_expand(const bytes& in) {
    expansion e;
    const std::string too_long = "expands to more than 16,384 bytes";
    for (std::size_t i = 0; i < in.size();) {
        std::size_t count = 1, length = 1;
        std::uint8_t value = in[i];
        if (in[i] == 0xED && i + 1 < in.size() && in[i + 1] == 0xED) {
            if (in.size() - i < 4) return {{}, "ends inside a run"};
            count = in[i + 2];
            value = in[i + 3];
            length = 4;
        }
        if (e.memory.size() + count > bank_size) return {{}, too_long};
        e.memory.insert(e.memory.end(), count, value);
        i += length;
    }
    if (e.memory.size() != bank_size)
        e.failure = "expands to " + std::to_string(e.memory.size()) + " bytes, not 16,384";
    return e;
}

// A version 3 file of a 128K Spectrum whose page 3 (bank 0) is stored as `stored`, and the
// others raw.
bytes file_with_page3(const bytes& stored) {
    const m3snap::machine m;
    bytes f = sf::z80_header(m, 54, 4);
    bytes header(3);
    sf::put_word(header, 0, static_cast<std::uint16_t>(stored.size()));
    header[2] = 3;
    f = fx::join(fx::join(f, header), stored);
    for (std::uint8_t page = 4; page <= 10; ++page)
        f = fx::join(f, sf::z80_block(page, bytes(bank_size, page), true));
    return f;
}

void expect_reference(const bytes& stored, const std::string& what) {
    const expansion want = reference_expand(stored);
    m3snap::snapshot_read got;
    const std::string line =
        fx::fatal_line([&] { got = m3snap::read_z80(file_with_page3(stored), "game.z80"); });
    if (want.failure.empty()) {
        ASSERT_EQ(line, "") << what;
        const auto& bank = got.state.ram[0];
        ASSERT_EQ(bytes(bank.begin(), bank.end()), want.memory) << what;
    } else {
        ASSERT_EQ(line, "Bad snapshot file game.z80: the block of page 3 " + want.failure + "\n")
            << what;
    }
}

// Bytes dense with 0xED, in runs, with small counts among them.
bytes ed_dense(std::size_t n, std::uint32_t seed) {
    static constexpr std::uint8_t pick[] = {0xED, 0xED, 0xED, 0x00, 0x01, 0x05, 0xFF, 0x37};
    std::mt19937 gen(seed);
    bytes b;
    while (b.size() < n)
        b.insert(b.end(), gen() % 4 == 0 ? 1 + gen() % 6 : 1, pick[gen() % 8]);
    b.resize(n);
    return b;
}

std::vector<bytes> valid_blocks() {
    std::vector<bytes> blocks;
    for (std::uint32_t seed = 0; seed < 8; ++seed) {
        blocks.push_back(sf::z80_compress(fx::mixed_bytes(bank_size, seed)));
        blocks.push_back(sf::z80_compress(fx::random_bytes(bank_size, seed)));
        blocks.push_back(sf::z80_compress(ed_dense(bank_size, seed)));
    }
    blocks.push_back(sf::z80_compress(bytes(bank_size, 0xED)));
    blocks.push_back(sf::z80_compress(bytes(bank_size, 0)));
    // Runs of no bytes, and a lone 0xED as the last byte.
    blocks.push_back(fx::join(fx::join({0xED, 0xED, 0x00, 0x11},
                                       sf::z80_compress(bytes(bank_size - 1, 0x22))),
                              {0xED}));
    return blocks;
}

TEST(Z80Blocks, ValidBlocksExpandAsTheReferenceDoes) {
    for (const bytes& block : valid_blocks())
        expect_reference(block, fx::hex(block, 16));
}

// Every valid block cut at each of its last eight bytes and at random places, and followed
// by a literal, a run, a lone 0xED, ED ED, or ED ED n.
TEST(Z80Blocks, DamagedBlocksAreRefusedAsTheReferenceDoes) {
    std::mt19937 gen(3);
    const std::vector<bytes> tails = {
        {0x00}, {0xED}, {0xED, 0xED}, {0xED, 0xED, 0x03}, {0xED, 0xED, 0x01, 0x44}, {0x01, 0xED}};
    for (const bytes& block : valid_blocks()) {
        for (std::size_t cut = 1; cut <= 8; ++cut)
            expect_reference(bytes(block.begin(), block.end() - static_cast<std::ptrdiff_t>(cut)),
                             "cut by " + std::to_string(cut));
        for (int k = 0; k < 4; ++k) {
            const std::size_t keep = gen() % block.size();
            expect_reference(bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(keep)),
                             "cut to " + std::to_string(keep));
        }
        for (const bytes& tail : tails)
            expect_reference(fx::join(block, tail), "followed by " + fx::hex(tail));
    }
}

// Blocks of random length made of 0xED-dense bytes: most expand to too much or too little,
// or end inside a run.
TEST(Z80Blocks, RandomBlocksAsTheReferenceDoes) {
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
        std::mt19937 gen(seed);
        const bytes block = ed_dense(1 + gen() % 8000, seed);
        expect_reference(block, "seed " + std::to_string(seed));
    }
}

} // namespace

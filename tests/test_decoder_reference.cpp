// The block decoders against a plain reference: a six-byte window moved one byte at a time
// over the stored bytes, exactly as the M3 run-length scheme is defined, on random blocks
// dense with marker bytes, cut short by the end of the file or followed by more bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "fixtures.hpp"
#include "m3/decode.hpp"
#include "m3/memory.hpp"

namespace {

struct reference {
    fx::bytes out;
    std::size_t read = 0; // stream bytes the window has read
};

// Decodes `stored` stored bytes of the stream whose k-th byte is byte(k).
reference reference_decode(const std::function<std::uint8_t(std::size_t)>& byte,
                           std::uint32_t stored) {
    reference r;
    std::uint8_t w[6];
    auto next = [&] { return byte(r.read++); };
    for (auto& b : w)
        b = next();
    while (stored > 0) {
        if (w[3] == 0x37 && w[4] == 0xED && w[5] == 0xCB) {
            r.out.insert(r.out.end(), static_cast<std::size_t>(w[0] | w[1] << 8), w[2]);
            for (auto& b : w)
                b = next();
            stored = stored < 6 ? 0 : stored - 6;
        } else {
            r.out.push_back(w[0]);
            std::copy(w + 1, w + 6, w);
            w[5] = next();
            --stored;
        }
    }
    return r;
}

// A data file: random bytes with many run markers and small counts, `start` bytes of
// header before the block.
fx::bytes random_file(std::mt19937& gen, std::size_t size) {
    static constexpr std::uint8_t common[] = {0x37, 0xED, 0xCB, 0x37, 0xED, 0xCB,
                                              0x00, 0x01, 0x02, 0x03, 0x05, 0x41};
    fx::bytes f(size);
    for (auto& b : f) {
        const unsigned pick = gen() % 16;
        b = pick < 12 ? common[pick] : static_cast<std::uint8_t>(gen());
    }
    // Plant well-formed records with small counts so that runs really occur.
    for (std::size_t k = 0; k + 6 <= size; k += 6 + gen() % 40) {
        const std::uint8_t rec[] = {static_cast<std::uint8_t>(gen() % 40),
                                    0,
                                    static_cast<std::uint8_t>(gen()),
                                    0x37,
                                    0xED,
                                    0xCB};
        std::copy(rec, rec + 6, f.begin() + static_cast<std::ptrdiff_t>(k));
    }
    return f;
}

std::function<std::uint8_t(std::size_t)> file_bytes(const fx::bytes& f, std::size_t start) {
    return [&f, start](std::size_t k) {
        return start + k < f.size() ? f[start + k] : std::uint8_t{0xFF};
    };
}

m3snap::m3source open_at(const fx::bytes& f, std::int64_t at) {
    m3snap::m3source s(f, true);
    if (!s.seek(at)) throw std::runtime_error("cannot position the data file");
    return s;
}

TEST(DecoderReference, StreamDecoderMatchesByteWiseWindow) {
    std::mt19937 gen(11);
    for (int i = 0; i < 300; ++i) {
        const fx::bytes f = random_file(gen, 1 + gen() % 700);
        const std::size_t start = gen() % f.size();
        const auto stored = static_cast<std::uint16_t>(gen() % 720);
        const reference ref = reference_decode(file_bytes(f, start), stored);

        m3snap::m3source src = open_at(f, static_cast<std::int64_t>(start));
        fx::bytes out;
        m3snap::m3dcomp(src, out, stored);
        ASSERT_EQ(out, ref.out) << "case " << i;
        EXPECT_EQ(src.tell(), static_cast<std::int64_t>(std::min(start + ref.read, f.size())))
            << "case " << i;
    }
}

TEST(DecoderReference, ImageDecoderMatchesAndDropsWhatPassesTheEnd) {
    std::mt19937 gen(12);
    for (int i = 0; i < 300; ++i) {
        const fx::bytes f = random_file(gen, 1 + gen() % 700);
        const std::size_t start = gen() % f.size();
        const auto stored = static_cast<std::uint16_t>(gen() % 720);
        // Offsets near the end of the image show that nothing lands beyond it.
        const auto offset = static_cast<std::uint16_t>(i % 2 ? m3snap::memory_size - 1 - gen() % 3000
                                                             : gen() % m3snap::memory_size);
        const reference ref = reference_decode(file_bytes(f, start), stored);

        m3snap::m3memory mem;
        mem.fill(0x5A);
        m3snap::m3source src = open_at(f, static_cast<std::int64_t>(start));
        m3snap::m3dcomp_image(src, mem, offset, stored);
        fx::bytes expected(m3snap::memory_size, 0x5A);
        std::copy_n(ref.out.begin(), std::min(ref.out.size(), expected.size() - offset),
                    expected.begin() + offset);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), mem.begin()))
            << "case " << i;
        EXPECT_EQ(src.tell(), static_cast<std::int64_t>(std::min(start + ref.read, f.size())));
    }
}

TEST(DecoderReference, ExtraPageDecoderReadsTheLastTwoBytesFirst) {
    std::mt19937 gen(13);
    for (int i = 0; i < 300; ++i) {
        fx::bytes f = random_file(gen, 8 + gen() % 700);
        const std::size_t p = gen() % (f.size() - 2);
        const auto length = static_cast<std::uint16_t>(2 + gen() % 720);
        f[p] = static_cast<std::uint8_t>(length);
        f[p + 1] = static_cast<std::uint8_t>(length >> 8);
        // The stream: block bytes length-2 and length-1, then the block from its third byte.
        const auto block = file_bytes(f, p);
        const reference ref = reference_decode(
            [&](std::size_t k) { return k < 2 ? block(length - 2 + k) : block(k); }, length);

        m3snap::m3memory mem;
        mem.fill(0x5A);
        m3snap::m3source src = open_at(f, static_cast<std::int64_t>(p));
        m3snap::m3dcomp_extra_page(src, mem, 0, length, "m3gamec");
        fx::bytes expected(m3snap::memory_size, 0x5A);
        std::copy_n(ref.out.begin(), std::min(ref.out.size(), expected.size()), expected.begin());
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), mem.begin()))
            << "case " << i;
        EXPECT_EQ(src.tell(), static_cast<std::int64_t>(p + length));
    }
}

} // namespace

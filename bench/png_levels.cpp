// The deflate level of the PNG writer, measured: the rows of a screen as the writer packs
// them (a filter byte, then two pixels to a byte) deflated at each level, for a busy
// screen (random bytes: pixels and attributes all different) and a typical one (text-like
// rows over attribute runs). Prints the time of each and, as the counter `bytes`, the size
// of what it makes.
#include <benchmark/benchmark.h>

#include <vector>

#include "bytes/zlib.hpp"
#include "fixtures.hpp"
#include "picture/screen.hpp"

namespace {

m3snap::picture picture_of(const fx::bytes& screen) {
    m3snap::machine m;
    std::copy(screen.begin(), screen.end(), m.ram[5].begin());
    return m3snap::screen_of(m);
}

fx::bytes typical_screen() {
    static constexpr std::uint8_t glyph_rows[] = {0x00, 0x3C, 0x42, 0x7E, 0x18, 0x66, 0x00, 0x7C};
    fx::bytes s;
    for (std::size_t i = 0; i < 6144; ++i)
        s.push_back((i / 32) % 3 == 0 ? std::uint8_t{0} : glyph_rows[(i * 7 + i / 256) % 8]);
    for (std::size_t i = 0; i < 768; ++i)
        s.push_back(i % 32 < 24 ? std::uint8_t{0x38} : std::uint8_t{0x47});
    return s;
}

fx::bytes packed_rows(const m3snap::picture& p) {
    fx::bytes rows;
    for (std::size_t y = 0; y < p.height; ++y) {
        rows.push_back(0);
        for (std::size_t x = 0; x < p.width; x += 2)
            rows.push_back(static_cast<std::uint8_t>(p.pixels[y * p.width + x] << 4 |
                                                     p.pixels[y * p.width + x + 1]));
    }
    return rows;
}

void bm_png_level(benchmark::State& state, bool busy) {
    const fx::bytes rows =
        packed_rows(picture_of(busy ? fx::random_bytes(6912, 1) : typical_screen()));
    const int level = static_cast<int>(state.range(0));
    std::size_t size = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> out;
        m3snap::deflater d(level);
        d.add(rows, out);
        d.finish(out);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(size);
}

} // namespace

BENCHMARK_CAPTURE(bm_png_level, busy, true)->DenseRange(1, 9);
BENCHMARK_CAPTURE(bm_png_level, typical, false)->DenseRange(1, 9);

BENCHMARK_MAIN();

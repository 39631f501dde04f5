// Microbenchmarks of the hot loops: the stream decoder, the two image decoders, the M3
// encoder, the .Z80 page writer and the .Z80 reader (versions 3, 1 and 2), each on three
// kinds of 16K page.
// Bytes per second count page bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>

#include "fixtures.hpp"
#include "m3/decode.hpp"
#include "m3/encode.hpp"
#include "m3/memory.hpp"
#include "snapshot_files.hpp"
#include "z80/z80.hpp"
#include "z80/z80_reader.hpp"

namespace {

constexpr std::size_t page_size = m3snap::bank_size;

enum class kind { zeros, random, mixed };

// A screen of text-like bitmap rows and attribute runs, then code-like bytes with zero
// runs, as a typical page of a game holds them.
fx::bytes mixed_page() {
    static constexpr std::uint8_t glyph_rows[] = {0x00, 0x3C, 0x42, 0x7E, 0x18, 0x66, 0x00, 0x7C};
    fx::bytes p;
    for (std::size_t i = 0; i < 6144; ++i)
        p.push_back((i / 32) % 3 == 0 ? std::uint8_t{0} : glyph_rows[(i * 7 + i / 256) % 8]);
    for (std::size_t i = 0; i < 768; ++i)
        p.push_back(i % 32 < 24 ? std::uint8_t{0x38} : std::uint8_t{0x47});
    // The bitmap and attributes take 6144 + 768 = 6912 bytes, leaving 9472 here. The parts above
    // must not outgrow the page, or this unsigned subtraction wraps.
    const fx::bytes rest = fx::mixed_bytes(page_size - p.size(), 7);
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

fx::bytes page_of(kind k) {
    switch (k) {
    case kind::zeros:
        return fx::bytes(page_size, 0);
    case kind::random:
        return fx::random_bytes(page_size, 1);
    // Also catches an enumerator added without its own case, which would be measured on the mixed
    // page.
    default:
        return mixed_page();
    }
}

void count_page_bytes(benchmark::State& state) {
    // Takes the total over the whole run, so it is called after the loop: 1000 iterations give
    // 16,384,000 bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page_size));
}

void bm_m3dcomp(benchmark::State& state, kind k) {
    const fx::bytes block = fx::m3_encode(page_of(k));
    fx::bytes dst;
    // Reserved up front and kept by clear(), so growing the buffer to a page is not part of the
    // timing.
    dst.reserve(page_size);
    for (auto _ : state) {
        m3snap::m3source src(block, true);
        dst.clear();
        // The length is passed in 16 bits, so the encoded block must stay below 65,536 bytes.
        m3snap::m3dcomp(src, dst, static_cast<std::uint16_t>(block.size()));
        benchmark::DoNotOptimize(dst.data());
    }
    count_page_bytes(state);
}

void bm_m3dcomp_image(benchmark::State& state, kind k) {
    const fx::bytes block = fx::m3_encode(page_of(k));
    // Built once outside the loop; later iterations decode into the same memory again.
    m3snap::m3memory mem;
    for (auto _ : state) {
        m3snap::m3source src(block, true);
        m3snap::m3dcomp_image(src, mem, 0, static_cast<std::uint16_t>(block.size()));
        benchmark::DoNotOptimize(mem.data());
    }
    count_page_bytes(state);
}

void bm_m3dcomp2_image(benchmark::State& state, kind k) {
    const fx::bytes block = fx::m3_page_block(page_of(k));
    m3snap::m3memory mem;
    for (auto _ : state) {
        m3snap::m3source src(block, true);
        m3snap::m3dcomp_extra_page(src, mem, 0, static_cast<std::uint16_t>(block.size()), "in");
        benchmark::DoNotOptimize(mem.data());
    }
    count_page_bytes(state);
}

void bm_page_block(benchmark::State& state, kind k) {
    const fx::bytes page = page_of(k);
    fx::bytes dst;
    dst.reserve(2 * page_size);
    for (auto _ : state) {
        dst.clear();
        // The fixed-extent span requires exactly page_size bytes, which page_of returns for each
        // kind.
        m3snap::append_page_block(std::span<const std::uint8_t, page_size>(page.data(), page_size),
                                  4, dst);
        benchmark::DoNotOptimize(dst.data());
    }
    count_page_bytes(state);
}

void bm_m3store(benchmark::State& state, kind k) {
    const fx::bytes page = page_of(k);
    for (auto _ : state)
        benchmark::DoNotOptimize(m3snap::m3store(page));
    count_page_bytes(state);
}

void bm_m3store_page(benchmark::State& state, kind k) {
    const fx::bytes page = page_of(k);
    for (auto _ : state)
        benchmark::DoNotOptimize(m3snap::m3store_page(page, m3snap::m3follow_eof));
    count_page_bytes(state);
}

// A version 3 file of a 128K Spectrum whose eight pages all hold the page and are all
// compressed; bytes per second count the eight pages.
void bm_read_z80(benchmark::State& state, kind k) {
    m3snap::machine m;
    fx::bytes file = sf::z80_header(m, 54, 4);
    // Pages 3 to 10 inclusive make eight blocks, matching the factor of 8 in the byte count below.
    for (std::uint8_t page = 3; page <= 10; ++page)
        file = fx::join(file, sf::z80_block(page, page_of(k)));
    for (auto _ : state)
        benchmark::DoNotOptimize(m3snap::read_z80(file, "in"));
    state.SetBytesProcessed(state.iterations() * 8 * static_cast<std::int64_t>(page_size));
}

// A 48K machine whose three banks all hold the page, as a compressed version 1 file and
// as a version 2 file of three compressed pages: the same memory both ways, so that the
// version 1 expander compares with the page reader. Bytes per second count the 48K.
m3snap::machine machine_48k_of(kind k) {
    m3snap::machine m;
    m.pc = 0x8000; // a version 1 file says its version by a PC other than 0
    for (const std::size_t b : m3snap::low_banks)
        std::copy_n(page_of(k).begin(), page_size, m.ram[b].begin());
    return m;
}

void read_48k(benchmark::State& state, const fx::bytes& file) {
    for (auto _ : state)
        benchmark::DoNotOptimize(m3snap::read_z80(file, "in"));
    state.SetBytesProcessed(state.iterations() * 3 * static_cast<std::int64_t>(page_size));
}

// The machine stays while the file is read, in both, so that the reader's own machine
// comes from the allocator the same way.
void bm_read_z80_v1(benchmark::State& state, kind k) {
    const m3snap::machine m = machine_48k_of(k);
    read_48k(state, sf::z80_v1(m, true));
}

void bm_read_z80_v2_48k(benchmark::State& state, kind k) {
    const m3snap::machine m = machine_48k_of(k);
    fx::bytes file = sf::z80_header(m, 23, 0);
    for (const sf::page_of_bank& p : sf::pages_48k)
        file = fx::join(file, sf::z80_block(p.page, page_of(k)));
    read_48k(state, file);
}

} // namespace

BENCHMARK_CAPTURE(bm_m3dcomp, zeros, kind::zeros);
BENCHMARK_CAPTURE(bm_m3dcomp, random, kind::random);
BENCHMARK_CAPTURE(bm_m3dcomp, mixed, kind::mixed);
BENCHMARK_CAPTURE(bm_m3dcomp_image, zeros, kind::zeros);
BENCHMARK_CAPTURE(bm_m3dcomp_image, random, kind::random);
BENCHMARK_CAPTURE(bm_m3dcomp_image, mixed, kind::mixed);
BENCHMARK_CAPTURE(bm_m3dcomp2_image, zeros, kind::zeros);
BENCHMARK_CAPTURE(bm_m3dcomp2_image, random, kind::random);
BENCHMARK_CAPTURE(bm_m3dcomp2_image, mixed, kind::mixed);
BENCHMARK_CAPTURE(bm_page_block, zeros, kind::zeros);
BENCHMARK_CAPTURE(bm_page_block, random, kind::random);
BENCHMARK_CAPTURE(bm_page_block, mixed, kind::mixed);
BENCHMARK_CAPTURE(bm_m3store, zeros, kind::zeros);
BENCHMARK_CAPTURE(bm_m3store, random, kind::random);
BENCHMARK_CAPTURE(bm_m3store, mixed, kind::mixed);
BENCHMARK_CAPTURE(bm_m3store_page, zeros, kind::zeros);
BENCHMARK_CAPTURE(bm_m3store_page, random, kind::random);
BENCHMARK_CAPTURE(bm_m3store_page, mixed, kind::mixed);
BENCHMARK_CAPTURE(bm_read_z80, zeros, kind::zeros);
BENCHMARK_CAPTURE(bm_read_z80, random, kind::random);
BENCHMARK_CAPTURE(bm_read_z80, mixed, kind::mixed);
BENCHMARK_CAPTURE(bm_read_z80_v1, zeros, kind::zeros);
BENCHMARK_CAPTURE(bm_read_z80_v1, random, kind::random);
BENCHMARK_CAPTURE(bm_read_z80_v1, mixed, kind::mixed);
BENCHMARK_CAPTURE(bm_read_z80_v2_48k, zeros, kind::zeros);
BENCHMARK_CAPTURE(bm_read_z80_v2_48k, random, kind::random);
BENCHMARK_CAPTURE(bm_read_z80_v2_48k, mixed, kind::mixed);

BENCHMARK_MAIN();

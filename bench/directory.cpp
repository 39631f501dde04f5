// Benchmarks of the disk layer on the largest directories a format record can give: a
// standard-size +3 disk whose directory takes 174 of its 175 blocks (5,568 entries), and
// a two-sided 80-track disk of 16K blocks whose directory takes 255 (130,560 entries),
// every entry a file of its own. Each measures one whole job on an image file's bytes:
// opening and listing it, reading one file, writing one and removing it again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "bytes/le.hpp"
#include "dsk/container.hpp"
#include "dsk/disk.hpp"
#include "dsk/name.hpp"
#include "fixtures.hpp"

namespace {

struct geometry {
    unsigned cylinders;
    unsigned heads;
    unsigned sectors;
    unsigned size_code;
    std::array<std::uint8_t, 16> format_record;
};

// Type 0, one side, 40 tracks of nine 512-byte sectors, one reserved track, 1K blocks,
// 174 directory blocks.
constexpr geometry plus3_174 = {40, 1, 9, 2, {0, 0, 40, 9, 2, 1, 3, 174, 0x2A, 0x52}};
// Type 3, two sides alternating, 80 tracks of eight 4K sectors, one reserved track, 16K
// blocks, 255 directory blocks.
constexpr geometry big_255 = {80, 2, 8, 5, {3, 0x81, 80, 8, 5, 1, 7, 255, 0x2A, 0x52}};

// The file of directory entry `e`: F0000000.BIN on.
m3snap::plus3_name file_name(std::size_t e) {
    char text[16];
    std::snprintf(text, sizeof text, "F%07zX.BIN", e);
    return *m3snap::to_plus3_name(text);
}

// A standard-form image of the geometry, its directory full of one-entry empty files.
fx::bytes full_directory_image(const geometry& g) {
    const std::size_t sector_size = std::size_t{128} << g.size_code;
    const std::size_t track_size = 256 + g.sectors * sector_size;
    const std::size_t tracks = std::size_t{g.cylinders} * g.heads;
    fx::bytes image(256 + tracks * track_size, 0xE5);
    const std::string_view info = "MV - CPCEMU Disk-File\r\nDisk-Info\r\n";
    std::fill_n(image.begin(), 256, std::uint8_t{0});
    std::copy(info.begin(), info.end(), image.begin());
    image[0x30] = static_cast<std::uint8_t>(g.cylinders);
    image[0x31] = static_cast<std::uint8_t>(g.heads);
    m3snap::put_le16(image, 0x32, static_cast<std::uint16_t>(track_size));
    for (std::size_t t = 0; t < tracks; ++t) {
        std::uint8_t* ti = image.data() + 256 + t * track_size;
        std::fill_n(ti, 256, std::uint8_t{0});
        const std::string_view sig = "Track-Info\r\n";
        std::copy(sig.begin(), sig.end(), ti);
        ti[0x10] = static_cast<std::uint8_t>(t / g.heads);
        ti[0x11] = static_cast<std::uint8_t>(t % g.heads);
        ti[0x14] = static_cast<std::uint8_t>(g.size_code);
        ti[0x15] = static_cast<std::uint8_t>(g.sectors);
        for (unsigned s = 0; s < g.sectors; ++s) {
            ti[0x18 + 8 * s] = ti[0x10];
            ti[0x18 + 8 * s + 1] = ti[0x11];
            ti[0x18 + 8 * s + 2] = static_cast<std::uint8_t>(s + 1);
            ti[0x18 + 8 * s + 3] = static_cast<std::uint8_t>(g.size_code);
        }
    }
    std::copy(g.format_record.begin(), g.format_record.end(), image.begin() + 512);
    // The directory: whole tracks from the first one after the reserved track.
    const std::size_t entries = std::size_t{g.format_record[7]} * (128u << g.format_record[6]) / 32;
    for (std::size_t e = 0; e < entries; ++e) {
        const std::size_t pos = e * 32;
        const std::size_t track = 1 + pos / (g.sectors * sector_size);
        std::uint8_t* p =
            image.data() + 256 + track * track_size + 256 + pos % (g.sectors * sector_size);
        std::fill_n(p, 32, std::uint8_t{0});
        const m3snap::plus3_name name = file_name(e);
        std::copy(name.begin(), name.end(), p + 1);
    }
    return image;
}

const fx::bytes& image_of(const geometry& g) {
    static const fx::bytes small = full_directory_image(plus3_174);
    static const fx::bytes big = full_directory_image(big_255);
    return &g == &plus3_174 ? small : big;
}

void bm_open_and_list(benchmark::State& state, const geometry* g) {
    const fx::bytes& image = image_of(*g);
    for (auto _ : state) {
        const m3snap::disk_image disk(image, "bench.dsk");
        benchmark::DoNotOptimize(disk.files().size());
    }
}

void bm_open_and_read(benchmark::State& state, const geometry* g) {
    const fx::bytes& image = image_of(*g);
    const m3snap::plus3_name name = file_name(1000);
    for (auto _ : state) {
        const m3snap::disk_image disk(image, "bench.dsk");
        benchmark::DoNotOptimize(disk.read(0, name));
    }
}

void bm_read(benchmark::State& state, const geometry* g) {
    const m3snap::disk_image disk(image_of(*g), "bench.dsk");
    const m3snap::plus3_name name = file_name(1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(disk.read(0, name));
}

void bm_replace(benchmark::State& state, const geometry* g) {
    m3snap::disk_image disk(image_of(*g), "bench.dsk");
    const m3snap::plus3_name name = file_name(1000);
    const fx::bytes contents = fx::random_bytes(1000, 1);
    for (auto _ : state) {
        disk.write(0, name, contents);
        disk.write(0, name, {});
    }
    benchmark::DoNotOptimize(disk.free_blocks());
}

} // namespace

BENCHMARK_CAPTURE(bm_open_and_list, entries_5568, &plus3_174)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_open_and_list, entries_130560, &big_255)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_open_and_read, entries_5568, &plus3_174)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_open_and_read, entries_130560, &big_255)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_read, entries_130560, &big_255)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_replace, entries_5568, &plus3_174)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_replace, entries_130560, &big_255)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

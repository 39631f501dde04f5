// The .Z80 snapshot, version 2: a 55-byte header (the 30-byte base header, the length 23
// and the additional header) followed by compressed 16K page blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <string_view>

#include "driver/file.hpp"
#include "driver/job.hpp"

namespace m3snap {

inline constexpr std::size_t zhdr_size = 55;
inline constexpr std::size_t zmap_size = 30;

// .Z80 header offsets: version 1 up to byte 29, the extra header of versions 2 and 3 after.
namespace zoff {
inline constexpr std::size_t a = 0;
inline constexpr std::size_t f = 1;
inline constexpr std::size_t bc = 2;
inline constexpr std::size_t hl = 4;
inline constexpr std::size_t pc_v1 = 6;
inline constexpr std::size_t sp = 8;
inline constexpr std::size_t i = 10;
inline constexpr std::size_t r = 11;
inline constexpr std::size_t flags = 12;
inline constexpr std::size_t de = 13;
inline constexpr std::size_t bc_alt = 15;
inline constexpr std::size_t de_alt = 17;
inline constexpr std::size_t hl_alt = 19;
inline constexpr std::size_t a_alt = 21;
inline constexpr std::size_t f_alt = 22;
inline constexpr std::size_t iy = 23;
inline constexpr std::size_t ix = 25;
inline constexpr std::size_t iff1 = 27;
inline constexpr std::size_t iff2 = 28;
inline constexpr std::size_t im = 29;
inline constexpr std::size_t extra_length = 30;
inline constexpr std::size_t extra = 32; // the extra header, after its length word
inline constexpr std::size_t pc = 32;
inline constexpr std::size_t hardware = 34;
inline constexpr std::size_t paging = 35;
inline constexpr std::size_t if1_paged = 36;
inline constexpr std::size_t emulation = 37;
inline constexpr std::size_t sound_select = 38;
inline constexpr std::size_t sound = 39;
inline constexpr std::size_t mgt_paged = 59;
inline constexpr std::size_t multiface_paged = 60;
inline constexpr std::size_t port_1ffd = 86;
} // namespace zoff

inline constexpr std::uint8_t z80_extra_length = 23;
inline constexpr std::uint8_t hardware_48k = 0;
inline constexpr std::uint8_t hardware_128k = 3;
inline constexpr std::size_t sound_registers = 16;

// The page number of a 128K RAM bank in a .Z80 file.
inline constexpr std::uint16_t z80_page_of_bank(std::uint8_t ram_bank) {
    return static_cast<std::uint16_t>(ram_bank + 3);
}

// Owned by the -mz conversion, which builds it and writes it.
extern std::array<std::uint8_t, zhdr_size> zhdr;
// Entry i: the data header offset of the byte that becomes .Z80 header byte i.
extern const std::array<std::uint8_t, zmap_size> zmap;

// Fills .Z80 header bytes 0-37 from the data header in m3dhdr and the border colour.
void build_zhdr(std::uint8_t border);
// Fills .Z80 header bytes 38-54: zero, and for a 128K snapshot the sound chip registers
// from `loader`, the loader file that belongs to the data file, read from its start; an
// empty stream when that file could not be opened.
void set_sound(bool is_128k, stream& loader);
// Appends one page block: the 16K of `image` from `offset`, compressed, as page `page`.
void write_image(std::uint16_t page, std::uint16_t offset, stream& file);
// M3 data file (the job's source) to .Z80 (its destination).
void m3cz80(const job& j);

} // namespace m3snap

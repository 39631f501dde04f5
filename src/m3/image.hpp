// Snapshot memory assembled in RAM for the .Z80 writer: `image` holds 0x4000-0xFFFF
// (offset k is address 0x4000 + k); each extra 128K page reuses its first 16K.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver/file.hpp"
#include "m3/header.hpp"

namespace m3snap {

inline constexpr std::size_t image_size = 3 * std::size_t{page_size};

// Owned by the -mz conversion: the builders below fill it, the page writer reads it.
extern std::array<std::uint8_t, image_size> image;

// Offsets of the three blocks in `image`.
inline constexpr std::uint16_t image_screen = 0;
inline constexpr std::uint16_t image_system = 6912;
inline constexpr std::uint16_t image_main = 8371;

// The builders read the data file `src`, whose header is in m3dhdr; a data file that does
// not hold what they need is reported with notm3 under `name`, the source as typed.

// Fills all of `image` from the main, screen and system blocks; leaves `src` behind the
// system block.
void build_48Kimage(stream& src, std::string_view name);
// Fills image offsets 0-16383 with the extra page at the position of `src` and leaves
// `src` behind the page.
void build_16Kimage(stream& src, std::uint16_t page_length, std::string_view name);
// Decodes a compressed main or screen block at the position of `src` into `image` from
// `offset` on. Bytes that would fall beyond the end of `image` are dropped.
void m3dcomp_image(stream& src, std::uint16_t offset, std::uint16_t stored);
// Decodes a compressed extra page (its stream starts with the block's last two bytes)
// into `image` from `offset` on, and leaves `src` at the end of the block.
void m3dcomp2_image(stream& src, std::uint16_t offset, std::uint16_t stored, std::string_view name);

} // namespace m3snap

// Snapshot memory assembled in RAM for the .Z80 writer: `image` holds 0x4000-0xFFFF
// (offset k is address 0x4000 + k); each extra 128K page reuses its first 16K.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "driver/file.hpp"

namespace m3snap {

inline constexpr std::size_t image_size = 49152;
inline constexpr std::size_t image2_size = 32768;

extern std::array<std::uint8_t, image_size> image;
// The page writer's work buffer.
extern std::array<std::uint8_t, image2_size> image2;

// Offsets of the three blocks in `image`.
inline constexpr std::uint16_t image_screen = 0;
inline constexpr std::uint16_t image_system = 6912;
inline constexpr std::uint16_t image_main = 8371;

// Fills all of `image` from the main, screen and system blocks of the data file whose
// header is in m3dhdr; leaves `src` behind the system block.
void build_48Kimage(stream& src);
// Fills image offsets 0-16383 with the extra page at the position of `src` and leaves
// `src` behind the page.
void build_16Kimage(stream& src, std::uint16_t page_length);
// Decodes a compressed main or screen block at the position of `src` into `image` from
// `offset` on. Bytes that would fall beyond the end of `image` are dropped.
void m3dcomp_image(stream& src, std::uint16_t offset, std::uint16_t stored);
// Decodes a compressed extra page (its stream starts with the block's last two bytes)
// into `image` from `offset` on, and leaves `src` at the end of the block.
void m3dcomp2_image(stream& src, std::uint16_t offset, std::uint16_t stored);

} // namespace m3snap

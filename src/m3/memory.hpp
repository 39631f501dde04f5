// The RAM of a snapshot as the M3 decoders assemble it from a data file: 0x4000-0xFFFF
// (offset k is address 0x4000 + k), built from the three main blocks; each extra 128K page
// is decoded into its first 16K in turn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "m3/header.hpp"
#include "m3/source.hpp"

namespace m3snap {

inline constexpr std::size_t memory_size = 3 * bank_size;
using m3memory = std::array<std::uint8_t, memory_size>;

// Offsets of the three blocks in the memory.
inline constexpr std::uint16_t memory_screen = 0;
inline constexpr std::uint16_t memory_system = 6912;
inline constexpr std::uint16_t memory_main = 8371;

// The builders read the data file `src`, whose header is `h`; a data file that does not
// hold what they need is reported with not_m3_file under `name`, the source as typed.

// The data header at the start of `src`, which it leaves behind the header.
m3dheader read_data_header(m3source& src, std::string_view name);
// Fills all of `mem` from the main, screen and system blocks; leaves `src` behind the
// system block.
void build_48Kimage(m3source& src, const m3dheader& h, m3memory& mem, std::string_view name);
// Fills offsets 0-16383 of `mem` with the extra page at the position of `src` and leaves
// `src` behind the page.
void build_page_image(m3source& src, std::uint16_t page_length, m3memory& mem,
                    std::string_view name);
// Decodes a compressed main or screen block at the position of `src` into `mem` from
// `offset` on. Bytes that would fall beyond the end of `mem` are dropped.
void m3dcomp_image(m3source& src, m3memory& mem, std::uint16_t offset, std::uint16_t stored);
// Decodes a compressed extra page (its stream starts with the block's last two bytes) into
// `mem` from `offset` on, and leaves `src` at the end of the block.
void m3dcomp_extra_page(m3source& src, m3memory& mem, std::uint16_t offset, std::uint16_t stored,
                    std::string_view name);

} // namespace m3snap

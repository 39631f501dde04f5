// The .SZX (zx-state) snapshot of versions 1.0 to 1.5 read into a machine state.
//
// The file is an 8-byte header ("ZXST", the major and minor version, the machine id and a
// flags byte) followed by chunks: a 4-byte id, a 32-bit little-endian length and that many
// bytes. The chunks read are CRTR (the creator), Z80R (the registers), SPCR (border, ports
// 0x7FFD and 0x1FFD), RAMP (one 16K RAM page, zlib-compressed when bit 0 of its flags word
// is set), AY (the selected sound register and the 16 registers) and the chunks of
// interfaces whose ROM can be paged in; any other chunk is skipped by its length.
//
// What the reader decides where the format leaves it open:
// - Z80R and SPCR must each be given exactly once, AY at most once; a chunk of a known
//   layout must have that layout's length.
// - Every RAM page of the machine must be given exactly once and no other page: pages 0-7
//   of a 128K machine, 5, 2 and 0 (0x4000, 0x8000, 0xC000) of a 48K one, page 5 of a 16K
//   Spectrum, whose RAM above 0x8000 that the file does not give reads as 0xFF. A raw page
//   is 16,384 bytes exactly; a compressed one inflates to exactly that.
// - Port 0x1FFD is recorded for the machines that have it (the +2A, +3, +3e and 128Ke).
//   Its all-RAM paging (bit 0 set) cannot be stored.
// - Interface ROM paged: the paged flag of an IF1, MFCE, B128, OPUS, PLSD, DIDE, DMMC,
//   SNET or USPE chunk, or an IF2R chunk (an Interface 2 cartridge in place of the ROM).
// - A creator chunk (CRTR) whose custom data names libspectrum 0.5.0 or older, which wrote
//   A and F (and A' and F') of Z80R swapped, has them swapped back in a Z80R chunk after it,
//   as libspectrum reads such a file.
// - The halted flag of Z80R (versions 1.1 on) is named in a warning, as is a ROM chunk
//   (a ROM of the snapshot's own); the flags for an EI or a flag-setting last instruction
//   change only the instruction after the snapshot and are not kept.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "machine/machine.hpp"

namespace m3snap {

// True when `bytes` begins with the "ZXST" signature.
bool has_szx_signature(std::span<const std::uint8_t> bytes);

// Reads a .SZX file whole. Damage ends in bad_snapshot(); Timex machines, the Scorpion, the
// SE, the Pentagon 512K and 1024K and the all-RAM paging of the +2A/+3 end in cannot_store().
// Other machines that are a 48K or 128K Spectrum in memory and paging are read with
// `other_model` named.
snapshot_read read_szx(std::span<const std::uint8_t> bytes, std::string_view name);

} // namespace m3snap

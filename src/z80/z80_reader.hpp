// The .Z80 snapshot of any version read into a machine state.
//
// Version 1 (PC at bytes 6-7 not zero) is a 48K machine: the 30-byte header and the RAM
// from 0x4000, raw or, when bit 5 of byte 12 is set, compressed and ended by 00 ED ED 00.
// Versions 2 and 3 (PC zero there; the extra header's length at bytes 30-31 is 23, or 54
// or 55) are followed by 16K page blocks: a length word (0xFFFF: 16,384 raw bytes), a page
// number and the data, compressed as ED ED n b for n bytes b.
//
// What the reader decides where the format leaves it open:
// - A compressed version 1 file whose complete memory is not followed by the end marker,
//   or is followed by more bytes after it, is read with a warning. Bytes after the memory
//   that are not the end marker make the memory too long: a bad snapshot. An uncompressed
//   one is 30 + 49,152 bytes exactly: more bytes mean a damaged header (a version 2 or 3
//   file with its PC word at bytes 6-7 set, say). In versions 2 and 3 the blocks run to
//   the end of the file, so bytes after the last block must form blocks.
// - Every RAM page of the machine must be stored exactly once, and no other page: ROM
//   pages included. A 16K Spectrum needs only page 8 (0x4000); the RAM above 0x8000 that it
//   does not have reads as 0xFF, as the bus of a real one does, unless the file stores it.
// - Port 0x1FFD is recorded (from byte 86 of a 55-byte extra header) for the machines that
//   have it, the +2A and +3. Its all-RAM paging (bit 0 set) cannot be stored.
// - Interface ROM paged: byte 36 = 0xFF in an Interface 1 mode, byte 59 = 0xFF in an MGT
//   mode (version 3, where the header records it), byte 60 = 0xFF (Multiface, version 3).
// - Interrupt mode 3 does not exist and makes a bad snapshot.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "machine/machine.hpp"

namespace m3snap {

// Reads a .Z80 file whole. Damage ends in bad_snapshot(); Timex machines, SamRam, the
// Scorpion 256K and the all-RAM paging of the +2A/+3 end in cannot_store(). Other machines
// that are a 48K or 128K Spectrum in memory and paging are read with `other_model` named.
snapshot_read read_z80(std::span<const std::uint8_t> bytes, std::string_view name);

} // namespace m3snap

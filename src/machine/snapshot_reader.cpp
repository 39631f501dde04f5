/*
 * Picks the reader for a snapshot from its bytes, with the .Z80 reader taking whatever the other
 * tests leave.
 */
#include "machine/snapshot_reader.hpp"

#include "sna/sna_reader.hpp"
#include "szx/szx_reader.hpp"
#include "z80/z80_reader.hpp"

namespace m3snap {

snapshot_read read_snapshot(std::span<const std::uint8_t> bytes, std::string_view name) {
    // Tested before the size, so a .SZX as long as a .SNA still reaches its own reader.
    if (has_szx_signature(bytes)) return read_szx(bytes, name);
    return is_sna_size(bytes.size()) ? read_sna(bytes, name) : read_z80(bytes, name);
}

} // namespace m3snap

// What a file is, told once for every switch: by its contents, and for -i also by the
// kind its name claims.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "convert/result.hpp"
#include "dsk/name.hpp"
#include "machine/machine.hpp"

namespace m3snap {

enum class file_kind {
    disk_image, // a .DSK image: its signature
    m3_loader,  // an M3 loader file: the loader program but for its variable fields
    m3_data,    // an M3 data file: the marks of its header
    szx,        // an .SZX snapshot: its signature
    sna_48k,    // a file of the 48K .SNA size
    sna_128k,   // a file of one of the two 128K .SNA sizes
    z80,        // anything else, which only the .Z80 reader can tell more of
};

file_kind identify(std::span<const std::uint8_t> bytes);

// Reads the whole snapshot in `bytes`: an .SZX when it begins with "ZXST", else a .SNA
// when it has a .SNA size, a .Z80 otherwise.
// `name` names the file in messages. A damaged file ends in bad_snapshot(), a machine
// that an M3 snapshot cannot hold in cannot_store().
snapshot_read read_snapshot(std::span<const std::uint8_t> bytes, std::string_view name);

// The same for a whole source file, which a source longer than any snapshot (a device that
// never ends, say) or one that could not be read is not.
snapshot_read read_snapshot_file(const source_file& source);

} // namespace m3snap

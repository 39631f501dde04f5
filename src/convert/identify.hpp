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

// What a file that is no snapshot, disk image or M3 file is, by its contents first and its
// name second. Signatures tell archives and .TZX tapes even at a .SNA size; a .TAP tape is
// told by its blocks (a length word, then a flag byte, data and a checksum byte whose
// exclusive or is 0), which fill the file exactly; a 6,912-byte file is a screen unless it
// is named .Z80. Failing all that, the name's suffix tells (.tap, .tzx, .zip, .gz, .rar,
// .7z) of a file that the .Z80 reader refuses, so that a damaged one is named for what it
// is and a misnamed snapshot is still read.
enum class other_kind {
    none, // a snapshot or anything else, for the snapshot readers
    tape, // .TAP or .TZX
    zip,
    gzip,
    rar,
    seven_zip,
    screen, // a .SCR screen: 6,144 bytes of pixels and 768 of attributes
};

other_kind identify_other(std::span<const std::uint8_t> bytes, std::string_view name);

// Why a file of the kind is not read, as a run says it ("a tape image, not a snapshot:
// load it in an emulator and save a snapshot"), or "" for a kind the program reads (an
// archive it opens, a screen it draws) and for none.
std::string_view not_read_because(other_kind kind);

// True when `bytes` has the size of a .SCR screen, 6,912 bytes.
bool is_scr(std::span<const std::uint8_t> bytes);

// Reads the whole snapshot in `bytes`: an .SZX when it begins with "ZXST", else a .SNA
// when it has a .SNA size, a .Z80 otherwise.
// `name` names the file in messages. A damaged file ends in bad_snapshot(), a machine
// that an M3 snapshot cannot hold in cannot_store().
snapshot_read read_snapshot(std::span<const std::uint8_t> bytes, std::string_view name);

// The same for a whole source file, which a source longer than any snapshot (a device that
// never ends, say) or one that could not be read is not.
snapshot_read read_snapshot_file(const source_file& source);

} // namespace m3snap

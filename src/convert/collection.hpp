// Collections of snapshots on +3 disk images: -zd puts many snapshot files onto a series of
// images as M3 snapshots, -dz takes every M3 snapshot of images back out as .Z80 files.
// These are the parts that know the formats; the run walks the sources and the images.
#pragma once

#include <optional>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/pairs.hpp"
#include "convert/result.hpp"
#include "convert/sources.hpp"
#include "dsk/disk.hpp"
#include "dsk/name.hpp"
#include "m3/writer.hpp"
#include "machine/machine.hpp"

namespace m3snap {

// A snapshot file read and stored as an M3 snapshot, before it has a name on a disk.
struct snapshot_for_disk {
    m3_files files;                 // the loader's record names a data file to be chosen
    std::string machine_name;       // "Spectrum 48K" or "Spectrum 128K"
    std::vector<std::string> lost;  // what the M3 snapshot does not keep, as -zm says it
    std::uint64_t print = 0;        // state_print of the machine the M3 snapshot gives back
};

// Reads `source` as -zm does; a damaged or unstorable snapshot is a failure.
snapshot_for_disk prepare_for_disk(const snapshot_source& source, const conversion_options& options);

// The files of an M3 snapshot whose loader is `loader` (the data file is its name and C).
struct named_snapshot {
    plus3_name loader;
    plus3_name data;
    std::vector<std::uint8_t> loader_file;
    const std::vector<std::uint8_t>* data_file;
};
// Before the loader has a name: its files are as large as once it has one. The loader is
// moved out of `s`.
named_snapshot unnamed(snapshot_for_disk& s);
// Gives the snapshot `n` the name `stem`.
void give_name(named_snapshot& n, const std::string& stem);

// A fingerprint of a machine state as an M3 snapshot holds it: its registers, paging,
// sound chip and memory. Equal prints only choose which states are compared in full.
std::uint64_t state_print(const machine& m);

// The machine state of the M3 snapshot of each of `loaders` on `disk`, printed; 0 for one
// whose data file is not there or cannot be read.
std::vector<std::uint64_t> state_prints(const disk_image& disk,
                                        const std::vector<m3_loader_entry>& loaders);

// The loader on `disk` (as member_text names it) whose M3 snapshot holds the machine state of `s`, stored in any
// form (raw or compressed, locked or not); nothing if none. `prints` are the state_prints
// of `loaders`; only a snapshot whose print is that of `s` is read and compared in full.
std::optional<std::string> already_on(const disk_image& disk,
                                     const std::vector<m3_loader_entry>& loaders,
                                     const std::vector<std::uint64_t>& prints,
                                     const snapshot_for_disk& s);

// True when `disk` has room for both files of `n` and for `also`, the growth of the menu
// that will list it.
bool has_room(const disk_image& disk, const named_snapshot& n, disk_image::file_space also);

// The space both files take on `disk`, in K.
std::size_t space_taken(const disk_image& disk, const named_snapshot& n);

// The file name of the M3 snapshot of `loader` taken out as .Z80: the loader's name in
// small letters, without what +3DOS cannot hold in a host file name, the user area after
// it when it is not 0 ("manicmi-user3.z80"), and with a "_" after a name that Windows keeps
// for a device ("nul_.z80").
std::string z80_name_of(const plus3_name& loader, unsigned user = 0);

// The .Z80 file of the M3 snapshot whose loader is `loader` on `disk`, named `shown` in
// messages; nothing when its data file is not on the disk or is not an M3 data file.
std::optional<std::vector<std::uint8_t>> take_out(const disk_image& disk,
                                                  const m3_loader_entry& loader,
                                                  const std::string& shown);

// An M3 snapshot of an image, taken out: the name its .Z80 file gets, and its bytes or the
// failure that keeps it in.
struct taken_out {
    std::string shown; // IMAGE:LOADER, as messages name it
    std::string file_name;
    std::vector<std::uint8_t> z80;
    std::optional<failure> error;
};

// Every M3 snapshot of `disk`, the image named `image`, taken out; a loader whose data file
// is not there or is no M3 data file is passed over.
std::vector<taken_out> take_all_out(const disk_image& disk, const std::string& image);

} // namespace m3snap

// Emulator snapshots read into a machine state: .Z80 files of every version, .SNA files
// of 48K and 128K machines and .SZX files, told apart by their content.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.hpp"

namespace m3snap {

struct snapshot_read {
    // ".Z80 version 1", ".Z80 version 2", ".Z80 version 3", ".SNA 48K", ".SNA 128K" or
    // ".SZX version 1.0" to ".SZX version 1.5"
    std::string format;
    machine state;
    // What the file holds that is doubtful but not fatal, as full sentences without the
    // "Warning: " in front; the caller prints them.
    std::vector<std::string> warnings;
};

// Reads the whole snapshot in `bytes`: a .SZX when it begins with "ZXST", else a .SNA when
// its size is one of the .SNA sizes, a .Z80 otherwise. `name` names the file in messages. A damaged file ends in
// bad_snapshot(), a machine that an M3 snapshot cannot hold in cannot_store().
snapshot_read read_snapshot(std::span<const std::uint8_t> bytes, std::string_view name);

} // namespace m3snap

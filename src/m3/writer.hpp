// A machine state stored as an M3 snapshot: the data file with the registers, the memory
// blocks and, for a 128K machine, the five extra pages; and the loader file with the data
// file's name and the sound chip registers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.hpp"

namespace m3snap {

struct m3_options {
    bool lock = false;     // lock the 128K paging when the snapshot starts
    bool compress = false; // store blocks run-length compressed where that is shorter
};

struct m3_files {
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> loader;
};

// The two files of the M3 snapshot of `m`, which it takes to push the PC into. `data_name` is the
// data file's name, which goes into the loader; `source` names the snapshot when the machine cannot
// be stored (cannot_store): its stack leaves no room in RAM for the pushed PC, or it is in the +3's
// all-RAM paging.
m3_files write_m3(machine m, const m3_options& options, std::string_view data_name,
                  std::string_view source);

// One sentence for each part of the state of `m` that its M3 snapshot does not restore as
// it is (without "Warning: " in front).
std::vector<std::string> lost_state(const machine& m);

} // namespace m3snap

// What the command line asks of one run: everything a conversion reads. The command line
// makes it once (driver/cli.hpp) and hands it to the one conversion of the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace m3snap {

inline constexpr std::uint8_t lock_bit = 0x20;

struct job {
    std::string progname;                // argument 0, as the system passed it
    std::string source;                  // argument 2, as typed
    std::string destination;             // argument 3, as typed
    std::uint8_t border = 0;             // -Bn, 0-7
    std::uint8_t lock = 0;               // -L: 0 or lock_bit
    bool compress = false;               // -C (-zm only)
    std::vector<std::string> files = {}; // -i: every argument from 2 on
};

} // namespace m3snap

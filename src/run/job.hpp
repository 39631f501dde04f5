// What the command line asks of one run. The command line makes it once (run/cli.hpp) and
// the run carries it out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "convert/result.hpp"

namespace m3snap {

// The conversions, one for each switch that converts a snapshot.
enum class conversion { ms, sm, mz, zm };

struct job {
    std::string source;                  // argument 2, as typed
    std::string destination;             // argument 3, as typed
    conversion_options options = {};     // -Bn, -L, -C
    std::vector<std::string> files = {}; // -i: every argument from 2 on
    bool quiet = false;                  // -q of -zd, -dz and -p: failures and the summary
    std::optional<std::string> layout = std::nullopt; // --layout=NAME of -zd: a new series' disks
};

} // namespace m3snap

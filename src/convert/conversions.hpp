// The conversions of the command line's switches. Each takes its sources as read, the
// names of the files to make and the options, and returns its files and messages
// (convert/result.hpp).
#pragma once

#include <optional>
#include <string>

#include "convert/result.hpp"
#include "convert/sources.hpp"

namespace m3snap {

// -ms: the M3 data file `data` to the .SNA file `destination`.
conversion_result m3csna(const source_file& data, const std::string& destination,
                         const conversion_options& options);

// -mz: the M3 data file `data` to the .Z80 file `destination`; for a 128K snapshot the sound
// registers come from `loader`, the loader file beside the data file, when it could be read.
conversion_result m3cz80(const source_file& data, const std::optional<source_file>& loader,
                         const std::string& destination, const conversion_options& options);

// -sm: the .SNA file `sna` to the M3 loader file `destination` and its data file; a 128K
// .SNA goes the way of -zm.
conversion_result snacm3(const source_file& sna, const std::string& destination,
                         const conversion_options& options);

// -zm: any snapshot m3snap reads (an M3 snapshot too) to the M3 loader file `destination`
// and its data file. The whole source is read and checked before any file is created. What the snapshot
// cannot keep is said in warnings.
conversion_result zcm3(const snapshot_source& source, const std::string& destination,
                       const conversion_options& options);

} // namespace m3snap

#include "run/sources.hpp"

namespace m3snap {

snapshot_source open_snapshot(const std::string& name, run_files& files) {
    snapshot_source s{files.open_source(name)};
    s.wanted = other_file_of(s.file, files.disk_holding(name));
    if (s.wanted) s.other = files.open_companion(s.wanted->place.name, s.wanted->place.bytes);
    return s;
}

} // namespace m3snap

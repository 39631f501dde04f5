#include "run/sources.hpp"

namespace m3snap {

snapshot_source open_snapshot(const std::string& name, run_files& files) {
    if (const std::optional<archive_place> place = archive_place_of(name))
        return {archive_member_file(files.read_whole(place->archive), *place)};
    snapshot_source s{files.open_file(name)};
    s.wanted = other_file_of(s.file, files.disk_holding(name));
    if (s.wanted) s.other = files.open_companion(s.wanted->place.name, s.wanted->place.bytes);
    return s;
}

} // namespace m3snap

/*
 * Opens a source by its name, from an archive or through run_files, and for a snapshot also looks
 * for the other file it wants.
 */
#include "run/sources.hpp"

namespace m3snap {

source_file open_any(const std::string& name, run_files& files) {
    if (const std::optional<archive_place> place = archive_place_of(name))
        return archive_member_file(files.read_whole(place->archive), *place);
    return files.open_file(name);
}

snapshot_source open_snapshot(const std::string& name, run_files& files) {
    // No other file is looked for beside an archive member, so wanted and other keep their
    // defaults.
    if (archive_place_of(name)) return {open_any(name, files)};
    snapshot_source s{files.open_file(name)};
    s.wanted = other_file_of(s.file, files.disk_holding(name));
    if (s.wanted) s.other = files.open_companion(s.wanted->place.name, s.wanted->place.bytes);
    return s;
}

} // namespace m3snap

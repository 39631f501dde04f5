/*
 * Converts an emulator snapshot into a loader file and a data file. The source is read whole and
 * decoded, and both results are built in memory before either destination is created, so a
 * snapshot that is refused leaves no output behind. Both destinations are then opened before the
 * first is written, and the warnings come last, once both files are closed.
 */
#include "m3/zcm3.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "driver/errors.hpp"
#include "driver/job_files.hpp"
#include "m3/naming.hpp"
#include "m3/writer.hpp"
#include "machine/snapshot_reader.hpp"

namespace m3snap {

namespace {

// Far beyond the largest snapshot of any machine M3 can hold; a longer source (a device
// that never ends, say) is refused instead of read on.
constexpr std::size_t source_limit = std::size_t{4} << 20;

std::vector<std::uint8_t> read_whole(stream& src, const std::string& name) {
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 65536> chunk;
    for (std::size_t n; (n = src.read(chunk.data(), chunk.size())) > 0;) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        // Tested after each chunk, so the buffer outgrows the limit by 65536 bytes at most; a
        // source of exactly 4194304 bytes still passes.
        if (bytes.size() > source_limit) bad_snapshot(name, "it is longer than any snapshot");
    }
    // A read of 0 bytes ends the loop at the end of the source and on an error alike; only
    // failed() tells them apart.
    if (src.failed()) bad_snapshot(name, "it cannot be read");
    return bytes;
}

void write_file(stream& f, const std::vector<std::uint8_t>& bytes, const std::string& name) {
    if (f.write(bytes.data(), bytes.size()) != bytes.size()) wrerr(name);
    if (!f.close()) wrerr(name);
}

} // namespace

void zcm3(const job& j) {
    stream src = open_source(j, j.source);
    store_as_m3(j, src);
}

void store_as_m3(const job& j, stream& src) {
    snapshot_read snap = read_snapshot(read_whole(src, j.source), j.source);
    std::vector<std::string> warnings = std::move(snap.warnings);
    // This must come before write_m3, which is given the state by move.
    for (std::string& w : lost_state(snap.state))
        warnings.push_back(std::move(w));
    const std::string dname = mkdname(j.destination);
    const m3_files files =
        write_m3(std::move(snap.state), {j.lock != 0, j.compress}, dname, j.source);

    stream loader = create_destination(j, j.destination, {&src});
    stream data = create_destination(j, dname, {&src, &loader});
    write_file(loader, files.loader, j.destination);
    write_file(data, files.data, dname);
    for (const std::string& w : warnings)
        warn(w);
}

} // namespace m3snap

#include <utility>

#include "convert/conversions.hpp"
#include "convert/identify.hpp"
#include "m3/naming.hpp"
#include "m3/writer.hpp"

namespace m3snap {

namespace {

// Far beyond the largest snapshot of any machine M3 can hold; a longer source (a device
// that never ends, say) is refused instead of read on.
constexpr std::size_t snapshot_limit = std::size_t{4} << 20;

snapshot_read read_source(const source_file& src) {
    if (src.bytes.size() > snapshot_limit) bad_snapshot(src.name, "it is longer than any snapshot");
    if (src.read_failed) bad_snapshot(src.name, "it cannot be read");
    return read_snapshot(src.bytes, src.name);
}

} // namespace

conversion_result zcm3(const source_file& snapshot, const std::string& destination,
                       const conversion_options& options) {
    return conversion_builder().run([&](conversion_builder& c) {
        snapshot_read snap = read_source(snapshot);
        std::vector<std::string> warnings = std::move(snap.warnings);
        for (std::string& w : lost_state(snap.state))
            warnings.push_back(std::move(w));
        const std::string dname = mkdname(destination);
        m3_files files = write_m3(std::move(snap.state), {options.lock, options.compress}, dname,
                                  snapshot.name);

        const std::size_t loader = c.create(destination);
        const std::size_t data = c.create(dname);
        c.bytes(loader) = std::move(files.loader);
        c.complete(loader);
        c.bytes(data) = std::move(files.data);
        c.complete(data);
        for (const std::string& w : warnings)
            c.say(warning(w));
    });
}

} // namespace m3snap

/*
 * Turns one snapshot source into an M3 loader and its data file, both collected in a
 * conversion_builder.
 */
#include <utility>

#include "convert/conversions.hpp"
#include "convert/sources.hpp"
#include "m3/naming.hpp"
#include "m3/writer.hpp"

namespace m3snap {

conversion_result zcm3(const snapshot_source& source, const std::string& destination,
                       const conversion_options& options) {
    return conversion_builder().run([&](conversion_builder& c) {
        snapshot_read snap = read_source(source);
        std::vector<std::string> warnings = std::move(snap.warnings);
        // Asked before write_m3, which takes the state by move; these warnings come after those of
        // the read.
        for (std::string& w : lost_state(snap.state))
            warnings.push_back(std::move(w));
        const std::string dname = data_file_name(destination);
        m3_files files = write_m3(std::move(snap.state), {options.lock, options.compress}, dname,
                                  source.file.name);

        // Both outputs are created, loader first, before either gets its bytes, and the warnings
        // are said only once both are complete.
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

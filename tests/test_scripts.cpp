// The project's scripts run as ./scripts/NAME: every file of the source tree that starts
// with "#!" is executable. (scripts/packages.sh, which is sourced, has no "#!".)
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures.hpp"

namespace {

bool starts_with_shebang(const fx::fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    char first[2] = {};
    in.read(first, 2);
    return in && first[0] == '#' && first[1] == '!';
}

} // namespace

TEST(Scripts, EveryScriptIsExecutable) {
    const fx::fs::path top(M3SNAP_SOURCE_DIR);
    int scripts = 0;
    for (const char* dir : {".ci", "scripts", "bench", "fuzz"}) {
        for (const auto& entry : fx::fs::directory_iterator(top / dir)) {
            if (!entry.is_regular_file() || !starts_with_shebang(entry.path())) continue;
            ++scripts;
            const auto perms = entry.status().permissions();
            EXPECT_NE(perms & fx::fs::perms::owner_exec, fx::fs::perms::none)
                << entry.path() << " is not executable";
        }
    }
    EXPECT_GT(scripts, 0);
}

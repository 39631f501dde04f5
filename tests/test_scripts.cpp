// The project's scripts run as ./scripts/NAME: every file of the source tree that starts
// with "#!" is executable. (scripts/packages.sh, which is sourced, has no "#!".) The
// README names every Debian package that demo.sh and test.sh install.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.hpp"

namespace {

bool starts_with_shebang(const fx::fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    char first[2] = {};
    in.read(first, 2);
    return in && first[0] == '#' && first[1] == '!';
}

std::string text_of(const fx::fs::path& p) {
    const fx::bytes b = fx::read_file(p);
    return {b.begin(), b.end()};
}

// The packages a script names on its need_packages line, continued over lines that end
// in a backslash, up to "||" or the end of the command.
std::vector<std::string> needed_packages(const fx::fs::path& script) {
    std::istringstream in(text_of(script));
    std::vector<std::string> words;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside && !line.starts_with("need_packages ")) continue;
        inside = true;
        std::istringstream line_words(line);
        bool continued = false;
        for (std::string w; line_words >> w;) {
            if (w == "||") return words;
            continued = w == "\\";
            if (!continued && w != "need_packages") words.push_back(w);
        }
        if (!continued) return words;
    }
    return words;
}

// The paragraph of README.md that says what the scripts install, with its line ends.
std::string install_paragraph() {
    const std::string readme = text_of(fx::fs::path(M3SNAP_SOURCE_DIR) / "README.md");
    const std::size_t at = readme.find("Each script first looks for the Debian packages");
    if (at == std::string::npos) return {};
    return readme.substr(at, readme.find("\n\n", at) - at) + "\n";
}

} // namespace

TEST(Scripts, ReadmeNamesEveryPackageTheScriptsInstall) {
    const std::string paragraph = install_paragraph();
    ASSERT_FALSE(paragraph.empty());
    const fx::fs::path top(M3SNAP_SOURCE_DIR);
    for (const char* script : {"scripts/demo.sh", "scripts/test.sh"}) {
        const std::vector<std::string> packages = needed_packages(top / script);
        EXPECT_GT(packages.size(), 2u) << script;
        for (const std::string& p : packages) {
            // Within a list in backquotes: after "`" or a blank, before "`" or a blank.
            bool named = false;
            for (std::size_t at = paragraph.find(p); at != std::string::npos && !named;
                 at = paragraph.find(p, at + 1)) {
                const char before = at == 0 ? ' ' : paragraph[at - 1];
                const char after = paragraph[at + p.size()];
                named = (before == '`' || before == ' ' || before == '\n') &&
                        (after == '`' || after == ' ' || after == '\n');
            }
            EXPECT_TRUE(named) << script << " installs " << p << ", which README.md does not name";
        }
    }
}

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

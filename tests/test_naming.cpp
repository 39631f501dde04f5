// The data file's name, derived from the loader file's name, and the name field that
// the derivation writes into the loader image.
#include <gtest/gtest.h>

#include <string>

#include "m3/loader.hpp"
#include "m3/naming.hpp"

namespace {

// The trace prints loader, so a failing case names itself. name_part has no directory or drive in
// it, though data keeps both.
struct naming_case {
    const char* loader;
    const char* data;
    const char* name_part; // what the name field holds before its 0xFF fill
};

// At most seven characters after the last '/', '\' or ':' are kept, then 'c' is added. "m3game12"
// has eight, so it loses its '2' and gives "m3game1c".
constexpr naming_case naming_cases[] = {
    {"m3game", "m3gamec", "m3gamec"},
    {"GAME", "GAMEc", "GAMEc"},
    {"abcdefg", "abcdefgc", "abcdefgc"},
    {"m3game12", "m3game1c", "m3game1c"},
    {"longername", "longernc", "longernc"},
    {"game.bas", "game.bac", "game.bac"},
    {"a.b", "a.bc", "a.bc"},
    {"a:\\games\\m3game", "a:\\games\\m3gamec", "m3gamec"},
    {"b:jet", "b:jetc", "jetc"},
    {"abc", "abcc", "abcc"},
    {"abcdefgh", "abcdefgc", "abcdefgc"},
    {"/tmp/x/verylongname.sna", "/tmp/x/verylonc", "verylonc"},
    {"a:b/c\\d", "a:b/c\\dc", "dc"},
    {"games/", "games/c", "c"},
};

TEST(Mkdname, DerivesDataNameAndFillsAllNineNameBytes) {
    for (const naming_case& c : naming_cases) {
        SCOPED_TRACE(c.loader);
        const std::string data = m3snap::data_file_name(c.loader);
        EXPECT_EQ(data, c.data);
        // A fresh copy for each case, so a longer name from the case before can't hide a byte left
        // unfilled.
        m3snap::loader_image loader = m3snap::m3loader_template;
        m3snap::set_name_field(loader, data);

        const std::string part = c.name_part;
        // The field is bytes 233 to 241. "m3gamec" fills 233 to 239, so 240 and 241 must hold
        // 0xFF.
        for (std::size_t j = 0; j < 9; ++j) {
            const std::uint8_t want =
                j < part.size() ? static_cast<std::uint8_t>(part[j]) : std::uint8_t{0xFF};
            EXPECT_EQ(loader[233 + j], want) << "name field byte " << j;
        }
        // Any byte outside the field that differs from the template means the name was written
        // past its bounds.
        for (std::size_t i = 0; i < loader.size(); ++i) {
            if (i >= 233 && i <= 241) continue;
            EXPECT_EQ(loader[i], m3snap::m3loader_template[i]) << "loader byte " << i;
        }
    }
}

} // namespace

// Titles and the +3DOS names of -zd: the Spectrum's characters of a UTF-8 title (checked
// against python3's Unicode decompositions), the title of a source, its name, and the
// names of one run, which are distinct, data file and loader alike, at most seven
// characters, and the same whatever order the sources come in.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "basic/menu.hpp"
#include "basic/spectrum_text.hpp"
#include "convert/titles.hpp"
#include "fixtures.hpp"

namespace {

template <class Case> std::string case_name(const testing::TestParamInfo<Case>& c) {
    return c.param.what;
}

struct text_case {
    const char* what;
    std::string utf8;
    std::string shown;
};

void PrintTo(const text_case& c, std::ostream* os) {
    *os << c.what;
}

class SpectrumText : public testing::TestWithParam<text_case> {};

TEST_P(SpectrumText, ShowsWhatTheSpectrumCan) {
    EXPECT_EQ(m3snap::spectrum_text(GetParam().utf8), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SpectrumText,
    testing::Values(
        text_case{"ascii", "Jet Set Willy (1984) #2!", "Jet Set Willy (1984) #2!"},
        text_case{"latin1_accents", "M\u00e4nic M\u00efner \u00c9t\u00e9 \u00d1",
                  "Manic Miner Ete N"},
        text_case{"latin_extended_a", "\u0141\u00f3d\u017a \u0160koda \u0150s", "Lodz Skoda Os"},
        text_case{"ligatures", "\u00c6nigma \u0152uvre Stra\u00dfe \u00deor",
                  "AEnigma OEuvre Strasse THor"},
        text_case{"pound_and_copyright", "\u00a3 \u00a9", "\x60 \x7F"},
        text_case{"backquote", "it`s", "it's"},
        text_case{"typographic", "\u2018a\u2019 \u201cb\u201d c\u2013d\u2014e\u2026\u00a0f",
                  "'a' \"b\" c-d-e... f"},
        text_case{"other_scripts", "\u30b8\u30a7\u30c3\u30c8 \u03a9mega", "???? ?mega"},
        text_case{"controls",
                  std::string("a\tb\x7F"
                              "c\0d",
                              7),
                  "a?b?c?d"},
        text_case{"lone_continuation", "a\x80z", "a?z"}, text_case{"cut_short", "a\xC3", "a?"},
        text_case{"overlong", "\xC0\xA0z", "??z"}, text_case{"surrogate", "\xED\xA0\x80z", "???z"},
        text_case{"beyond_unicode", "\xF5\x80\x80\x80", "????"},
        text_case{"four_bytes", "\xF0\x9F\x98\x80!", "?!"}),
    case_name<text_case>);

// Every character U+00C0 to U+017F that Unicode decomposes into an ASCII letter and marks
// is shown as that letter: python3's unicodedata says which.
TEST(SpectrumText, FoldsAsUnicodeDecomposes) {
    const fx::temp_dir dir;
    const std::string script = "import unicodedata\n"
                               "for c in range(0xC0, 0x180):\n"
                               "    d = unicodedata.normalize('NFD', chr(c))\n"
                               "    if d[0].isascii() and d[0].isalpha() and len(d) > 1:\n"
                               "        print(c, d[0])\n";
    fx::write_file(dir / "fold.py", fx::bytes(script.begin(), script.end()));
    std::istringstream in(fx::shell_ok(dir.path(), "python3 fold.py"));
    std::size_t checked = 0;
    for (unsigned code = 0; in >> code;) {
        std::string letter;
        in >> letter;
        std::string utf8 = {static_cast<char>(0xC0 | code >> 6),
                            static_cast<char>(0x80 | (code & 0x3F))};
        EXPECT_EQ(m3snap::spectrum_text(utf8), letter) << "U+" << std::hex << code;
        ++checked;
    }
    EXPECT_GT(checked, 150u);
}

// What menu_entries gives back is what the Spectrum showed: £ and © again, nothing else
// but ASCII.
TEST(SpectrumText, ComesBackAsUtf8) {
    EXPECT_EQ(m3snap::utf8_of_spectrum_text("\x60 5 \x7F 1984 \"q\""),
              "\u00a3 5 \u00a9 1984 \"q\"");
    EXPECT_EQ(m3snap::utf8_of_spectrum_text(std::string("a\x0D\x80\xFF", 4)), "a???");
    const std::string every = [] {
        std::string s;
        for (char c = 0x20; c != static_cast<char>(0x80); ++c)
            s.push_back(c);
        return s;
    }();
    EXPECT_EQ(m3snap::spectrum_text(m3snap::utf8_of_spectrum_text(every)), every);
}

struct title_case {
    const char* what;
    std::string source;
    std::string title;
};

void PrintTo(const title_case& c, std::ostream* os) {
    *os << c.what;
}

class TitleOf : public testing::TestWithParam<title_case> {};

TEST_P(TitleOf, IsTheNameTheUserSees) {
    EXPECT_EQ(m3snap::title_of(GetParam().source), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, TitleOf,
    testing::Values(title_case{"plain", "Manic Miner.z80", "Manic Miner"},
                    title_case{"folders", "/home/me/snaps/Rick Dangerous 2.sna",
                               "Rick Dangerous 2"},
                    title_case{"windows_folders", "D:\\snaps\\Jet Set Willy.szx", "Jet Set Willy"},
                    title_case{"in_archive", "games.zip:Manic Miner.z80", "Manic Miner"},
                    title_case{"in_archive_folder", "games.zip:48k/Knight Lore.z80", "Knight Lore"},
                    title_case{"on_image", "games.dsk:0:MANICMI", "MANICMI"},
                    title_case{"two_dots", "Dr. Who.z80", "Dr. Who"},
                    title_case{"dot_in_words", "Dr. Who", "Dr. Who"},
                    title_case{"no_extension", "Chuckie Egg", "Chuckie Egg"},
                    title_case{"dot_first", ".hidden", ".hidden"},
                    title_case{"utf8", "snaps/M\u00e4nic M\u00efner.z80", "M\u00e4nic M\u00efner"}),
    case_name<title_case>);

class DiskStem : public testing::TestWithParam<title_case> {};

TEST_P(DiskStem, KeepsTheTitlesLettersAndNumber) {
    const std::string stem = m3snap::disk_stem(GetParam().source);
    EXPECT_EQ(stem, GetParam().title);
    EXPECT_TRUE(std::regex_match(stem, std::regex("[A-Z0-9]{1,7}"))) << stem;
}

INSTANTIATE_TEST_SUITE_P(
    Titles, DiskStem,
    testing::Values(title_case{"short", "Hq", "HQ"}, title_case{"cut", "Manic Miner", "MANICMI"},
                    title_case{"accents", "M\u00e4nic M\u00efner", "MANICMI"},
                    title_case{"ligature", "\u00c6nigma", "AENIGMA"},
                    title_case{"seven", "Boulder Dash", "BOULDER"},
                    title_case{"roman", "Boulder Dash III", "BOULDE3"},
                    title_case{"roman_four", "Rocky IV", "ROCKY4"},
                    title_case{"roman_five", "Ultima V", "ULTIMA5"},
                    title_case{"roman_twenty", "Street Fighter XX", "STREE20"},
                    title_case{"roman_in_small_letters", "Ultima v", "ULTIMAV"},
                    title_case{"roman_glued", "Game XIV", "GAME14"},
                    title_case{"not_roman", "Boulder Dash IIII", "BOULDER"},
                    title_case{"not_roman_one", "Part I", "PARTI"},
                    title_case{"digit", "Rick Dangerous 2", "RICKDA2"},
                    title_case{"two_digits", "Tiny Demo Number 10", "TINYD10"},
                    title_case{"glued_digits", "Game2", "GAME2"},
                    title_case{"number_then_punctuation", "Rick Dangerous 2 (1990).", "RIC1990"},
                    title_case{"number_in_brackets", "Batman (2)", "BATMAN2"},
                    title_case{"leading_digits", "3D Ant Attack", "3DANTAT"},
                    title_case{"only_digits", "1942", "1942"},
                    title_case{"long_number", "Game 12345678", "GAME123"},
                    title_case{"six_digit_number", "A 123456", "A123456"},
                    title_case{"punctuation", "Jet-Set Willy!", "JETSETW"},
                    title_case{"nothing", "", "SNAP"}, title_case{"no_letters", "!!! ---", "SNAP"},
                    title_case{"other_script", "\u30b8\u30a7\u30c3\u30c8", "SNAP"}),
    case_name<title_case>);

bool is_name(const std::string& n) {
    return std::regex_match(n, std::regex("[A-Z0-9]{1,7}"));
}

// The rules every run's names keep: one a source, distinct, at most seven characters of
// letters and digits, so that loader and data file (the name and C, at most eight) are
// +3DOS names; no name is another's data file, the menu's name, or taken.
void expect_sound_names(const std::vector<std::string>& sources,
                        const std::vector<std::string>& names,
                        const std::set<std::string>& taken = {}) {
    ASSERT_EQ(names.size(), sources.size());
    std::set<std::string> files;
    for (const std::string& n : names) {
        EXPECT_TRUE(is_name(n)) << n;
        const std::string data = n + "C";
        EXPECT_LE(data.size(), 8u) << data;
        EXPECT_NE(n, "DISK");
        EXPECT_FALSE(taken.count(n) || taken.count(data)) << n;
        EXPECT_TRUE(files.insert(n).second) << n << " twice";
        EXPECT_TRUE(files.insert(data).second) << data << " twice";
    }
}

std::vector<std::string> names_of(const std::vector<std::string>& sources,
                                  const std::set<std::string>& taken = {}) {
    return m3snap::disk_names(sources,
                              [&taken](const std::string& n) { return taken.count(n) != 0; });
}

struct run_case {
    const char* what;
    std::vector<std::string> sources;
    std::set<std::string> taken;
    std::vector<std::string> names;
};

void PrintTo(const run_case& c, std::ostream* os) {
    *os << c.what;
}

class DiskNames : public testing::TestWithParam<run_case> {};

// The names as given, and the same for the sources in every order.
TEST_P(DiskNames, KeepTitlesApartInEveryOrder) {
    std::vector<std::string> sources = GetParam().sources;
    std::map<std::string, std::string> first;
    const std::vector<std::string> names = names_of(sources, GetParam().taken);
    EXPECT_EQ(names, GetParam().names);
    expect_sound_names(sources, names, GetParam().taken);
    for (std::size_t k = 0; k < sources.size(); ++k)
        first[sources[k]] = names[k];
    std::sort(sources.begin(), sources.end());
    do {
        const std::vector<std::string> again = names_of(sources, GetParam().taken);
        for (std::size_t k = 0; k < sources.size(); ++k)
            EXPECT_EQ(again[k], first[sources[k]]) << sources[k];
    } while (std::next_permutation(sources.begin(), sources.end()));
}

// The names a run gives its sources one at a time, in the order it takes them, each free
// of those given before it and of the files of the images.
std::map<std::string, std::string> run_names_of(const std::vector<std::string>& sources,
                                                const std::set<std::string>& taken) {
    const m3snap::run_names names(sources);
    std::set<std::string> used = taken;
    std::map<std::string, std::string> given;
    for (const std::string& s : names.in_title_order()) {
        const std::string n =
            names.name_for(s, [&used](const std::string& tried) { return used.count(tried) != 0; });
        used.insert(n);
        used.insert(n + "C");
        given[s] = n;
    }
    return given;
}

// Given one at a time, as a -zd run gives them, the names keep the same rules and are the
// same whatever order the sources came in.
TEST_P(DiskNames, GivenOneAtATimeAreTheSameInEveryOrder) {
    std::vector<std::string> sources = GetParam().sources;
    const std::map<std::string, std::string> first = run_names_of(sources, GetParam().taken);
    std::vector<std::string> names;
    for (const std::string& s : sources)
        names.push_back(first.at(s));
    expect_sound_names(sources, names, GetParam().taken);
    std::sort(sources.begin(), sources.end());
    do {
        EXPECT_EQ(run_names_of(sources, GetParam().taken), first);
    } while (std::next_permutation(sources.begin(), sources.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DiskNames,
    testing::Values(run_case{"distinct",
                             {"Manic Miner.z80", "Boulder Dash III.z80", "Boulder Dash.sna"},
                             {},
                             {"MANICMI", "BOULDE3", "BOULDER"}},
                    run_case{"same_title_in_two_folders",
                             {"b/Game.z80", "a/Game.z80", "c/Game.sna"},
                             {},
                             {"GAME2", "GAME", "GAME3"}},
                    run_case{"own_number_kept",
                             {"Game.z80", "x/Game.z80", "Game 2.z80"},
                             {},
                             {"GAME", "GAME3", "GAME2"}},
                    run_case{"cut_names_collide",
                             {"Manic Miner.z80", "Manic Mining.z80", "Manic M.z80"},
                             {},
                             {"MANICMI", "MANICM2", "MANICM"}},
                    run_case{"number_replaces_the_end",
                             {"Knight Lore.z80", "Knight Lorex.z80"},
                             {},
                             {"KNIGHTL", "KNIGHT2"}},
                    run_case{
                        "data_file_of_another", {"Game.z80", "Game C.z80"}, {}, {"GAME", "GAMEC2"}},
                    run_case{"taken_on_the_images",
                             {"Game.z80", "Rick Dangerous 2.z80"},
                             {"GAME", "RICKDA2C"},
                             {"GAME2", "RICKDA3"}},
                    run_case{"menu_name", {"Disk.z80", "Dis.z80"}, {}, {"DISK2", "DIS"}},
                    run_case{"no_letters", {"!.z80", "?.z80"}, {}, {"SNAP", "SNAP2"}}),
    case_name<run_case>);

// Many sources of one title, and of a title that ends in a number: the collision number
// replaces the name's end and never lengthens it, ten and a hundred included.
TEST(DiskNames, ManyCollisionsStayWithinSevenCharacters) {
    for (const std::string title :
         {"Manic Miner", "Tiny Demo Number 10", "Go", "Boulder Dash III"}) {
        std::vector<std::string> sources;
        for (int k = 0; k < 150; ++k)
            sources.push_back("folder" + std::to_string(k) + "/" + title + ".z80");
        const std::vector<std::string> names = names_of(sources);
        expect_sound_names(sources, names);
        EXPECT_EQ(names[0], m3snap::disk_stem(title)) << title;
    }
}

// An image full of numbered names leaves the run the next free one.
TEST(DiskNames, PassOverTakenNumbers) {
    std::set<std::string> taken;
    for (int k = 2; k < 120; ++k) {
        const std::string n = std::to_string(k);
        taken.insert(std::string("MANICMI").substr(0, 7 - n.size()) + n);
    }
    taken.insert("MANICMI");
    const std::vector<std::string> sources = {"Manic Miner.z80"};
    const std::vector<std::string> names = names_of(sources, taken);
    expect_sound_names(sources, names, taken);
    EXPECT_EQ(names[0], "MANI120");
}

// A menu lists the loaders on its image: this run's with their sources' titles, the
// earlier ones with the titles their menu kept, any other by its name; a loader no longer
// on the image is not listed.
TEST(MenuListing, KeepsEarlierTitlesForTheLoadersStillThere) {
    const std::vector<m3snap::menu_entry> kept = {
        {"MANICMI", "Manic Miner"}, {"GONE", "Gone Away"}, {"JETSET", "Jet Set Willy"}};
    const std::vector<m3snap::menu_entry> added = {{"BOULDE3", "Boulder Dash III"},
                                                   {"JETSET", "Jet Set Willy (128K)"}};
    const std::vector<m3snap::menu_entry> expected = {{"JETSET", "Jet Set Willy (128K)"},
                                                      {"HQ.BAS", "HQ.BAS"},
                                                      {"MANICMI", "Manic Miner"},
                                                      {"BOULDE3", "Boulder Dash III"}};
    EXPECT_EQ(m3snap::menu_listing({"JETSET", "HQ.BAS", "MANICMI", "BOULDE3"}, kept, added),
              expected);
    // Read back from the menu written of them, as a later run finds it.
    const std::vector<m3snap::menu_entry> back =
        m3snap::menu_entries(m3snap::disk_menu({expected, "games.dsk", 1, 1}));
    EXPECT_EQ(m3snap::menu_listing({"MANICMI", "BOULDE3", "NEW"}, back, {}),
              (std::vector<m3snap::menu_entry>{
                  {"MANICMI", "Manic Miner"}, {"BOULDE3", "Boulder Dash III"}, {"NEW", "NEW"}}));
}

} // namespace

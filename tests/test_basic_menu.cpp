// The DISK menu program: its +3DOS header computed here field by field, its lines listed
// by fuse-emulator-utils' listbasic from a .TAP file built here, its numbers' hidden
// five-byte forms read here, and is_own_menu against other files and damaged copies.

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "basic/menu.hpp"
#include "fixtures.hpp"

namespace {

// Checks what disk_menu writes and what is_own_menu says of it, reading the bytes with local
// helpers and an external lister. For the listing test, the part behind the 128-byte header is
// wrapped as a tape file, listed, and parsed back into numbered lines. DiskMenu puts each list of
// names through four tests: the listing, the header fields, the raw chain of lines, and
// recognition as our own menu. OtherFiles starts from one two-name menu, lets each case change or
// replace it, and compares the verdict with the expected one. Tests share no state, as each builds
// its own menu.
constexpr std::size_t header_size = 128;

// Low byte first. There is no bounds check, so at + 1 must lie inside b.
std::uint16_t word_at(const fx::bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Appends the word, low byte first, where sf::put_word overwrites two bytes already there.
void put_word(fx::bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::uint8_t xor_of(const fx::bytes& b) {
    return std::accumulate(b.begin(), b.end(), std::uint8_t{0},
                           [](std::uint8_t a, std::uint8_t c) { return a ^ c; });
}

// A tape block: its length, then its bytes and their XOR.
void put_block(fx::bytes& tap, fx::bytes block) {
    // The XOR byte goes in before the size is taken, because the stored length counts it: the 18
    // header bytes of tap_of give a length of 19.
    block.push_back(xor_of(block));
    put_word(tap, static_cast<std::uint16_t>(block.size()));
    tap.insert(tap.end(), block.begin(), block.end());
}

// A .TAP file of the BASIC program `program` named DISK, starting at `autostart`.
fx::bytes tap_of(const fx::bytes& program, std::uint16_t autostart) {
    // The flag byte of a header block, then file type 0, a BASIC program.
    fx::bytes header = {0x00, 0x00};
    // The name field is exactly ten characters, so it is padded with spaces; a shorter one would
    // shift each field behind it.
    const std::string name = "DISK      ";
    header.insert(header.end(), name.begin(), name.end());
    put_word(header, static_cast<std::uint16_t>(program.size()));
    put_word(header, autostart);
    // The offset of the variables. Equal to the program's length, it says that none are saved.
    put_word(header, static_cast<std::uint16_t>(program.size()));
    // The flag byte of a data block.
    fx::bytes data = {0xFF};
    data.insert(data.end(), program.begin(), program.end());
    fx::bytes tap;
    put_block(tap, header);
    put_block(tap, data);
    return tap;
}

struct listed_line {
    unsigned number;
    std::string text;
};

// listbasic's listing of the program of the DISK file `file`.
std::vector<listed_line> listing(const fx::bytes& file) {
    const fx::temp_dir dir;
    // The file must hold at least the 128 header bytes, or this range is invalid.
    const fx::bytes program(file.begin() + header_size, file.end());
    fx::write_file(dir / "menu.tap", tap_of(program, word_at(file, 18)));
    const fx::run_result r = fx::run_other("/usr/bin/listbasic", {"menu.tap"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<listed_line> lines;
    std::istringstream in(r.out);
    const std::regex form(R"( *(\d+) (.*))");
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        // A line of another form is reported and then left out, as a failed match leaves m empty;
        // the caller's count of lines fails too.
        EXPECT_TRUE(std::regex_match(text, m, form)) << text;
        if (!m.empty()) lines.push_back({static_cast<unsigned>(std::stoul(m[1])), m[2]});
    }
    return lines;
}

// A BASIC string literal of `s`: in quotes, each quote in it doubled.
std::string literal(const std::string& s) {
    std::string text = "\"";
    for (char c : s)
        text += c == '"' ? std::string(2, c) : std::string(1, c);
    text += '"';
    return text;
}

// Distinct names, every third with a type: GAME0.BAS, GAME1, GAME2, GAME3.BAS and so on.
std::vector<std::string> numbered_names(std::size_t n) {
    std::vector<std::string> names;
    for (std::size_t k = 0; k < n; ++k)
        names.push_back("GAME" + std::to_string(k) + (k % 3 == 0 ? ".BAS" : ""));
    return names;
}

// Becomes part of the test's name, so each `what` must be unique in its suite and hold only
// letters, digits and underscores.
template <class Case> std::string case_name(const testing::TestParamInfo<Case>& c) {
    return c.param.what;
}

struct menu_case {
    const char* what;
    std::vector<std::string> names;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// menu_case.
void PrintTo(const menu_case& c, std::ostream* os) {
    *os << c.what;
}

class DiskMenu : public testing::TestWithParam<menu_case> {};

// The menu's own line, then CLS and a title, each name printed with its number, the
// INPUT, a LOAD of each name for its number, and a GO TO back to the INPUT.
TEST_P(DiskMenu, ListbasicListsEveryLine) {
    const std::vector<std::string>& names = GetParam().names;
    const std::vector<listed_line> lines = listing(m3snap::disk_menu(names));
    const std::size_t n = names.size();
    // Two names give 8 lines: REM at 0, CLS at 1, PRINT at 2 and 3, INPUT at 4, IF at 5 and 6, GO
    // TO at 7. A wrong count has to stop the test, since the indexes below rely on it.
    ASSERT_EQ(lines.size(), 2 * n + 4);
    EXPECT_EQ(lines[0].number, 1u);
    EXPECT_EQ(lines[0].text, "REM m3snap disk menu");
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_LT(lines[i - 1].number, lines[i].number) << lines[i].text;
    // The highest line number that the BASIC accepts.
    EXPECT_LE(lines.back().number, 9999u);
    EXPECT_TRUE(std::regex_match(lines[1].text, std::regex(R"(CLS : PRINT "[^"]+")")))
        << lines[1].text;
    for (std::size_t k = 0; k < n; ++k) {
        const std::string number = std::to_string(k + 1);
        EXPECT_EQ(lines[2 + k].text, "PRINT " + literal(number + " " + names[k]));
        EXPECT_EQ(lines[3 + n + k].text, "IF n=" + number + " THEN LOAD " + literal(names[k]));
    }
    const listed_line& input = lines[2 + n];
    EXPECT_TRUE(std::regex_match(input.text, std::regex(R"(INPUT "[^"]*";n)"))) << input.text;
    EXPECT_EQ(lines.back().text, "GO TO " + std::to_string(input.number));
}

// Header fields as +3DOS reads them: signature, issue 1, version 0, the file's length,
// BASIC program, the program's length, autostart line 1, no variables, the checksum.
TEST_P(DiskMenu, HeaderDescribesTheProgram) {
    const fx::bytes file = m3snap::disk_menu(GetParam().names);
    ASSERT_GT(file.size(), header_size);
    const std::string signature(file.begin(), file.begin() + 8);
    EXPECT_EQ(signature, "PLUS3DOS");
    EXPECT_EQ(file[8], 0x1A);
    EXPECT_EQ(file[9], 1);
    EXPECT_EQ(file[10], 0);
    // A 32-bit length, low word first.
    EXPECT_EQ(word_at(file, 11) | word_at(file, 13) << 16, file.size());
    EXPECT_EQ(file[15], 0);
    EXPECT_EQ(word_at(file, 16), file.size() - header_size);
    EXPECT_EQ(word_at(file, 18), 1);
    EXPECT_EQ(word_at(file, 20), file.size() - header_size);
    unsigned sum = 0;
    // The sum leaves out byte 127, which holds the checksum itself.
    for (std::size_t i = 0; i < 127; ++i)
        sum += file[i];
    EXPECT_EQ(file[127], sum % 256);
}

// Each line's length leads to the next, the last ends the program, and every number's
// five-byte form after 0x0E is the small integer its digits give.
TEST_P(DiskMenu, LinesChainAndNumbersHoldTheirValues) {
    const fx::bytes file = m3snap::disk_menu(GetParam().names);
    const fx::bytes program(file.begin() + header_size, file.end());
    std::size_t at = 0;
    std::size_t numbers = 0;
    while (at + 4 <= program.size()) {
        // A line begins with its number and the length of the rest, two bytes each; that length
        // includes the closing 0x0D.
        const std::size_t end = at + 4 + word_at(program, at + 2);
        ASSERT_LE(end, program.size());
        EXPECT_EQ(program[end - 1], 0x0D);
        for (std::size_t i = at + 4; i < end - 1; ++i) {
            if (program[i] != 0x0E) continue;
            // Keeps the reads up to i + 5 inside this line.
            ASSERT_LE(i + 6, end);
            std::size_t first = i;
            // Walks back over the digits before the marker, stopping at the start of the line's
            // text.
            while (first > at + 4 && program[first - 1] >= '0' && program[first - 1] <= '9')
                --first;
            const std::string digits(program.begin() + static_cast<std::ptrdiff_t>(first),
                                     program.begin() + static_cast<std::ptrdiff_t>(i));
            ASSERT_FALSE(digits.empty());
            EXPECT_EQ(program[i + 1], 0);
            EXPECT_EQ(program[i + 2], 0);
            EXPECT_EQ(word_at(program, i + 3), std::stoul(digits));
            EXPECT_EQ(program[i + 5], 0);
            ++numbers;
            // Steps over the five bytes so that none is taken for a marker: the number 14 is
            // stored as 0, 0, 14, 0, 0, and 14 is 0x0E.
            i += 5;
        }
        at = end;
    }
    // Fails if stray bytes too few to start a line follow the last one.
    EXPECT_EQ(at, program.size());
    EXPECT_EQ(numbers, GetParam().names.size() + 1); // each IF, and the GO TO
}

TEST_P(DiskMenu, IsOwnMenu) {
    EXPECT_TRUE(m3snap::is_own_menu(m3snap::disk_menu(GetParam().names)));
}

// The forty names bring in two-digit numbers, 14 among them; the quote case needs a doubled quote
// in its literals.
INSTANTIATE_TEST_SUITE_P(
    Menus, DiskMenu,
    testing::Values(menu_case{"one", {"MANICMI"}}, menu_case{"two", {"MANICMI", "HQ.BAS"}},
                    menu_case{"forty", numbered_names(40)},
                    menu_case{"quote", {"A\"B.C", "LONGNAME.TYP"}},
                    menu_case{"capacity", numbered_names(m3snap::menu_capacity)}),
    case_name<menu_case>);

// Makes the checksum right again after a header edit, so that a case is refused for the edited
// field and not for its sum. Call it after the last edit.
void reseal(fx::bytes& file) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < 127; ++i)
        sum += file[i];
    file[127] = static_cast<std::uint8_t>(sum);
}

// `make` gets its own copy of the menu and returns the file to judge; `own` is the expected
// verdict.
struct other_file {
    const char* what;
    fx::bytes (*make)(fx::bytes menu);
    bool own;
};

void PrintTo(const other_file& c, std::ostream* os) {
    *os << c.what;
}

class OtherFiles : public testing::TestWithParam<other_file> {};

TEST_P(OtherFiles, IsOwnMenuOnlyForOurs) {
    const fx::bytes file = GetParam().make(m3snap::disk_menu({"MANICMI", "HQ.BAS"}));
    EXPECT_EQ(m3snap::is_own_menu(file), GetParam().own);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OtherFiles,
    testing::Values(
        other_file{"padded_to_records",
                   [](fx::bytes f) {
                       // Rounds the size up to a multiple of 128, so 300 bytes would become 384.
                       // The header keeps the old length, and the file must still be recognised.
                       f.resize((f.size() + 127) / 128 * 128, 0x1A);
                       return f;
                   },
                   true},
        other_file{"m3_loader", [](fx::bytes) { return fx::m3_loader("m3game"); }, false},
        other_file{"other_rem_text",
                   [](fx::bytes f) {
                       // Skips the line's four leading bytes and the REM keyword to change the
                       // remark's text. The checksum covers only the header, so no reseal is
                       // needed.
                       f[header_size + 5] = 'M';
                       return f;
                   },
                   false},
        other_file{"marker_on_line_2",
                   [](fx::bytes f) {
                       f[header_size + 1] = 2;
                       return f;
                   },
                   false},
        other_file{"code_file",
                   [](fx::bytes f) {
                       f[15] = 3;
                       reseal(f);
                       return f;
                   },
                   false},
        other_file{"bad_signature",
                   [](fx::bytes f) {
                       f[3] = 'X';
                       reseal(f);
                       return f;
                   },
                   false},
        other_file{"bad_checksum",
                   [](fx::bytes f) {
                       ++f[127];
                       return f;
                   },
                   false},
        other_file{"length_beyond_file",
                   [](fx::bytes f) {
                       // The header now claims one byte more than there is.
                       f.pop_back();
                       return f;
                   },
                   false},
        other_file{"length_short_of_marker",
                   [](fx::bytes f) {
                       // Sets the length to 132, the header and the first line's four leading
                       // bytes, though the rest is still in the file.
                       f[11] = static_cast<std::uint8_t>(header_size + 4);
                       f[12] = 0;
                       reseal(f);
                       return f;
                   },
                   false},
        other_file{"program_short_of_marker",
                   [](fx::bytes f) {
                       // Here the file's length stays right and only the program's length stops
                       // before the REM.
                       f[16] = 4;
                       f[17] = 0;
                       reseal(f);
                       return f;
                   },
                   false},
        other_file{"cut_in_header",
                   [](fx::bytes f) { return fx::bytes(f.begin(), f.begin() + 100); }, false},
        other_file{"empty", [](fx::bytes) { return fx::bytes{}; }, false}),
    case_name<other_file>);

} // namespace

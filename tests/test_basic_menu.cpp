// The DISK menu programs, without titles and with them: their +3DOS header computed here
// field by field, their lines listed by fuse-emulator-utils' listbasic from a .TAP file
// built here, their numbers' hidden five-byte forms read here, the menu with titles run
// from its listing by a small interpreter of the BASIC it uses (tests/support/run_menu.py),
// menu_entries reading either back, and is_own_menu against other files and damaged copies.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "basic/menu.hpp"
#include "fixtures.hpp"

namespace m3snap {
void PrintTo(const menu_entry& e, std::ostream* os) {
    *os << e.loader << ": " << e.title;
}
} // namespace m3snap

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
void expect_menu_header(const fx::bytes& file) {
    ASSERT_GT(file.size(), header_size);
    const std::string signature(file.begin(), file.begin() + 8);
    EXPECT_EQ(signature, "PLUS3DOS");
    EXPECT_EQ(file[8], 0x1A);
    EXPECT_EQ(file[9], 1);
    EXPECT_EQ(file[10], 0);
    EXPECT_EQ(word_at(file, 11) | word_at(file, 13) << 16, file.size());
    EXPECT_EQ(file[15], 0);
    EXPECT_EQ(word_at(file, 16), file.size() - header_size);
    EXPECT_EQ(word_at(file, 18), 1);
    EXPECT_EQ(word_at(file, 20), file.size() - header_size);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 127; ++i)
        sum += file[i];
    EXPECT_EQ(file[127], sum % 256);
}

// Each line's length leads to the next, the last ends the program, and every number's
// five-byte form after 0x0E is the small integer its digits give; counts the numbers.
void check_lines_and_numbers(const fx::bytes& file, std::size_t& numbers) {
    const fx::bytes program(file.begin() + header_size, file.end());
    std::size_t at = 0;
    numbers = 0;
    while (at + 4 <= program.size()) {
        const std::size_t end = at + 4 + word_at(program, at + 2);
        ASSERT_LE(end, program.size());
        EXPECT_EQ(program[end - 1], 0x0D);
        for (std::size_t i = at + 4; i < end - 1; ++i) {
            if (program[i] != 0x0E) continue;
            ASSERT_LE(i + 6, end);
            std::size_t first = i;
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
            i += 5;
        }
        at = end;
    }
    EXPECT_EQ(at, program.size());
}

TEST_P(DiskMenu, HeaderDescribesTheProgram) {
    expect_menu_header(m3snap::disk_menu(GetParam().names));
}

TEST_P(DiskMenu, LinesChainAndNumbersHoldTheirValues) {
    std::size_t numbers = 0;
    check_lines_and_numbers(m3snap::disk_menu(GetParam().names), numbers);
    EXPECT_EQ(numbers, GetParam().names.size() + 1); // each IF, and the GO TO
}

// A menu without titles is ours, and lists its loaders by name.
TEST_P(DiskMenu, IsOwnMenuAndReadsBack) {
    const fx::bytes file = m3snap::disk_menu(GetParam().names);
    EXPECT_TRUE(m3snap::is_own_menu(file));
    std::vector<m3snap::menu_entry> expected;
    for (const std::string& n : GetParam().names)
        expected.push_back({n, n});
    EXPECT_EQ(m3snap::menu_entries(file), expected);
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
    if (!GetParam().own) {
        EXPECT_TRUE(m3snap::menu_entries(file).empty());
    }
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

// The menu with titles.

// A small interpreter of the BASIC the menu with titles uses, run on listbasic's listing:
// the statements as the Spectrum runs them (a FOR whose start is past its limit goes on
// after its NEXT, IF without THEN goes on at the next line, PRINT AT an upper screen of
// 22 lines of 32), the lines typed at each INPUT taken from its arguments.
constexpr const char* run_menu_py = R"PY(
# Runs a BASIC program from its listbasic listing as a Spectrum would, for the statements
# the DISK menu uses, with the lines typed at each INPUT taken from the arguments. Prints
# the upper screen and the prompt at each INPUT, "LOAD name" at a LOAD, "SCROLL" when the
# screen would move, "END" when no typed line is left.
import re, sys

listing, typed = open(sys.argv[1]).read(), sys.argv[2:]

def split(text, sep):
    parts, depth, quoted, cur = [], 0, False, ''
    for ch in text:
        if ch == '"': quoted = not quoted
        elif not quoted and ch == '(': depth += 1
        elif not quoted and ch == ')': depth -= 1
        if ch == sep and not quoted and depth == 0:
            parts.append(cur); cur = ''
        else: cur += ch
    return parts + [cur]

program = []
for line in listing.splitlines():
    m = re.match(r' *(\d+) (.*)$', line)
    body = m.group(2)
    program.append((int(m.group(1)), [body] if body.startswith('REM') else
                    [s.strip() for s in split(body, ':')]))

def expression(text):
    strings = []
    def keep(m):
        strings.append(m.group(1).replace('""', '"'))
        return ' S%d ' % (len(strings) - 1)
    e = re.sub(r'"((?:[^"]|"")*)"', keep, text)
    e = re.sub(r'([a-z])\$\(([^()]*)\)', r'\1_s[int(\2)-1]', e)
    e = re.sub(r'([a-z])\$', r'\1_s', e)
    e = re.sub(r'LEN (\w+)', r'len(\1)', e)
    e = re.sub(r'CODE (\w+(\[[^\]]*\])?)', r'ord(\1)', e)
    e = re.sub(r'(?<![<>])=', '==', e).replace('<>', '!=').replace(' OR ', ' or ')
    e = re.sub(r' S(\d+) ', lambda m: repr(strings[int(m.group(1))]), e)
    return eval(e, {}, variables)

variables, data, loops = {}, [], {}
screen, row, col = [[' '] * 32 for _ in range(22)], 0, 0
def out(text):
    global row, col
    for ch in text:
        if col == 32: newline()
        screen[row][col] = ch; col += 1
def newline():
    global row, col
    row, col = row + 1, 0
    if row > 21: print('SCROLL'); sys.exit(0)

def data_from(number):
    items = []
    for n, statements in program:
        if n >= number:
            for s in statements:
                if s.startswith('DATA '):
                    items += [expression(i) for i in split(s[5:], ',')]
    return items

at, then = (0, 0), None  # line index, statement index; what THEN runs first
while at[0] < len(program):
    statements = program[at[0]][1]
    if then is None and at[1] >= len(statements):
        at = (at[0] + 1, 0); continue
    if then is None:
        s = statements[at[1]]
        at = (at[0], at[1] + 1)
    else:
        s, then = then, None
    if s.startswith('IF '):
        cond, then = s[3:].split(' THEN ', 1)
        if not expression(cond):
            at, then = (at[0] + 1, 0), None
        continue
    word, _, rest = s.partition(' ')
    if word in ('REM', 'DATA'): pass
    elif word == 'LET':
        name, value = rest.split('=', 1)
        variables[name.replace('$', '_s')] = expression(value)
    elif word == 'CLS':
        screen, row, col = [[' '] * 32 for _ in range(22)], 0, 0
    elif word == 'PRINT':
        items = split(rest, ';')
        for k, item in enumerate(items):
            if item.startswith('AT '):
                r, c = [int(expression(x)) for x in split(item[3:], ',')]
                if not (0 <= r <= 21 and 0 <= c <= 31): print('ERROR Out of screen'); sys.exit(0)
                row, col = r, c
            elif item:
                v = expression(item)
                out(v if isinstance(v, str) else str(int(v)) if v == int(v) else str(v))
        if items[-1] != '': newline()
    elif word == 'RESTORE':
        data = data_from(int(expression(rest)))
    elif word == 'READ':
        for name in rest.split(','):
            if not data: print('ERROR Out of DATA'); sys.exit(0)
            variables[name.replace('$', '_s')] = data.pop(0)
    elif word == 'FOR':
        name, rng = rest.split('=', 1)
        start, limit = [expression(x) for x in rng.split(' TO ')]
        variables[name] = start
        loops[name] = (limit, at)
        if start > limit:  # to the statement after NEXT name
            while program[at[0]][1][at[1]:at[1] + 1] != ['NEXT ' + name]:
                at = (at[0], at[1] + 1) if at[1] < len(program[at[0]][1]) else (at[0] + 1, 0)
            at = (at[0], at[1] + 1)
    elif word == 'NEXT':
        limit, back = loops[rest]
        variables[rest] += 1
        if variables[rest] <= limit: at = back
    elif word == 'INPUT':
        prompt, name = split(rest, ';')
        print('SCREEN')
        for r in screen: print(''.join(r).rstrip())
        print('PROMPT ' + expression(prompt))
        if not typed: print('END'); sys.exit(0)
        variables[name.replace('$', '_s')] = typed.pop(0)
    elif word == 'GO':
        target = int(expression(rest[3:]))
        at = ([k for k, (m, _) in enumerate(program) if m >= target][0], 0)
    elif word == 'LOAD':
        print('LOAD ' + expression(rest)); sys.exit(0)
    else:
        print('ERROR ' + s); sys.exit(0)
print('ERROR program ends')
)PY";

// What running a menu did: the upper screen at each INPUT, its rows without the spaces
// at their end, and the prompts; then "LOAD name", "END" (nothing more typed), "SCROLL"
// (the screen would move) or "ERROR ...".
struct menu_run {
    std::vector<std::vector<std::string>> screens;
    std::vector<std::string> prompts;
    std::string end;
};

menu_run run_menu(const fx::bytes& file, const std::vector<std::string>& typed) {
    const fx::temp_dir dir;
    const fx::bytes program(file.begin() + header_size, file.end());
    const std::string listing = fx::listbasic(dir.path(), program, word_at(file, 18));
    fx::write_file(dir / "menu.txt", fx::bytes(listing.begin(), listing.end()));
    const std::string script = run_menu_py;
    fx::write_file(dir / "run_menu.py", fx::bytes(script.begin(), script.end()));
    std::vector<std::string> args = {"run_menu.py", "menu.txt"};
    args.insert(args.end(), typed.begin(), typed.end());
    const fx::run_result r = fx::run_other("/usr/bin/python3", args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    menu_run run;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line == "SCREEN") {
            run.screens.emplace_back();
            for (int row = 0; row < 22 && std::getline(in, line); ++row)
                run.screens.back().push_back(line);
        } else if (line.rfind("PROMPT ", 0) == 0) {
            run.prompts.push_back(line.substr(7));
        } else {
            run.end = line;
        }
    }
    return run;
}

std::vector<m3snap::menu_entry> titled_entries(std::size_t n) {
    std::vector<m3snap::menu_entry> entries;
    for (std::size_t k = 0; k < n; ++k) {
        const std::string number = std::to_string(k + 1);
        entries.push_back({"GAME" + number, k % 7 == 3   ? "Say \"" + number + "\"!"
                                            : k % 5 == 1 ? "The long title of game number " + number
                                                         : "Game " + number});
    }
    return entries;
}

// The screen of page `page` (from 1) of a menu of `entries`, ASCII titles: the heading,
// each number right in three columns, a space and the title's first 28 characters, and
// the page's number on the last line.
std::vector<std::string> page_screen(const std::string& heading,
                                     const std::vector<m3snap::menu_entry>& entries,
                                     std::size_t page) {
    std::vector<std::string> rows(22);
    rows[0] = heading;
    for (std::size_t k = (page - 1) * 20; k < entries.size() && k < page * 20; ++k) {
        std::string number = std::to_string(k + 1);
        number.insert(0, 3 - number.size(), ' ');
        rows[1 + k % 20] = number + " " + entries[k].title.substr(0, 28);
    }
    const std::size_t pages = std::max<std::size_t>(1, (entries.size() + 19) / 20);
    rows[21] = "Page " + std::to_string(page) + " of " + std::to_string(pages);
    return rows;
}

struct run_case {
    const char* what;
    std::size_t entries;
    std::vector<std::string> typed;
    std::vector<std::size_t> pages; // shown at each INPUT
    std::string end;
};

void PrintTo(const run_case& c, std::ostream* os) {
    *os << c.what;
}

class TitledMenuRun : public testing::TestWithParam<run_case> {};

// Each page shows its titles and nothing scrolls; ENTER alone turns the page, the first
// after the last; what is not a snapshot's number asks again; a number LOADs its loader.
TEST_P(TitledMenuRun, ShowsPagesAndLoadsTheChosenSnapshot) {
    const run_case& c = GetParam();
    const std::vector<m3snap::menu_entry> entries = titled_entries(c.entries);
    const menu_run run = run_menu(m3snap::disk_menu({entries, "games-2.dsk", 2, 3}), c.typed);
    ASSERT_EQ(run.screens.size(), c.pages.size());
    for (std::size_t k = 0; k < c.pages.size(); ++k) {
        EXPECT_EQ(run.screens[k], page_screen("games-2.dsk, disk 2 of 3", entries, c.pages[k]))
            << "at INPUT " << k + 1;
        EXPECT_LE(run.prompts[k].size() + 2, 32u) << run.prompts[k]; // one line, with quotes
    }
    EXPECT_EQ(run.end, c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TitledMenuRun,
    testing::Values(run_case{"three_pages",
                             45,
                             {"", "", "", "x", "0", "46", "4a", "", "23"},
                             {1, 2, 3, 1, 1, 1, 1, 1, 2},
                             "LOAD GAME23"},
                    run_case{"one", 1, {"1"}, {1}, "LOAD GAME1"},
                    run_case{"none", 0, {"1", ""}, {1, 1, 1}, "END"},
                    run_case{"one_full_page", 20, {"", "20"}, {1, 1}, "LOAD GAME20"},
                    run_case{"first_of_a_second_page", 21, {"", "21"}, {1, 2}, "LOAD GAME21"},
                    run_case{"capacity", m3snap::menu_capacity,
                             [] {
                                 std::vector<std::string> typed(24, "");
                                 typed.push_back("0498");
                                 return typed;
                             }(),
                             [] {
                                 std::vector<std::size_t> pages(25);
                                 std::iota(pages.begin(), pages.end(), std::size_t{1});
                                 return pages;
                             }(),
                             "LOAD GAME498"}),
    case_name<run_case>);

struct titled_case {
    const char* what;
    m3snap::menu_info info;
    std::string heading;
    std::vector<std::string> listed; // each title as listbasic lists the menu's
    std::vector<std::string> back;   // each title as menu_entries reads it back
};

void PrintTo(const titled_case& c, std::ostream* os) {
    *os << c.what;
}

class TitledMenu : public testing::TestWithParam<titled_case> {};

const std::string long_name(40, 'x');

INSTANTIATE_TEST_SUITE_P(
    Menus, TitledMenu,
    testing::Values(
        titled_case{"place_known",
                    {{{"MANICMI", "Manic Miner"}}, "games-2.dsk", 2, 3},
                    "games-2.dsk, disk 2 of 3",
                    {"Manic Miner"},
                    {"Manic Miner"}},
        titled_case{"place_without_total",
                    {{{"MANICMI", "Manic Miner"}}, "games-2.dsk", 2, 0},
                    "games-2.dsk, disk 2",
                    {"Manic Miner"},
                    {"Manic Miner"}},
        titled_case{"long_image_name",
                    {{}, long_name + ".dsk", 12, 15},
                    long_name.substr(0, 17) + ", disk 12 of 15",
                    {},
                    {}},
        titled_case{
            "what_the_spectrum_cannot_show",
            {{{"MANICMI", "M\u00e4nic M\u00efner"},
              {"JETSET", "\u30b8\u30a7\u30c3\u30c8\u30bb\u30c3\u30c8"},
              {"ELITE", "Elite \u00a9 1985 \u00a3 \u2014 \u201cSpace\u201d"},
              {"QUOTE", "Say \"Hi\" \"\""}},
             "spiele-\u00e4.dsk",
             1,
             1},
            "spiele-a.dsk, disk 1 of 1",
            {"Manic Miner", "???????", "Elite \\* 1985 ` - \"\"Space\"\"",
             "Say \"\"Hi\"\" \"\"\"\""},
            {"Manic Miner", "???????", "Elite \u00a9 1985 \u00a3 - \"Space\"", "Say \"Hi\" \"\""}},
        titled_case{
            "cut_titles",
            {{{"LONG", std::string(40, 'a')}, {"EDGE", std::string(28, 'b')}}, "g.dsk", 1, 1},
            "g.dsk, disk 1 of 1",
            {std::string(28, 'a'), std::string(28, 'b')},
            {std::string(28, 'a'), std::string(28, 'b')}}),
    case_name<titled_case>);

// The lines listbasic lists: the menu's REM line, the count, the heading, and one DATA
// line a snapshot from line 1000, the titles in the Spectrum's characters, quotes doubled.
TEST_P(TitledMenu, ListbasicListsIt) {
    const titled_case& c = GetParam();
    const std::vector<listed_line> lines = listing(m3snap::disk_menu(c.info));
    const std::size_t n = c.info.entries.size();
    ASSERT_GT(lines.size(), 3 + n);
    EXPECT_EQ(lines[0].number, 1u);
    EXPECT_EQ(lines[0].text, "REM m3snap disk menu");
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_LT(lines[i - 1].number, lines[i].number) << lines[i].text;
    EXPECT_EQ(lines[1].text, "LET n=" + std::to_string(n) + ": LET f=1: LET p=1");
    EXPECT_EQ(lines[2].text, "CLS : PRINT " + literal(c.heading));
    EXPECT_LE(c.heading.size(), 32u);
    const std::size_t first = lines.size() - n;
    EXPECT_EQ(lines[first - 1].text, "LOAD l$");
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_EQ(lines[first + k].number, 1000 + k);
        EXPECT_EQ(lines[first + k].text,
                  "DATA " + literal(c.info.entries[k].loader) + ",\"" + c.listed[k] + "\"");
    }
}

TEST_P(TitledMenu, HeaderDescribesTheProgram) {
    expect_menu_header(m3snap::disk_menu(GetParam().info));
}

TEST_P(TitledMenu, LinesChainAndNumbersHoldTheirValues) {
    std::size_t numbers = 0;
    check_lines_and_numbers(m3snap::disk_menu(GetParam().info), numbers);
    EXPECT_GT(numbers, 20u);
}

// menu_entries gives back each loader and its title as shown, and a menu written again
// from them is the same file.
TEST_P(TitledMenu, IsOwnMenuAndReadsBack) {
    const titled_case& c = GetParam();
    const fx::bytes file = m3snap::disk_menu(c.info);
    EXPECT_TRUE(m3snap::is_own_menu(file));
    const std::vector<m3snap::menu_entry> back = m3snap::menu_entries(file);
    ASSERT_EQ(back.size(), c.info.entries.size());
    for (std::size_t k = 0; k < back.size(); ++k) {
        EXPECT_EQ(back[k].loader, c.info.entries[k].loader);
        EXPECT_EQ(back[k].title, c.back[k]);
    }
    m3snap::menu_info again = c.info;
    again.entries = back;
    EXPECT_EQ(m3snap::disk_menu(again), file);
}

std::size_t entries_size(const std::vector<m3snap::menu_entry>& entries) {
    std::size_t size = 0;
    for (const m3snap::menu_entry& e : entries)
        size += m3snap::menu_entry_size(e);
    return size;
}

// The size told without making the menu is the size of the menu made: for titles the
// Spectrum cannot show, quotes and cut titles, and across the counts where a page, a digit
// of the count or the prompt changes.
TEST_P(TitledMenu, SizeToldIsTheSizeMade) {
    const m3snap::menu_info& info = GetParam().info;
    EXPECT_EQ(m3snap::disk_menu_size(info, info.entries.size(), entries_size(info.entries)),
              m3snap::disk_menu(info).size());
}

TEST(TitledMenu, SizeToldIsTheSizeMadeForAnyCount) {
    for (const std::size_t n : {0u, 1u, 9u, 10u, 20u, 21u, 99u, 100u, 400u}) {
        const m3snap::menu_info info{titled_entries(n), "games-12.dsk", 12, 0};
        EXPECT_EQ(m3snap::disk_menu_size(info, n, entries_size(info.entries)),
                  m3snap::disk_menu(info).size())
            << n << " snapshots";
    }
}

// Counts of one form make menus of one size but for their lines, for any image whose
// heading takes as many bytes.
TEST(TitledMenu, CountsOfOneFormTakeTheSameBesideTheirLines) {
    const std::vector<m3snap::menu_info> images = {{{}, "games-3.dsk", 3, 0},
                                                   {{}, "gamez-4.dsk", 4, 0},
                                                   {{}, "a\"b-5.dsk", 5, 0},
                                                   {{}, "ab-55.dsk", 55, 0},
                                                   {{}, "abc-5.dsk", 5, 0},
                                                   {{}, "x.dsk", 1, 2}};
    for (const m3snap::menu_info& one : images)
        for (const m3snap::menu_info& other : images) {
            if (m3snap::menu_heading_size(one) != m3snap::menu_heading_size(other)) continue;
            for (std::size_t a = 0; a <= 120; ++a)
                for (const std::size_t b : {a, a + 1, a + 9, a + 20, a + 90})
                    if (m3snap::menu_form_of(a) == m3snap::menu_form_of(b)) {
                        EXPECT_EQ(m3snap::disk_menu_size(one, a, 0), m3snap::disk_menu_size(other, b, 0))
                            << one.image << " with " << a << ", " << other.image << " with " << b;
                    }
        }
}

// A menu whose program is cut short, or whose line lengths are damaged, gives the entries
// of the lines before the damage, and is read without a fault.
TEST(TitledMenu, DamagedMenuGivesTheLinesBefore) {
    const fx::bytes file = m3snap::disk_menu({titled_entries(30), "g.dsk", 1, 1});
    const std::vector<m3snap::menu_entry> entries = m3snap::menu_entries(file);
    ASSERT_EQ(entries.size(), 30u);
    // The DATA lines' offsets in the program.
    std::vector<std::size_t> data_at;
    for (std::size_t at = header_size; at + 4 <= file.size(); at += 4u + word_at(file, at + 2))
        if (file[at + 4] == 0xE4) data_at.push_back(at - header_size);
    ASSERT_EQ(data_at.size(), 30u);
    for (const std::size_t k : {0u, 1u, 17u, 29u}) {
        fx::bytes cut = file;
        const std::size_t program = data_at[k] + 3; // into line k's length
        cut[16] = static_cast<std::uint8_t>(program);
        cut[17] = static_cast<std::uint8_t>(program >> 8);
        cut.resize(header_size + program);
        cut[11] = static_cast<std::uint8_t>(cut.size());
        cut[12] = static_cast<std::uint8_t>(cut.size() >> 8);
        reseal(cut);
        ASSERT_TRUE(m3snap::is_own_menu(cut));
        EXPECT_EQ(m3snap::menu_entries(cut),
                  std::vector<m3snap::menu_entry>(
                      entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(k)));
        fx::bytes long_line = file;
        long_line[header_size + data_at[k] + 3] = 0x7F; // its length beyond the program
        EXPECT_EQ(m3snap::menu_entries(long_line),
                  std::vector<m3snap::menu_entry>(
                      entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(k)));
    }
}

} // namespace

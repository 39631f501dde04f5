#include "basic/menu.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "basic/spectrum_text.hpp"
#include "bytes/le.hpp"
#include "dsk/disk.hpp"

namespace m3snap {

namespace {

// The +3 BASIC keywords and operators the menus use, as written and as their tokens.
struct basic_keyword {
    std::string_view text;
    std::uint8_t token;
};
constexpr std::array<basic_keyword, 20> keywords = {{
    {"AT", 0xAC},   {"CODE", 0xAF}, {"LEN", 0xB1},   {"OR", 0xC5},    {"<=", 0xC7},
    {"THEN", 0xCB}, {"TO", 0xCC},   {"READ", 0xE3},  {"DATA", 0xE4},  {"RESTORE", 0xE5},
    {"REM", 0xEA},  {"FOR", 0xEB},  {"GO TO", 0xEC}, {"INPUT", 0xEE}, {"LOAD", 0xEF},
    {"LET", 0xF1},  {"NEXT", 0xF3}, {"PRINT", 0xF5}, {"IF", 0xFA},    {"CLS", 0xFB},
}};
constexpr std::uint8_t token_of(std::string_view text) {
    return std::find_if(keywords.begin(), keywords.end(),
                        [text](const basic_keyword& k) { return k.text == text; })
        ->token;
}
constexpr std::uint8_t rem_token = token_of("REM");
constexpr std::uint8_t data_token = token_of("DATA");
constexpr std::uint8_t load_token = token_of("LOAD");
constexpr std::uint8_t number_mark = 0x0E; // between a number's digits and its five-byte form
constexpr std::size_t number_form_size = 5;
constexpr std::uint8_t line_end = 0x0D;
constexpr char quote = '"';

constexpr std::uint8_t basic_program = 0; // the +3DOS file type

// The menus' lines: their own REM line first, where they also start; the rest ten apart.
constexpr std::uint16_t marker_line_number = 1;
constexpr std::string_view marker_line_text = "REM m3snap disk menu";
constexpr std::uint16_t line_step = 10;

// The menu without titles.
constexpr std::string_view title = "M3 snapshots on this disk:";
constexpr std::string_view prompt = "Snapshot number? ";

// The menu with titles, from line 10 on, ten apart; {name} stands for a value. Its
// variables: n the snapshots, f the first of the page shown, p its page, i and j loops, l$
// and t$ a loader and its title as READ, c$ what was typed, k its number. Each page is
// drawn from line 20: the titles before it READ and passed over, then up to 20 printed,
// each at its place and ending in ';' so that no line moves the screen, and the page's
// number on the last line of the upper screen; INPUT asks on the lower screen. ENTER alone
// shows the next page (the first after the last); a number of a snapshot LOADs its
// loader, anything else asks again.
constexpr std::array<std::string_view, 15> titled_lines = {
    "LET n={n}: LET f=1: LET p=1",
    "CLS : PRINT {heading}", // 20
    "RESTORE {data}: FOR i=2 TO f: READ l$,t$: NEXT i",
    "FOR i=f TO f+{last}",
    "IF i<=n THEN READ l$,t$: PRINT AT i-f+1,(i<100)+(i<10);i;\" \";t$;",
    "NEXT i",
    "PRINT AT 21,0;\"Page \";p;\" of {pages}\";",
    "INPUT {prompt};c$", // 80
    "IF c$=\"\" THEN LET f=f+{size}: LET p=p+1: IF f>n THEN LET f=1: LET p=1",
    "IF c$=\"\" THEN GO TO 20",
    "LET k=0: FOR j=1 TO LEN c$: IF c$(j)<\"0\" OR c$(j)>\"9\" THEN GO TO 80",
    "LET k=k*10+CODE c$(j)-48: NEXT j",
    "IF k<1 OR k>n THEN GO TO 80",
    "RESTORE {data}: FOR i=1 TO k: READ l$,t$: NEXT i",
    "LOAD l$",
};
// Then, from this line on, one line a snapshot: DATA "loader","title".
constexpr std::uint16_t first_data_line = 1000;
constexpr std::size_t screen_width = 32;
// A page's titles are on the lines between the heading and the page's number, the upper
// screen's first and last (AT 21); a number takes three columns, to 999.
static_assert(menu_page_size == 20 && menu_capacity < 1000 && menu_title_width == screen_width - 4);
constexpr std::string_view pages_prompt = "Number (ENTER: next page)? ";

// A string literal of `s`: the characters in quotes, each quote in them doubled.
std::string literal(std::string_view s) {
    std::string text(1, quote);
    for (const char c : s) {
        if (c == quote) text.push_back(quote);
        text.push_back(c);
    }
    text.push_back(quote);
    return text;
}

// `line` with each {name} of it replaced by the value `values` give it, once.
using line_values = std::vector<std::pair<std::string_view, std::string>>;

std::string filled(std::string_view line, const line_values& values) {
    std::string out;
    for (std::size_t open; (open = line.find('{')) != std::string_view::npos;) {
        out += line.substr(0, open);
        line.remove_prefix(open);
        const auto value = std::find_if(values.begin(), values.end(), [line](const auto& v) {
            return line.size() > v.first.size() + 1 && line.substr(1, v.first.size()) == v.first &&
                   line[v.first.size() + 1] == '}';
        });
        if (value == values.end()) {
            out.push_back(line[0]);
            line.remove_prefix(1);
        } else {
            out += value->second;
            line.remove_prefix(value->first.size() + 2);
        }
    }
    return out += line;
}

bool is_capital(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The keyword that `text` begins with, written in capitals and not run on into others.
const basic_keyword* keyword_at(std::string_view text) {
    // Every keyword begins with a capital, or is the operator <=.
    if (text.empty() || !(is_capital(text[0]) || text[0] == '<')) return nullptr;
    for (const basic_keyword& k : keywords)
        if (text.substr(0, k.text.size()) == k.text &&
            (text.size() == k.text.size() || !is_capital(text[k.text.size()])))
            return &k;
    return nullptr;
}

// A number as a program holds it: its digits as listed, then the value in the five-byte
// form of a small integer.
void append_number(std::vector<std::uint8_t>& body, std::string_view digits) {
    unsigned long value = 0;
    for (const char c : digits) {
        body.push_back(static_cast<std::uint8_t>(c));
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    const std::array<std::uint8_t, 1 + number_form_size> form = {
        number_mark,
        0x00,
        0x00,
        static_cast<std::uint8_t>(value),
        static_cast<std::uint8_t>(value >> 8),
        0x00};
    body.insert(body.end(), form.begin(), form.end());
}

// The tokens of the line `text`, written as it is listed, after `body`: each keyword as its
// token, each number with its five-byte form, string literals and what follows REM as they
// are, and the spaces around keywords left out, as the +3 keeps them.
void append_tokens(std::vector<std::uint8_t>& body, std::string_view text) {
    while (!text.empty()) {
        if (const basic_keyword* k = keyword_at(text)) {
            body.push_back(k->token);
            text.remove_prefix(k->text.size());
            if (k->token == rem_token) {
                text.remove_prefix(std::min<std::size_t>(1, text.size()));
                body.insert(body.end(), text.begin(), text.end());
                break;
            }
        } else if (text[0] == quote) {
            const std::size_t end = text.find(quote, 1);
            const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
            body.insert(body.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
            text.remove_prefix(size);
        } else if (is_digit(text[0])) {
            const std::size_t size = static_cast<std::size_t>(
                std::find_if_not(text.begin(), text.end(), is_digit) - text.begin());
            append_number(body, text.substr(0, size));
            text.remove_prefix(size);
        } else {
            if (text[0] != ' ') body.push_back(static_cast<std::uint8_t>(text[0]));
            text.remove_prefix(1);
        }
    }
}

// A line as the program holds it: its number high byte first, the length of the rest
// low byte first, the tokens of `text` and the end of line.
void append_line(std::vector<std::uint8_t>& program, std::uint16_t number, std::string_view text) {
    program.push_back(static_cast<std::uint8_t>(number >> 8));
    program.push_back(static_cast<std::uint8_t>(number));
    const std::size_t length_at = program.size();
    program.resize(length_at + 2);
    append_tokens(program, text);
    program.push_back(line_end);
    const auto rest = static_cast<std::uint16_t>(program.size() - length_at - 2);
    program[length_at] = static_cast<std::uint8_t>(rest);
    program[length_at + 1] = static_cast<std::uint8_t>(rest >> 8);
}

std::vector<std::uint8_t> marker_line() {
    std::vector<std::uint8_t> line;
    append_line(line, marker_line_number, marker_line_text);
    return line;
}

// The lines of `texts` after the menu's REM line, ten apart from line 10.
std::vector<std::uint8_t> program_of(const std::vector<std::string>& texts) {
    std::vector<std::uint8_t> program = marker_line();
    for (std::size_t k = 0; k < texts.size(); ++k)
        append_line(program, static_cast<std::uint16_t>(line_step * (k + 1)), texts[k]);
    return program;
}

// CLS and the title; each loader's number and name; INPUT the number; for each number
// LOAD its loader; for any other, back to the INPUT.
std::vector<std::uint8_t> menu_program(const std::vector<std::string>& loaders) {
    std::vector<std::string> lines = {"CLS : PRINT " + literal(title)};
    for (std::size_t k = 0; k < loaders.size(); ++k)
        lines.push_back("PRINT " + literal(std::to_string(k + 1) + " " + loaders[k]));
    const std::size_t input_line = line_step * (lines.size() + 1);
    lines.push_back("INPUT " + literal(prompt) + ";n");
    for (std::size_t k = 0; k < loaders.size(); ++k)
        lines.push_back("IF n=" + std::to_string(k + 1) + " THEN LOAD " + literal(loaders[k]));
    lines.push_back("GO TO " + std::to_string(input_line));
    return program_of(lines);
}

// The first line of the menu with titles: the image's name and its place in the series,
// the name cut so that the place fits.
std::string heading(const menu_info& info) {
    std::string place = ", disk " + std::to_string(info.disk);
    if (info.disks != 0) place += " of " + std::to_string(info.disks);
    place = place.substr(0, screen_width);
    const std::string name = spectrum_text(info.image);
    return name.substr(0, screen_width - place.size()) + place;
}

std::size_t pages_for(std::size_t count) {
    return std::max<std::size_t>(1, (count + menu_page_size - 1) / menu_page_size);
}

// The lines of the menu with titles before its DATA lines, for `count` snapshots.
std::vector<std::uint8_t> titled_head(const menu_info& info, std::size_t count) {
    const std::size_t pages = pages_for(count);
    const line_values values = {{"n", std::to_string(count)},
                                {"heading", literal(heading(info))},
                                {"data", std::to_string(first_data_line)},
                                {"last", std::to_string(menu_page_size - 1)},
                                {"size", std::to_string(menu_page_size)},
                                {"pages", std::to_string(pages)},
                                {"prompt", literal(pages > 1 ? pages_prompt : prompt)}};
    std::vector<std::string> lines;
    for (const std::string_view line : titled_lines)
        lines.push_back(filled(line, values));
    return program_of(lines);
}

// The title of one snapshot as its line shows it.
std::string shown_title(const menu_entry& e) {
    return spectrum_text(e.title).substr(0, menu_title_width);
}

// The DATA line of one snapshot, as listed.
std::string data_line(const menu_entry& e) {
    return "DATA " + literal(e.loader) + "," + literal(shown_title(e));
}

std::vector<std::uint8_t> titled_program(const menu_info& info) {
    const std::size_t count = info.entries.size();
    std::vector<std::uint8_t> program = titled_head(info, count);
    for (std::size_t k = 0; k < count; ++k)
        append_line(program, static_cast<std::uint16_t>(first_data_line + k),
                    data_line(info.entries[k]));
    return program;
}

// The bytes a literal of `s` takes: its characters, a quote more for each quote, and the
// two around it.
std::size_t literal_size(std::string_view s) {
    return s.size() + static_cast<std::size_t>(std::count(s.begin(), s.end(), quote)) + 2;
}

// The +3DOS header of `program`, a BASIC program without variables that starts at line
// `autostart`, followed by the program.
std::vector<std::uint8_t> basic_file(const std::vector<std::uint8_t>& program,
                                     std::uint16_t autostart) {
    const auto length = static_cast<std::uint16_t>(program.size());
    const auto header =
        plus3dos_header_bytes({static_cast<std::uint32_t>(plus3dos_header_size + program.size()),
                               basic_program, length, autostart, length});
    std::vector<std::uint8_t> file(plus3dos_header_size + program.size());
    std::copy(header.begin(), header.end(), file.begin());
    std::copy(program.begin(), program.end(), file.begin() + plus3dos_header_size);
    return file;
}

// Reading a menu back: the tokens of one line, outside a string a number's hidden form
// passed over.
class line_reader {
  public:
    explicit line_reader(std::span<const std::uint8_t> body) : body_(body) {}

    bool at_end() const { return at_ == body_.size(); }
    std::optional<std::uint8_t> peek() const {
        return at_end() ? std::nullopt : std::optional<std::uint8_t>(body_[at_]);
    }
    bool take(std::uint8_t b) {
        if (peek() != b) return false;
        ++at_;
        return true;
    }
    // The string literal that begins here, its doubled quotes single; nothing if none.
    std::optional<std::string> literal() {
        if (!take(quote)) return std::nullopt;
        std::string s;
        while (!at_end()) {
            const std::uint8_t b = body_[at_++];
            if (b != quote)
                s.push_back(static_cast<char>(b));
            else if (!take(quote))
                return s;
            else
                s.push_back('"');
        }
        return std::nullopt;
    }
    // Past the next token, a literal or a number's digits and hidden form whole.
    void skip() {
        if (peek() == quote) {
            if (!literal()) at_ = body_.size();
        } else if (body_[at_++] == number_mark) {
            at_ = std::min(body_.size(), at_ + number_form_size);
        }
    }

  private:
    std::span<const std::uint8_t> body_;
    std::size_t at_ = 0;
};

// DATA "loader","title": the entry of the menu with titles.
std::optional<menu_entry> data_entry(std::span<const std::uint8_t> body) {
    line_reader r(body);
    if (!r.take(data_token)) return std::nullopt;
    std::optional<std::string> loader = r.literal();
    if (!loader || !r.take(',')) return std::nullopt;
    std::optional<std::string> shown = r.literal();
    if (!shown || !r.at_end()) return std::nullopt;
    return menu_entry{std::move(*loader), utf8_of_spectrum_text(*shown)};
}

// ... LOAD "loader": the entry of the menu without titles.
std::optional<menu_entry> load_entry(std::span<const std::uint8_t> body) {
    line_reader r(body);
    while (!r.at_end()) {
        if (r.take(load_token)) {
            std::optional<std::string> loader = r.literal();
            if (!loader) return std::nullopt;
            return menu_entry{*loader, utf8_of_spectrum_text(*loader)};
        }
        r.skip();
    }
    return std::nullopt;
}

// The bodies of the program's lines, as far as their lengths chain within it.
std::vector<std::span<const std::uint8_t>> line_bodies(std::span<const std::uint8_t> program) {
    std::vector<std::span<const std::uint8_t>> bodies;
    std::size_t at = 0;
    while (program.size() - at >= 4) {
        const std::size_t rest = le16(program, at + 2);
        if (rest == 0 || rest > program.size() - at - 4) break;
        bodies.push_back(program.subspan(at + 4, rest - 1));
        at += 4 + rest;
    }
    return bodies;
}

} // namespace

std::vector<std::uint8_t> disk_menu(const menu_info& info) {
    return basic_file(titled_program(info), marker_line_number);
}

menu_form menu_form_of(std::size_t count) {
    return {std::to_string(count).size(), pages_for(count)};
}

std::size_t menu_heading_size(const menu_info& info) {
    return literal_size(heading(info));
}

std::size_t menu_entry_size(const menu_entry& e) {
    // The line's number and length, DATA, the two literals and the comma between, its end.
    return 4 + 1 + literal_size(e.loader) + 1 + literal_size(shown_title(e)) + 1;
}

std::size_t disk_menu_size(const menu_info& info, std::size_t count, std::size_t entries_size) {
    return plus3dos_header_size + titled_head(info, count).size() + entries_size;
}

std::vector<std::uint8_t> disk_menu(const std::vector<std::string>& loaders) {
    return basic_file(menu_program(loaders), marker_line_number);
}

bool is_own_menu(std::span<const std::uint8_t> file) {
    const std::optional<plus3dos_header> h = plus3dos_header_of(file);
    const std::vector<std::uint8_t> marker = marker_line();
    if (!h || h->type != basic_program || h->length > file.size() ||
        h->length < plus3dos_header_size + marker.size() || h->param1 < marker.size())
        return false;
    return std::equal(marker.begin(), marker.end(), file.begin() + plus3dos_header_size);
}

std::vector<menu_entry> menu_entries(std::span<const std::uint8_t> file) {
    if (!is_own_menu(file)) return {};
    const std::optional<plus3dos_header> h = plus3dos_header_of(file);
    const std::size_t program_size =
        std::min<std::size_t>(h->param1, h->length - plus3dos_header_size);
    const std::vector<std::span<const std::uint8_t>> bodies =
        line_bodies(file.subspan(plus3dos_header_size, program_size));
    std::vector<menu_entry> titled;
    std::vector<menu_entry> named;
    for (const std::span<const std::uint8_t> body : bodies) {
        if (std::optional<menu_entry> e = data_entry(body))
            titled.push_back(std::move(*e));
        else if (std::optional<menu_entry> l = load_entry(body))
            named.push_back(std::move(*l));
    }
    return titled.empty() ? named : titled;
}

} // namespace m3snap

#include "basic/menu.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "basic/spectrum_text.hpp"
#include "bytes/le.hpp"
#include "dsk/disk.hpp"

namespace m3snap {

namespace {

// The +3 BASIC keywords and operators of the menus, as their tokens.
enum class keyword : std::uint8_t {
    at = 0xAC,
    code = 0xAF,
    len = 0xB1,
    or_ = 0xC5,
    less_or_equal = 0xC7,
    then = 0xCB,
    to = 0xCC,
    read = 0xE3,
    data = 0xE4,
    restore = 0xE5,
    rem = 0xEA,
    for_ = 0xEB,
    go_to = 0xEC,
    input = 0xEE,
    load = 0xEF,
    let = 0xF1,
    next = 0xF3,
    print = 0xF5,
    if_ = 0xFA,
    cls = 0xFB,
};
constexpr std::uint8_t number_mark = 0x0E; // between a number's digits and its five-byte form
constexpr std::size_t number_form_size = 5;
constexpr std::uint8_t line_end = 0x0D;
constexpr std::uint8_t quote = '"';

constexpr std::uint8_t basic_program = 0; // the +3DOS file type

// The menus' lines: their own REM line first, where they also start; the rest ten apart.
constexpr std::uint16_t marker_line_number = 1;
constexpr std::string_view marker_text = "m3snap disk menu";
constexpr std::uint16_t line_step = 10;

// The menu without titles.
constexpr std::string_view title = "M3 snapshots on this disk:";
constexpr std::string_view prompt = "Snapshot number? ";
constexpr std::string_view choice = "n"; // the variable INPUT sets

// The menu with titles: its DATA lines, one a snapshot, from this line on.
constexpr std::uint16_t first_data_line = 1000;
constexpr std::size_t screen_width = 32;
constexpr std::uint16_t page_line = 21; // the last line of the upper screen
constexpr std::string_view pages_prompt = "Number (ENTER: next page)? ";

// The tokens of one line, without its number, length and end.
class line_body {
  public:
    line_body& key(keyword k) {
        bytes_.push_back(static_cast<std::uint8_t>(k));
        return *this;
    }
    line_body& text(std::string_view s) {
        for (char c : s)
            bytes_.push_back(static_cast<std::uint8_t>(c));
        return *this;
    }
    // A string literal: the characters in quotes, each quote in them doubled.
    line_body& quoted(std::string_view s) {
        bytes_.push_back(quote);
        for (char c : s) {
            if (c == '"') bytes_.push_back(quote);
            bytes_.push_back(static_cast<std::uint8_t>(c));
        }
        bytes_.push_back(quote);
        return *this;
    }
    // The digits as listed, then the value in the five-byte form of a small integer.
    line_body& number(std::size_t n) {
        text(std::to_string(n));
        const std::array<std::uint8_t, 1 + number_form_size> value = {
            number_mark,
            0x00,
            0x00,
            static_cast<std::uint8_t>(n),
            static_cast<std::uint8_t>(n >> 8),
            0x00};
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// A line as the program holds it: its number high byte first, the length of the rest
// low byte first, the tokens and the end of line.
void append_line(std::vector<std::uint8_t>& program, std::uint16_t number, const line_body& body) {
    const auto rest = static_cast<std::uint16_t>(body.bytes().size() + 1);
    program.push_back(static_cast<std::uint8_t>(number >> 8));
    program.push_back(static_cast<std::uint8_t>(number));
    program.push_back(static_cast<std::uint8_t>(rest));
    program.push_back(static_cast<std::uint8_t>(rest >> 8));
    program.insert(program.end(), body.bytes().begin(), body.bytes().end());
    program.push_back(line_end);
}

std::vector<std::uint8_t> marker_line() {
    std::vector<std::uint8_t> line;
    append_line(line, marker_line_number, line_body().key(keyword::rem).text(marker_text));
    return line;
}

// The program's lines after its REM line, ten apart.
class program_lines {
  public:
    std::uint16_t add(const line_body& body) {
        line_ = static_cast<std::uint16_t>(line_ + line_step);
        append_line(program_, line_, body);
        return line_;
    }
    // The number the next line will have.
    std::uint16_t next() const { return static_cast<std::uint16_t>(line_ + line_step); }
    void add_at(std::uint16_t number, const line_body& body) {
        append_line(program_, number, body);
    }
    std::vector<std::uint8_t> program() && { return std::move(program_); }

  private:
    std::vector<std::uint8_t> program_ = marker_line();
    std::uint16_t line_ = 0;
};

// CLS and the title; each loader's number and name; INPUT the number; for each number
// LOAD its loader; for any other, back to the INPUT.
std::vector<std::uint8_t> menu_program(const std::vector<std::string>& loaders) {
    program_lines lines;
    lines.add(line_body().key(keyword::cls).text(":").key(keyword::print).quoted(title));
    for (std::size_t k = 0; k < loaders.size(); ++k)
        lines.add(line_body().key(keyword::print).quoted(std::to_string(k + 1) + " " + loaders[k]));
    const std::uint16_t input_line =
        lines.add(line_body().key(keyword::input).quoted(prompt).text(";").text(choice));
    for (std::size_t k = 0; k < loaders.size(); ++k)
        lines.add(line_body()
                      .key(keyword::if_)
                      .text(choice)
                      .text("=")
                      .number(k + 1)
                      .key(keyword::then)
                      .key(keyword::load)
                      .quoted(loaders[k]));
    lines.add(line_body().key(keyword::go_to).number(input_line));
    return std::move(lines).program();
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

std::size_t pages_of(std::size_t entries) {
    return std::max<std::size_t>(1, (entries + menu_page_size - 1) / menu_page_size);
}

// Variables: n the snapshots, f the first of the page shown, p its page, i and j loops,
// l$ and t$ a loader and its title as READ, c$ what was typed, k its number.
//
//   LET n=...: LET f=1: LET p=1
//   CLS : PRINT heading                           each page from here
//   RESTORE 1000: FOR i=2 TO f: READ l$,t$: NEXT i       (passes over the pages before)
//   FOR i=f TO f+19
//   IF i<=n THEN READ l$,t$: PRINT AT i-f+1,(i<100)+(i<10);i;" ";t$;
//   NEXT i
//   PRINT AT 21,0;"Page ";p;" of ...";            (with more than one page)
//   INPUT prompt;c$                               (on the lower screen)
//   IF c$="" THEN LET f=f+20: LET p=p+1: IF f>n THEN LET f=1: LET p=1
//   IF c$="" THEN GO TO (the CLS)
//   LET k=0: FOR j=1 TO LEN c$: IF c$(j)<"0" OR c$(j)>"9" THEN GO TO (the INPUT)
//   LET k=k*10+CODE c$(j)-48: NEXT j
//   IF k<1 OR k>n THEN GO TO (the INPUT)
//   RESTORE 1000: FOR i=1 TO k: READ l$,t$: NEXT i
//   LOAD l$
//   1000 DATA "loader","title"                    one a snapshot
//
// Every PRINT on the page is at a place and ends in ';', so no line moves the screen.
std::vector<std::uint8_t> titled_program(const menu_info& info) {
    const std::size_t count = info.entries.size();
    const std::size_t pages = pages_of(count);
    program_lines lines;
    auto restore_and_read = [](line_body& b, std::size_t from, std::string_view last) {
        b.key(keyword::restore).number(first_data_line).text(":").key(keyword::for_).text("i=");
        b.number(from).key(keyword::to).text(last).text(":").key(keyword::read).text("l$,t$:");
        b.key(keyword::next).text("i");
    };
    lines.add(line_body()
                  .key(keyword::let)
                  .text("n=")
                  .number(count)
                  .text(":")
                  .key(keyword::let)
                  .text("f=")
                  .number(1)
                  .text(":")
                  .key(keyword::let)
                  .text("p=")
                  .number(1));
    const std::uint16_t page = lines.add(
        line_body().key(keyword::cls).text(":").key(keyword::print).quoted(heading(info)));
    line_body pass_over;
    restore_and_read(pass_over, 2, "f");
    lines.add(pass_over);
    lines.add(line_body()
                  .key(keyword::for_)
                  .text("i=f")
                  .key(keyword::to)
                  .text("f+")
                  .number(menu_page_size - 1));
    lines.add(line_body()
                  .key(keyword::if_)
                  .text("i")
                  .key(keyword::less_or_equal)
                  .text("n")
                  .key(keyword::then)
                  .key(keyword::read)
                  .text("l$,t$:")
                  .key(keyword::print)
                  .key(keyword::at)
                  .text("i-f+")
                  .number(1)
                  .text(",(i<")
                  .number(100)
                  .text(")+(i<")
                  .number(10)
                  .text(");i;")
                  .quoted(" ")
                  .text(";t$;"));
    lines.add(line_body().key(keyword::next).text("i"));
    if (pages > 1)
        lines.add(line_body()
                      .key(keyword::print)
                      .key(keyword::at)
                      .number(page_line)
                      .text(",")
                      .number(0)
                      .text(";")
                      .quoted("Page ")
                      .text(";p;")
                      .quoted(" of " + std::to_string(pages))
                      .text(";"));
    const std::uint16_t input = lines.next();
    lines.add(
        line_body().key(keyword::input).quoted(pages > 1 ? pages_prompt : prompt).text(";c$"));
    lines.add(line_body()
                  .key(keyword::if_)
                  .text("c$=")
                  .quoted("")
                  .key(keyword::then)
                  .key(keyword::let)
                  .text("f=f+")
                  .number(menu_page_size)
                  .text(":")
                  .key(keyword::let)
                  .text("p=p+")
                  .number(1)
                  .text(":")
                  .key(keyword::if_)
                  .text("f>n")
                  .key(keyword::then)
                  .key(keyword::let)
                  .text("f=")
                  .number(1)
                  .text(":")
                  .key(keyword::let)
                  .text("p=")
                  .number(1));
    lines.add(line_body()
                  .key(keyword::if_)
                  .text("c$=")
                  .quoted("")
                  .key(keyword::then)
                  .key(keyword::go_to)
                  .number(page));
    lines.add(line_body()
                  .key(keyword::let)
                  .text("k=")
                  .number(0)
                  .text(":")
                  .key(keyword::for_)
                  .text("j=")
                  .number(1)
                  .key(keyword::to)
                  .key(keyword::len)
                  .text("c$:")
                  .key(keyword::if_)
                  .text("c$(j)<")
                  .quoted("0")
                  .key(keyword::or_)
                  .text("c$(j)>")
                  .quoted("9")
                  .key(keyword::then)
                  .key(keyword::go_to)
                  .number(input));
    lines.add(line_body()
                  .key(keyword::let)
                  .text("k=k*")
                  .number(10)
                  .text("+")
                  .key(keyword::code)
                  .text("c$(j)-")
                  .number(static_cast<std::size_t>('0'))
                  .text(":")
                  .key(keyword::next)
                  .text("j"));
    lines.add(line_body()
                  .key(keyword::if_)
                  .text("k<")
                  .number(1)
                  .key(keyword::or_)
                  .text("k>n")
                  .key(keyword::then)
                  .key(keyword::go_to)
                  .number(input));
    line_body find;
    restore_and_read(find, 1, "k");
    lines.add(find);
    lines.add(line_body().key(keyword::load).text("l$"));
    for (std::size_t k = 0; k < count; ++k) {
        const menu_entry& e = info.entries[k];
        const std::string shown = spectrum_text(e.title).substr(0, menu_title_width);
        lines.add_at(static_cast<std::uint16_t>(first_data_line + k),
                     line_body().key(keyword::data).quoted(e.loader).text(",").quoted(shown));
    }
    return std::move(lines).program();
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
    if (!r.take(static_cast<std::uint8_t>(keyword::data))) return std::nullopt;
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
        if (r.take(static_cast<std::uint8_t>(keyword::load))) {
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

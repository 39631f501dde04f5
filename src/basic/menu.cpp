#include "basic/menu.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "bytes/le.hpp"
#include "dsk/disk.hpp"

namespace m3snap {

namespace {

// The +3 BASIC keywords of the menu, as their tokens.
enum class keyword : std::uint8_t {
    then = 0xCB,
    rem = 0xEA,
    go_to = 0xEC,
    input = 0xEE,
    load = 0xEF,
    print = 0xF5,
    if_ = 0xFA,
    cls = 0xFB,
};
constexpr std::uint8_t number_mark = 0x0E; // between a number's digits and its five-byte form
constexpr std::uint8_t line_end = 0x0D;

constexpr std::uint8_t basic_program = 0; // the +3DOS file type

// The menu's lines: its own REM line first, where it also starts; the rest ten apart.
constexpr std::uint16_t marker_line_number = 1;
constexpr std::string_view marker_text = "m3snap disk menu";
constexpr std::uint16_t line_step = 10;
constexpr std::string_view title = "M3 snapshots on this disk:";
constexpr std::string_view prompt = "Snapshot number? ";
constexpr std::string_view choice = "n"; // the variable INPUT sets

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
        bytes_.push_back('"');
        for (char c : s) {
            if (c == '"') bytes_.push_back('"');
            bytes_.push_back(static_cast<std::uint8_t>(c));
        }
        bytes_.push_back('"');
        return *this;
    }
    // The digits as listed, then the value in the five-byte form of a small integer.
    line_body& number(std::uint16_t n) {
        text(std::to_string(n));
        const std::array<std::uint8_t, 6> value = {number_mark,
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

// CLS and the title; each loader's number and name; INPUT the number; for each number
// LOAD its loader; for any other, back to the INPUT.
std::vector<std::uint8_t> menu_program(const std::vector<std::string>& loaders) {
    std::vector<std::uint8_t> program = marker_line();
    std::uint16_t line = 0;
    auto next_line = [&line] { return line = static_cast<std::uint16_t>(line + line_step); };
    append_line(program, next_line(),
                line_body().key(keyword::cls).text(":").key(keyword::print).quoted(title));
    for (std::size_t k = 0; k < loaders.size(); ++k)
        append_line(
            program, next_line(),
            line_body().key(keyword::print).quoted(std::to_string(k + 1) + " " + loaders[k]));
    const std::uint16_t input_line = next_line();
    append_line(program, input_line,
                line_body().key(keyword::input).quoted(prompt).text(";").text(choice));
    for (std::size_t k = 0; k < loaders.size(); ++k)
        append_line(program, next_line(),
                    line_body()
                        .key(keyword::if_)
                        .text(choice)
                        .text("=")
                        .number(static_cast<std::uint16_t>(k + 1))
                        .key(keyword::then)
                        .key(keyword::load)
                        .quoted(loaders[k]));
    append_line(program, next_line(), line_body().key(keyword::go_to).number(input_line));
    return program;
}

// The +3DOS header of `program`, a BASIC program without variables that starts at line
// `autostart`, followed by the program.
std::vector<std::uint8_t> basic_file(const std::vector<std::uint8_t>& program,
                                     std::uint16_t autostart) {
    const auto length = static_cast<std::uint16_t>(program.size());
    const auto header = plus3dos_header_bytes(
        {static_cast<std::uint32_t>(plus3dos_header_size + program.size()), basic_program, length,
         autostart, length});
    std::vector<std::uint8_t> file(plus3dos_header_size + program.size());
    std::copy(header.begin(), header.end(), file.begin());
    std::copy(program.begin(), program.end(), file.begin() + plus3dos_header_size);
    return file;
}

} // namespace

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

} // namespace m3snap

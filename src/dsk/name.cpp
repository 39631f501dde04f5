/*
 * Converts file names between the typed form, such as "game.bas", and the stored, space-padded
 * one, and splits arguments that name a file inside a disk image. Typed names go through parse(),
 * which yields either the stored name or a message saying what is wrong; to_plus3_name() drops
 * that message and plus3_name_of() hands it to bad_name(). In the other direction plus3_text()
 * writes as [HH] what could not be typed as it stands, by the same character table that decode()
 * checks against.
 */
#include "dsk/name.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <variant>

#include "bytes/text.hpp"
#include "errors/errors.hpp"

namespace m3snap {

namespace {

constexpr std::size_t name_chars = 8;
constexpr std::size_t type_chars = 3;
// Characters that end or match names in the +3DOS and CP/M command syntax, and the
// escape's brackets.
constexpr std::string_view reserved_chars = "<>.,;:=?*[]| /\\";
constexpr std::string_view hex_digits = "0123456789ABCDEF";
constexpr std::size_t escape_size = 4; // [HH]
constexpr unsigned highest_escape = 0x7F;


// Of each character, whether a name may hold it as it is typed.
constexpr std::array<bool, 256> typable_chars = [] {
    std::array<bool, 256> typable{};
    // Lower-case letters are left out: decode() raises them to upper case before it asks, while
    // part_text() must escape a stored one, since typing it plainly would store the capital.
    for (unsigned u = 0x21; u < 0x7F; ++u)
        typable[u] = !(u >= 'a' && u <= 'z') &&
                     reserved_chars.find(static_cast<char>(u)) == std::string_view::npos;
    return typable;
}();

bool typable(char c) {
    // The cast keeps a char above 0x7F from becoming a negative index where char is signed.
    return typable_chars[static_cast<unsigned char>(c)];
}

// Takes one or two decimal digits up to max_user, so "07" is 7; the length limit also keeps the
// sum from overflowing.
std::optional<unsigned> user_number(std::string_view digits) {
    if (digits.empty() || digits.size() > 2 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned n = 0;
    for (char c : digits)
        n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > max_user) return std::nullopt;
    return n;
}

std::optional<unsigned> hex_value(std::string_view two) {
    unsigned v = 0;
    for (char c : two) {
        const std::size_t d = hex_digits.find(ascii_upper(c));
        if (d == std::string_view::npos) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}

std::string escaped(std::uint8_t b) {
    return {'[', hex_digits[b >> 4], hex_digits[b & 0x0F], ']'};
}

// A character of a typed name in a message: quoted where printable.
std::string shown_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F ? std::string{'\'', c, '\''} : escaped(u);
}

// The bytes `part` stands for, as many as fit in `out`, and how many they are; or what
// keeps +3DOS from holding them.
std::optional<std::string> decode(std::string_view part, std::span<std::uint8_t> out,
                                  std::size_t& length) {
    length = 0;
    const auto put = [&](char c) {
        // Characters past the end of the field are counted but not stored, so parse() can tell
        // from the length that the name is too long.
        if (length < out.size()) out[length] = static_cast<std::uint8_t>(c);
        ++length;
    };
    for (std::size_t i = 0; i < part.size();) {
        if (part[i] == '[') {
            // The length is tested first so that part[i + 3] stays inside the name: "[4]" at its
            // end is refused, while "[41]" gives 'A' and "[7f]" gives 0x7F.
            const std::optional<unsigned> v = part.size() - i >= escape_size && part[i + 3] == ']'
                                                  ? hex_value(part.substr(i + 1, 2))
                                                  : std::nullopt;
            if (!v || *v > highest_escape) return "'[' begins a character code [00] to [7F]";
            put(static_cast<char>(*v));
            i += escape_size;
            continue;
        }
        if (!typable(ascii_upper(part[i]))) return "+3DOS names cannot hold " + shown_char(part[i]);
        put(ascii_upper(part[i]));
        ++i;
    }
    return std::nullopt;
}

// The stored name, or what is wrong with `name`.
std::variant<plus3_name, std::string> parse(std::string_view name) {
    // The split comes before the escapes are decoded, so "A[2E]B" is a name part holding a dot,
    // not a name with a type.
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view type =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (type.find('.') != std::string_view::npos) return "a +3DOS name has one '.' at most";
    plus3_name stored;
    // Both fields start as spaces, which pad whatever decode() leaves unfilled.
    stored.fill(' ');
    std::size_t b = 0;
    std::size_t t = 0;
    if (const auto wrong = decode(base, std::span(stored).first(name_chars), b)) return *wrong;
    if (const auto wrong = decode(type, std::span(stored).subspan(name_chars), t)) return *wrong;
    // The lengths count stored characters, not typed ones: "[41]BCDEFGH" is eleven typed but eight
    // stored, and fits.
    if (b == 0) return std::string("the name before the '.' is empty");
    if (b > name_chars) return std::string("a +3DOS name has eight characters at most");
    if (t > type_chars)
        return std::string("a +3DOS name has three characters at most after its '.'");
    return stored;
}

std::string printable(std::string_view s) {
    std::string out(s);
    // The cast keeps bytes from 0x80 up, which are negative in a signed char, from counting as
    // control characters.
    std::replace_if(
        out.begin(), out.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    return out;
}

// One part of a stored name as typed, quotes escaped so that a quoted name can hold it:
// trailing spaces are padding, but a blank name part keeps one.
std::string part_text(std::span<const std::uint8_t> field, bool keep_one) {
    std::size_t end = field.size();
    // A name part of eight spaces keeps one and comes out as "[20]", which parse() accepts; with
    // none left it would be refused as empty.
    while (end > (keep_one ? 1 : 0) && field[end - 1] == ' ')
        --end;
    std::string text;
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<char>(field[i]);
        text += typable(c) && c != '\'' && c != '"' ? std::string(1, c) : escaped(field[i]);
    }
    return text;
}

} // namespace

std::optional<image_member> split_image_name(std::string_view name) {
    // The last colon is taken, so "a.dsk:2:GAME" first gives the image "a.dsk:2", whose own last
    // colon then separates user area 2.
    const std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view image = name.substr(0, colon);
    const std::string_view member = name.substr(colon + 1);
    // A slash after the last colon means the colon belongs to a host path, as in "C:\dir\file".
    if (member.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
    if (has_disk_image_name(image)) return image_member{std::string(image), 0, std::string(member)};
    const std::size_t user_colon = image.rfind(':');
    if (user_colon == std::string_view::npos) return std::nullopt;
    const std::optional<unsigned> user = user_number(image.substr(user_colon + 1));
    image = image.substr(0, user_colon);
    if (!user || !has_disk_image_name(image)) return std::nullopt;
    return image_member{std::string(image), *user, std::string(member)};
}

std::optional<plus3_name> to_plus3_name(std::string_view name) {
    const auto parsed = parse(name);
    if (const plus3_name* stored = std::get_if<plus3_name>(&parsed)) return *stored;
    return std::nullopt;
}

plus3_name plus3_name_of(std::string_view name, std::string_view image) {
    const auto parsed = parse(name);
    if (const std::string* wrong = std::get_if<std::string>(&parsed))
        bad_name(printable(name), printable(image), *wrong);
    // std::get throws when the variant holds a message, so this line counts on bad_name() not
    // returning.
    return std::get<plus3_name>(parsed);
}

std::string plus3_text(const plus3_name& name) {
    const std::span<const std::uint8_t> all(name);
    const std::string type = part_text(all.subspan(name_chars), false);
    const std::string base = part_text(all.first(name_chars), true);
    return type.empty() ? base : base + "." + type;
}

bool has_disk_image_name(std::string_view name) {
    return ends_with_any_case(name, ".dsk");
}

} // namespace m3snap

#include "dsk/name.hpp"

#include <algorithm>
#include <span>

#include "errors/errors.hpp"

namespace m3snap {

namespace {

constexpr std::size_t name_chars = 8;
constexpr std::size_t type_chars = 3;
// Characters that end or match names in the +3DOS and CP/M command syntax.
constexpr std::string_view reserved_chars = "<>.,;:=?*[]| /\\";

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool ends_in_dsk(std::string_view image) {
    constexpr std::string_view suffix = ".DSK";
    if (image.size() < suffix.size()) return false;
    const std::string_view tail = image.substr(image.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return upper(a) == b; });
}

bool holdable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u <= 0x7E && reserved_chars.find(c) == std::string_view::npos;
}

// Fills `field` from `part` in upper case, space filled; false when `part` does not fit
// or holds a character +3DOS cannot store.
bool fill(std::span<std::uint8_t> field, std::string_view part) {
    if (part.size() > field.size() || !std::all_of(part.begin(), part.end(), holdable))
        return false;
    for (std::size_t i = 0; i < field.size(); ++i)
        field[i] = static_cast<std::uint8_t>(i < part.size() ? upper(part[i]) : ' ');
    return true;
}

std::string printable(std::string_view s) {
    std::string out(s);
    std::replace_if(
        out.begin(), out.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    return out;
}

} // namespace

std::optional<image_member> split_image_name(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view image = name.substr(0, colon);
    const std::string_view member = name.substr(colon + 1);
    if (!ends_in_dsk(image) || member.find_first_of("/\\") != std::string_view::npos)
        return std::nullopt;
    return image_member{std::string(image), std::string(member)};
}

std::optional<plus3_name> to_plus3_name(std::string_view name) {
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view type =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    plus3_name stored{};
    if (base.empty() || !fill(std::span(stored).first(name_chars), base) ||
        !fill(std::span(stored).subspan(name_chars, type_chars), type))
        return std::nullopt;
    return stored;
}

plus3_name plus3_name_of(std::string_view name, std::string_view image) {
    const std::optional<plus3_name> stored = to_plus3_name(name);
    if (!stored) bad_image(image, joined({"\"", printable(name), "\" is not a +3DOS file name"}));
    return *stored;
}

std::string plus3_text(const plus3_name& name) {
    auto part = [&](std::size_t from, std::size_t n) {
        std::string s;
        for (std::size_t i = from; i < from + n; ++i)
            s.push_back(static_cast<char>(name[i] & 0x7F));
        s.erase(s.find_last_not_of(' ') + 1);
        return printable(s);
    };
    const std::string type = part(name_chars, type_chars);
    return type.empty() ? part(0, name_chars) : part(0, name_chars) + "." + type;
}

} // namespace m3snap

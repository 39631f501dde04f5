/*
 * Converts text between UTF-8 and the Spectrum's one-byte characters. On the way out,
 * spectrum_text takes one character at a time from the front through first_character, which
 * decodes and validates it, and hands the code to append_spectrum to look up in the constant
 * tables. The way back maps byte by byte without those tables, so accents and ligatures lost on
 * the way out stay lost.
 */
#include "basic/spectrum_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace m3snap {

namespace {

constexpr char unknown = '?';
constexpr char pound = 0x60;     // the Spectrum's £
constexpr char copyright = 0x7F; // the Spectrum's ©

// The plain letter of each character U+00C0 to U+017F; '?' where it is not one letter.
constexpr std::string_view latin_letters = "AAAAAA?CEEEEIIII"  // U+00C0
                                           "DNOOOOOxOUUUUY??"  // U+00D0
                                           "aaaaaa?ceeeeiiii"  // U+00E0
                                           "dnooooo/ouuuuy?y"  // U+00F0
                                           "AaAaAaCcCcCcCcDd"  // U+0100
                                           "DdEeEeEeEeEeGgGg"  // U+0110
                                           "GgGgHhHhIiIiIiIi"  // U+0120
                                           "Ii??JjKkkLlLlLlL"  // U+0130
                                           "lLlNnNnNnnNnOoOo"  // U+0140
                                           "Oo??RrRrRrSsSsSs"  // U+0150
                                           "SsTtTtTtUuUuUuUu"  // U+0160
                                           "UuUuWwYyYZzZzZzs"; // U+0170
constexpr char32_t latin_first = 0xC0;

struct spelling {
    char32_t code;
    std::string_view text;
};
// Characters written otherwise than as one plain letter, in code order.
constexpr std::array<spelling, 21> spellings = {{
    {0x60, "'"},    {0xA0, " "},    {0xA3, {&pound, 1}}, {0xA9, {&copyright, 1}},
    {0xC6, "AE"},   {0xDE, "TH"},   {0xDF, "ss"},        {0xE6, "ae"},
    {0xFE, "th"},   {0x132, "IJ"},  {0x133, "ij"},       {0x152, "OE"},
    {0x153, "oe"},  {0x2013, "-"},  {0x2014, "-"},       {0x2018, "'"},
    {0x2019, "'"},  {0x201C, "\""}, {0x201D, "\""},      {0x2026, "..."},
    {0x2122, "TM"},
}};

struct decoded {
    std::optional<char32_t> code; // nothing for a byte that begins no UTF-8 character
    std::size_t size;             // the bytes taken
};

// The character that `text` begins with, which is not empty.
decoded first_character(std::string_view text) {
    const auto lead = static_cast<std::uint8_t>(text[0]);
    if (lead < 0x80) return {lead, 1};
    // A continuation byte (0x80 to 0xBF) cannot lead, so it gets size 0 and is refused below.
    const std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (size == 0 || lead > 0xF4 || text.size() < size) return {std::nullopt, 1};
    // Keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. "ä" is C3
    // A4, so 0x03 << 6 | 0x24 gives 0xE4.
    char32_t code = lead & (0x7F >> size);
    for (std::size_t i = 1; i < size; ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if ((b & 0xC0) != 0x80) return {std::nullopt, 1};
        code = code << 6 | (b & 0x3F);
    }
    // The smallest code each length may carry, indexed by size, which refuses overlong forms: C0
    // 80 decodes to 0, below 0x80. Surrogates and codes past U+10FFFF are refused too.
    constexpr std::array<char32_t, 5> least = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[size] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {std::nullopt, 1};
    return {code, size};
}

void append_spectrum(std::string& out, char32_t code) {
    // The spellings must be searched first: 0x60 would otherwise pass as plain ASCII and show as
    // the pound sign, and "Æ" would find the '?' in latin_letters.
    const auto spelt = std::find_if(spellings.begin(), spellings.end(),
                                    [code](const spelling& s) { return s.code == code; });
    if (spelt != spellings.end())
        out += spelt->text;
    else if (code >= 0x20 && code < 0x7F)
        out.push_back(static_cast<char>(code));
    else if (code >= latin_first && code - latin_first < latin_letters.size())
        out.push_back(latin_letters[code - latin_first]);
    else
        out.push_back(unknown);
}

} // namespace

std::string spectrum_text(std::string_view utf8) {
    std::string out;
    while (!utf8.empty()) {
        const decoded c = first_character(utf8);
        if (c.code)
            append_spectrum(out, *c.code);
        else
            out.push_back(unknown);
        utf8.remove_prefix(c.size);
    }
    return out;
}

std::string utf8_of_spectrum_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Tested before the ASCII range, which includes 0x60. Bytes from 0x80 up fail that range
        // whether char is signed or not.
        if (c == pound)
            out += "\u00A3";
        else if (c == copyright)
            out += "\u00A9";
        else if (c >= 0x20 && c < 0x7F)
            out.push_back(c);
        else
            out.push_back(unknown);
    }
    return out;
}

} // namespace m3snap

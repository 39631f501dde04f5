// Text helpers every layer shares: ASCII case folding, which is what +3DOS and file name
// suffixes need (never the locale's), and hexadecimal numbers as messages print them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace m3snap {

constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `text` ends in `suffix`, in any case.
inline bool ends_with_any_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

// "0x" and `digits` upper-case hexadecimal digits: hex(0x5B, 4) is "0x005B".
inline std::string hex(unsigned v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

// A count as messages print it, its digits in groups of three: grouped(49152) is "49,152".
inline std::string grouped(unsigned long long n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace m3snap

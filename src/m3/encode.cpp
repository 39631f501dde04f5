#include "m3/encode.hpp"

#include <algorithm>

#include "bytes/le.hpp"

namespace m3snap {

namespace {

constexpr std::array<std::uint8_t, 3> run_marker{0x37, 0xED, 0xCB};
// A run record takes six bytes; a shorter run stays literal.
constexpr std::size_t min_run = 7;
// Keeps n-high below 0x80, so a record's count bytes never complete a run marker with the
// bytes around them (that needs n-low, n-high = 0xED, 0xCB or 0x37, 0xED).
constexpr std::size_t max_run = 0x7FFF;

struct item {
    std::uint8_t value;
    std::uint16_t count; // 1 for a literal
    bool run;
};

bool is_literal(const std::vector<item>& items, std::size_t j, std::uint8_t value) {
    return j < items.size() && !items[j].run && items[j].value == value;
}

// The first stored byte of item j: a literal's byte or a record's n-low.
bool starts_with(const std::vector<item>& items, std::size_t j, std::uint8_t b) {
    if (j >= items.size()) return false;
    const item& it = items[j];
    return it.run ? static_cast<std::uint8_t>(it.count) == b : it.value == b;
}

// Runs of seven or more equal bytes as records, everything else as literals, and the last
// bytes as a record, so that no literal's window reaches past the block.
std::vector<item> plan(std::span<const std::uint8_t> raw) {
    std::vector<item> items;
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t j = i + 1;
        while (j < raw.size() && raw[j] == raw[i] && j - i < max_run)
            ++j;
        const auto n = static_cast<std::uint16_t>(j - i);
        if (n >= min_run)
            items.push_back({raw[i], n, true});
        else
            items.insert(items.end(), n, item{raw[i], 1, false});
        i = j;
    }
    if (!items.empty() && !items.back().run) {
        const std::uint8_t last = items.back().value;
        std::uint16_t n = 0;
        while (is_literal(items, items.size() - 1, last)) {
            items.pop_back();
            ++n;
        }
        items.push_back({last, n, true});
    }
    return items;
}

void put_run(byte_vector& out, std::uint8_t value, std::uint16_t count) {
    const std::size_t at = out.size();
    out.resize(at + 3);
    put_le16(out, at, count);
    out[at + 2] = value;
    out.insert(out.end(), run_marker.begin(), run_marker.end());
}

bool marker_at(const std::uint8_t* p) {
    return std::equal(run_marker.begin(), run_marker.end(), p);
}

} // namespace

byte_vector m3encode(std::span<const std::uint8_t> raw) {
    const std::vector<item> items = plan(raw);
    byte_vector out;
    out.reserve(raw.size() / 2);
    for (std::size_t j = 0; j < items.size(); ++j) {
        const item& it = items[j];
        // A literal 0x37 before the stored bytes 0xED 0xCB would be the marker of the
        // window three bytes back: store it as a record of one byte instead.
        const bool marker_ahead = !it.run && it.value == run_marker[0] &&
                                  is_literal(items, j + 1, run_marker[1]) &&
                                  starts_with(items, j + 2, run_marker[2]);
        if (it.run || marker_ahead)
            put_run(out, it.value, it.count);
        else
            out.push_back(it.value);
    }
    return out;
}

byte_vector m3encode_page(std::span<const std::uint8_t> page, const m3follow& follow) {
    // The window of the second last byte holds follow[1..3], that of the last follow[2..4].
    if (marker_at(follow.data() + 1) || marker_at(follow.data() + 2)) return {};
    const byte_vector encoded = m3encode(page);
    const std::size_t length = encoded.size() + 2;
    byte_vector block(2);
    put_le16(block, 0, static_cast<std::uint16_t>(length));
    block.insert(block.end(), encoded.begin() + 2, encoded.end());
    block.insert(block.end(), encoded.begin(), encoded.begin() + 2);
    return block;
}

byte_vector m3store(std::span<const std::uint8_t> raw) {
    byte_vector encoded = m3encode(raw);
    if (encoded.size() < raw.size()) return encoded;
    return byte_vector(raw.begin(), raw.end());
}

byte_vector m3store_page(std::span<const std::uint8_t> page, const m3follow& follow) {
    byte_vector block = m3encode_page(page, follow);
    if (!block.empty() && block.size() < page.size()) return block;
    return byte_vector(page.begin(), page.end());
}

} // namespace m3snap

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

// The length of the run of equal bytes from `i`, at most max_run: one piece of a longer run.
std::size_t run_at(std::span<const std::uint8_t> raw, std::size_t i) {
    const std::size_t end = std::min(raw.size(), i + max_run);
    std::size_t j = i + 1;
    while (j < end && raw[j] == raw[i])
        ++j;
    return j - i;
}

// Runs of seven or more equal bytes become records, and so does the run that ends the
// block, so that no literal's window reaches past it.
bool stored_as_record(std::span<const std::uint8_t> raw, std::size_t i, std::size_t n) {
    return n >= min_run || i + n == raw.size();
}

// True when a literal 0x37 in front of the run at `i` would be followed by the stored bytes
// 0xED 0xCB: a lone literal 0xED, then a literal 0xCB or a record whose count's low byte is
// 0xCB.
bool marker_behind(std::span<const std::uint8_t> raw, std::size_t i) {
    if (i >= raw.size() || raw[i] != run_marker[1] || run_at(raw, i) != 1 ||
        stored_as_record(raw, i, 1))
        return false;
    const std::size_t k = i + 1;
    const std::size_t n = run_at(raw, k);
    return stored_as_record(raw, k, n) ? static_cast<std::uint8_t>(n) == run_marker[2]
                                       : raw[k] == run_marker[2];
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
    byte_vector out;
    out.reserve(raw.size() / 2);
    const auto literals = [&](std::size_t from, std::size_t to) {
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(from),
                   raw.begin() + static_cast<std::ptrdiff_t>(to));
    };
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t n = run_at(raw, i);
        if (stored_as_record(raw, i, n)) {
            put_run(out, raw[i], static_cast<std::uint16_t>(n));
            i += n;
            continue;
        }
        // Short runs up to the next record are literals, copied in one go.
        std::size_t from = i;
        for (; !stored_as_record(raw, i, n); n = run_at(raw, i)) {
            // A literal 0x37 before the stored bytes 0xED 0xCB would be the marker of the
            // window three bytes back: the run's last byte goes as a record of one instead.
            if (raw[i] == run_marker[0] && marker_behind(raw, i + n)) {
                literals(from, i + n - 1);
                put_run(out, run_marker[0], 1);
                from = i + n;
            }
            i += n;
        }
        literals(from, i);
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

#include "m3/encode.hpp"

#include <algorithm>
#include <cstring>

#include "bytes/lanes.hpp"
#include "bytes/le.hpp"

namespace m3snap {

namespace {

constexpr std::array<std::uint8_t, 3> run_marker{0x37, 0xED, 0xCB};
// A run record takes six bytes; a shorter run stays literal.
constexpr std::size_t min_run = 7;
// Keeps n-high below 0x80, so a record's count bytes never complete a run marker with the
// bytes around them (that needs n-low, n-high = 0xED, 0xCB or 0x37, 0xED).
constexpr std::size_t max_run = 0x7FFF;

// The most bytes that `n` bytes encode to: a literal 0x37 that goes as a record of one
// takes five bytes more and is followed by at least two bytes that take no more than
// themselves, and the run that ends the block may take five more than it holds.
constexpr std::size_t most_encoded(std::size_t n) {
    return n + 5 * (n / 3) + 5;
}

// The encoded bytes, written into `room` bytes. A write that does not fit sets `full`,
// and the encoding stops there.
class encoded_out {
  public:
    encoded_out(std::uint8_t* at, std::size_t room) : begin_(at), at_(at), end_(at + room) {}

    void literals(const std::uint8_t* b, std::size_t n) {
        if (n > static_cast<std::size_t>(end_ - at_)) {
            full_ = true;
            return;
        }
        std::memcpy(at_, b, n);
        at_ += n;
    }
    void run(std::uint8_t value, std::size_t count) {
        const std::array<std::uint8_t, 6> record{static_cast<std::uint8_t>(count),
                                                 static_cast<std::uint8_t>(count >> 8),
                                                 value,
                                                 run_marker[0],
                                                 run_marker[1],
                                                 run_marker[2]};
        literals(record.data(), record.size());
    }
    bool full() const { return full_; }
    // The bytes written, or one more than the room once full.
    std::size_t size() const {
        return full_ ? static_cast<std::size_t>(end_ - begin_) + 1
                     : static_cast<std::size_t>(at_ - begin_);
    }

  private:
    std::uint8_t* begin_;
    std::uint8_t* at_;
    std::uint8_t* end_;
    bool full_ = false;
};

// The length of the run of equal bytes at `p`, at most max_run and not past `end`: one
// piece of a longer run.
std::size_t run_at(const std::uint8_t* p, const std::uint8_t* end) {
    return equal_bytes(p, std::min(max_run, static_cast<std::size_t>(end - p)));
}

// The start of the run that holds the byte at `at`, not before `from`, when that run has
// seven bytes or more; else nullptr.
const std::uint8_t* record_run_through(const std::uint8_t* at, const std::uint8_t* from,
                                       const std::uint8_t* end) {
    const std::uint8_t* s = at;
    while (s > from && s[-1] == *at)
        --s;
    if (end - s < static_cast<std::ptrdiff_t>(min_run)) return nullptr;
    return equal_bytes(s, min_run) == min_run ? s : nullptr;
}

// Where the literals from `p` end: at the first run of seven or more equal bytes, else at
// the run that ends the block, which is shorter then. The run at `p` is neither.
const std::uint8_t* literals_end(const std::uint8_t* p, const std::uint8_t* end) {
    // A run of seven holds the four bytes of one of the groups p, p + 4, p + 8 ...
    const std::uint8_t* q = p;
    for (; end - q >= 8; q += 8) {
        const std::uint64_t x = load8(q);
        const std::uint64_t next_differs = x ^ (x >> 8);
        if ((next_differs & 0x0000000000FFFFFFu) == 0 || (next_differs & 0x00FFFFFF00000000u) == 0)
            for (const std::uint8_t* g : {q, q + 4})
                if (const std::uint8_t* s = record_run_through(g, p, end)) return s;
    }
    for (; end - q >= 4; q += 4)
        if (q[1] == q[0] && q[2] == q[0] && q[3] == q[0])
            if (const std::uint8_t* s = record_run_through(q, p, end)) return s;
    const std::uint8_t* last = end - 1;
    while (last > p && last[-1] == *last)
        --last;
    return last;
}

// True when the literals 0x37 0xED at `at` are followed by the stored byte 0xCB: a literal
// 0xCB, or the record at `records` (where the literals end) with 0xCB as its count's low
// byte.
bool marker_follows(const std::uint8_t* at, const std::uint8_t* records, const std::uint8_t* end) {
    const std::uint8_t* k = at + 2;
    if (k < records) return *k == run_marker[2];
    return static_cast<std::uint8_t>(run_at(k, end)) == run_marker[2];
}

// Writes the literals from `p` up to `records`, where a record starts. A literal 0x37
// before the stored bytes 0xED 0xCB would be the marker of the window three bytes back: it
// goes as a record of one instead.
void put_literals(const std::uint8_t* p, const std::uint8_t* records, const std::uint8_t* end,
                  encoded_out& out) {
    const std::uint8_t* from = p;
    const auto check = [&](const std::uint8_t* at) {
        if (at[0] != run_marker[0] || at[1] != run_marker[1] || !marker_follows(at, records, end))
            return;
        out.literals(from, static_cast<std::size_t>(at - from));
        out.run(run_marker[0], 1);
        from = at + 1;
    };
    // The places of 0x37 0xED, eight at a time, then one by one.
    const std::uint8_t* q = p;
    for (; records - q > 8; q += 8) {
        const std::uint64_t pairs = (load8(q) ^ lanes(run_marker[0])) |
                                    (load8(q + 1) ^ lanes(run_marker[1]));
        for (std::uint64_t m = zero_lanes(pairs); m != 0; m &= m - 1)
            check(q + lane_of(m));
    }
    for (; records - q > 1; ++q)
        check(q);
    out.literals(from, static_cast<std::size_t>(records - from));
}

// Encodes `raw` into `room` bytes at `at` and returns the length, or room + 1 when the
// encoding takes more.
std::size_t encode(std::span<const std::uint8_t> raw, std::uint8_t* at, std::size_t room) {
    encoded_out out(at, room);
    const std::uint8_t* p = raw.data();
    const std::uint8_t* const end = p + raw.size();
    while (p < end && !out.full()) {
        // Runs of seven or more equal bytes become records, and so does the run that ends
        // the block, so that no literal's window reaches past it.
        const std::size_t n = run_at(p, end);
        if (n >= min_run || n == static_cast<std::size_t>(end - p)) {
            out.run(*p, n);
            p += n;
            continue;
        }
        const std::uint8_t* const records = literals_end(p, end);
        put_literals(p, records, end, out);
        p = records;
    }
    return out.size();
}

bool marker_at(const std::uint8_t* p) {
    return std::equal(run_marker.begin(), run_marker.end(), p);
}

// The page block when the bytes behind it allow one and the encoded page takes at most
// `room` bytes; else nothing.
byte_vector page_block(std::span<const std::uint8_t> page, const m3follow& follow,
                       std::size_t room) {
    // The window of the second last byte holds follow[1..3], that of the last follow[2..4].
    if (marker_at(follow.data() + 1) || marker_at(follow.data() + 2)) return {};
    // Encoded in place, its first two bytes where the length word goes, then copied behind.
    byte_vector block(room + 2);
    const std::size_t n = encode(page, block.data(), room);
    if (n > room) return {};
    block[n] = block[0];
    block[n + 1] = block[1];
    block.resize(n + 2);
    put_le16(block, 0, static_cast<std::uint16_t>(block.size()));
    return block;
}

} // namespace

byte_vector m3encode(std::span<const std::uint8_t> raw) {
    byte_vector out(most_encoded(raw.size()));
    out.resize(encode(raw, out.data(), out.size()));
    return out;
}

byte_vector m3encode_page(std::span<const std::uint8_t> page, const m3follow& follow) {
    return page_block(page, follow, most_encoded(page.size()));
}

byte_vector m3store(std::span<const std::uint8_t> raw) {
    byte_vector out(raw.size());
    const std::size_t n = encode(raw, out.data(), out.size());
    if (n < raw.size())
        out.resize(n);
    else
        std::copy(raw.begin(), raw.end(), out.begin());
    return out;
}

byte_vector m3store_page(std::span<const std::uint8_t> page, const m3follow& follow) {
    // A block shorter than the page: its encoding takes up to three bytes less.
    byte_vector block = page_block(page, follow, std::max<std::size_t>(page.size(), 3) - 3);
    if (!block.empty()) return block;
    return byte_vector(page.begin(), page.end());
}

} // namespace m3snap

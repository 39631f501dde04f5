/*
 * Wraps zlib for whole buffers in memory, with unsigned bytes in and vectors out. Decompression
 * either demands one exact size or runs in a loop up to a limit; compression is one call, or a
 * deflater that keeps its z_stream between pieces. A failed set-up or lack of memory throws
 * std::bad_alloc, while bad input to decompression is told in the result.
 */
#include "bytes/zlib.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#include <zlib.h>

namespace m3snap {

namespace {

// zlib counts in unsigned int; every buffer the program hands it is far smaller.
uInt count_of(std::size_t n) {
    // A larger count is clamped, not wrapped; inflate_raw hands over the rest on later turns.
    return n > UINT_MAX ? UINT_MAX : static_cast<uInt>(n);
}

// The output of inflate_raw grows by doubling from this, up to its limit.
constexpr std::size_t first_output = std::size_t{64} << 10;

// Ends a z_stream however the function that owns it ends.
struct inflate_stream {
    // The zeroed fields make zlib use its own allocator and start with no input.
    z_stream z{};
    inflate_stream() {
        // Negative window bits mean raw deflate, with no zlib header or checksum. When this
        // throws, the destructor does not run, and there is nothing to end.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~inflate_stream() { inflateEnd(&z); }
    // zlib's state points back to its z_stream, so a copy could not be used, and would be ended
    // twice.
    inflate_stream(const inflate_stream&) = delete;
    inflate_stream& operator=(const inflate_stream&) = delete;
};

} // namespace

std::optional<std::vector<std::uint8_t>> inflate_exact(std::span<const std::uint8_t> stream,
                                                       std::size_t size) {
    if (stream.size() > UINT_MAX || size > UINT_MAX) return std::nullopt;
    // One byte more than wanted tells a stream that inflates to more.
    std::vector<std::uint8_t> out(size + 1);
    // Started after `out` is allocated, so that a failed allocation leaves no zlib state behind.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = count_of(stream.size());
    z.next_out = out.data();
    z.avail_out = count_of(out.size());
    // All input and output room is given at once, so one call must reach the end. For a size of
    // 6912 there is room for 6913 bytes: a longer stream either fills that byte or never reports
    // its end, and both are refused below.
    const int status = inflate(&z, Z_FINISH);
    const std::size_t produced = out.size() - z.avail_out;
    // Bytes left over after the stream's end also refuse it.
    const bool ended_there = z.avail_in == 0;
    inflateEnd(&z);
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    if (status != Z_STREAM_END || produced != size || !ended_there) return std::nullopt;
    out.resize(size);
    return out;
}

inflated inflate_raw(std::span<const std::uint8_t> stream, std::size_t limit) {
    // The spare byte shows that a stream goes past the limit; at SIZE_MAX the sum would wrap to 0.
    const std::size_t most = limit < SIZE_MAX ? limit + 1 : limit;
    inflate_stream s;
    z_stream& z = s.z;
    inflated out{inflated::end::cut_short, {}, 0};
    std::size_t produced = 0;
    for (;;) {
        // `used` doubles as the offset of the next input, so a stream longer than an unsigned int
        // can count goes in by pieces.
        if (z.avail_in == 0 && out.used < stream.size()) {
            z.next_in = const_cast<Bytef*>(stream.data() + out.used);
            z.avail_in = count_of(stream.size() - out.used);
        }
        if (produced == out.bytes.size()) {
            // Reached only when the limit is SIZE_MAX; any smaller limit is caught right after the
            // inflate call.
            if (produced == most) {
                out.how = inflated::end::past_limit;
                break;
            }
            // With a limit of 100000 the buffer is 65536 bytes, then 100001.
            out.bytes.resize(std::min(most, std::max(first_output, 2 * produced)));
        }
        // Set on every turn, since the resize may have moved the buffer.
        z.next_out = out.bytes.data() + produced;
        z.avail_out = count_of(out.bytes.size() - produced);
        const uInt in_before = z.avail_in, out_before = z.avail_out;
        const int status = inflate(&z, Z_NO_FLUSH);
        out.used += in_before - z.avail_in;
        produced += out_before - z.avail_out;
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        // Tested before the stream's end, so that a stream ending at one byte past the limit is
        // not taken as whole.
        if (produced > limit) {
            out.how = inflated::end::past_limit;
            break;
        }
        if (status == Z_STREAM_END) {
            out.how = inflated::end::whole;
            break;
        }
        // Z_BUF_ERROR is not among these: it only asks for more input or room, which the next turn
        // gives.
        if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
            out.how = inflated::end::damaged;
            break;
        }
        // No progress with every byte read: the stream stops before its end.
        if (status == Z_BUF_ERROR && z.avail_in == 0 && out.used == stream.size()) break;
    }
    out.bytes.resize(produced);
    return out;
}

std::vector<std::uint8_t> deflate_stream(std::span<const std::uint8_t> bytes) {
    // Goes in as the room there is, and compress2 sets it to the bytes written.
    uLongf length = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<std::uint8_t> out(length);
    if (compress2(out.data(), &length, bytes.data(), static_cast<uLong>(bytes.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        throw std::bad_alloc();
    out.resize(length);
    return out;
}

struct deflater::stream {
    z_stream z{};
};

// If this throws, the destructor does not run, but z_ still frees the stream.
deflater::deflater(int level) : z_(std::make_unique<stream>()) {
    if (deflateInit(&z_->z, level) != Z_OK) throw std::bad_alloc();
}

// Defined here because unique_ptr needs the complete type; it also frees a stream that was never
// finished.
deflater::~deflater() {
    deflateEnd(&z_->z);
}

namespace {

// Runs deflate over all of `bytes` with `flush`, appending what it makes to `out`.
void deflate_into(z_stream& z, std::span<const std::uint8_t> bytes, int flush,
                  std::vector<std::uint8_t>& out) {
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = count_of(bytes.size());
    int status = Z_OK;
    // Without Z_FINISH the loop ends once the input is read, though zlib may hold output back for
    // a later call. With it, the loop runs until zlib reports the end of the stream.
    do {
        const std::size_t had = out.size();
        const std::size_t room = deflateBound(&z, z.avail_in) + 64;
        out.resize(had + room);
        z.next_out = out.data() + had;
        z.avail_out = count_of(room);
        status = deflate(&z, flush);
        // Drops the room that deflate left unused, so the next turn appends right after the real
        // output.
        out.resize(had + room - z.avail_out);
        if (status == Z_STREAM_ERROR) throw std::bad_alloc();
    } while (z.avail_in != 0 || (flush == Z_FINISH && status != Z_STREAM_END));
}

} // namespace

void deflater::add(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    // An empty piece would give deflate nothing to do.
    if (!bytes.empty()) deflate_into(z_->z, bytes, Z_NO_FLUSH, out);
}

void deflater::finish(std::vector<std::uint8_t>& out) {
    deflate_into(z_->z, {}, Z_FINISH, out);
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    // zlib takes a null buffer as a request for the initial value.
    if (bytes.empty()) return crc;
    return static_cast<std::uint32_t>(
        crc32(crc, bytes.data(), count_of(bytes.size())));
}

} // namespace m3snap

// The one place the program meets zlib: inflate for compressed snapshot chunks, deflate
// and CRC-32 for the pictures it writes. Nothing else includes <zlib.h>.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace m3snap {

// The bytes a zlib stream (RFC 1950) inflates to, when it inflates to exactly `size`
// bytes and ends there; nothing when it is damaged, shorter or longer.
std::optional<std::vector<std::uint8_t>> inflate_exact(std::span<const std::uint8_t> stream,
                                                       std::size_t size);

// A raw deflate stream (RFC 1951, as ZIP and gzip hold it) inflated in steps, never to more
// than one byte past `limit`: how it ended, the bytes it gave, and how many of the stream's
// bytes it read (all of the stream's own when it is whole).
struct inflated {
    enum class end { whole, damaged, cut_short, past_limit };
    end how;
    std::vector<std::uint8_t> bytes;
    std::size_t used;
};
inflated inflate_raw(std::span<const std::uint8_t> stream, std::size_t limit);

// `bytes` as one zlib stream (RFC 1950) at the best compression.
std::vector<std::uint8_t> deflate_stream(std::span<const std::uint8_t> bytes);

// One zlib stream (RFC 1950) made piece by piece at a chosen level, so that what it
// compresses need never be whole in memory: each piece's output is appended to `out`.
class deflater {
  public:
    explicit deflater(int level);
    ~deflater();
    deflater(const deflater&) = delete;
    deflater& operator=(const deflater&) = delete;
    void add(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
    // Ends the stream; nothing may be added after.
    void finish(std::vector<std::uint8_t>& out);

  private:
    struct stream;
    std::unique_ptr<stream> z_;
};

// The CRC-32 of `bytes` (as PNG and zip use it), continuing from `crc`.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

} // namespace m3snap

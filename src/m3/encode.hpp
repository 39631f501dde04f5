// The run-length encoder for M3 data files, the inverse of the decoder in decode.hpp.
// Its blocks decode the same whatever bytes follow them in the file: no literal is ever
// followed, three bytes on, by the run marker 0x37 0xED 0xCB, and every block ends with a
// run record, so the decoder's six-byte window never takes the bytes behind a block into
// account.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace m3snap {

using byte_vector = std::vector<std::uint8_t>;

// The bytes of a file that the window reads behind a block: 0xFF past the end of the file.
inline constexpr std::size_t m3follow_size = 5;
using m3follow = std::array<std::uint8_t, m3follow_size>;
inline constexpr m3follow m3follow_eof{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The stored bytes of a compressed main or screen block that decodes to `raw` (at most
// 65535 bytes, as a block length is a 16-bit word).
byte_vector m3encode(std::span<const std::uint8_t> raw);

// A compressed extra page as stored in the data file: its length word, the encoded page from
// its third byte on, and the encoded page's first two bytes, which the reader puts back in
// front and decodes again behind the page. `follow` are the file bytes behind the block. The
// two bytes at the end are literals whose windows reach into `follow`; when that would make
// either of them a run record, there is no such block and the result is empty.
byte_vector m3encode_page(std::span<const std::uint8_t> page, const m3follow& follow);

// What a block occupies in the data file: its encoded form when that is shorter than `raw`,
// otherwise `raw` itself, so that the stored length equals the raw size exactly when the
// block is raw.
byte_vector m3store(std::span<const std::uint8_t> raw);
// The same for an extra page (16384 bytes) with the file bytes `follow` behind it.
byte_vector m3store_page(std::span<const std::uint8_t> page, const m3follow& follow);

} // namespace m3snap

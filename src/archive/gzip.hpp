// The bytes a gzip file (RFC 1952) holds: one member or several one after another, their
// bytes joined as gzip -d joins them.
//
// Each member is a 10-byte header (1F 8B, method 8, flags, time, extra flags, system), the
// fields its flags name (FEXTRA, FNAME, FCOMMENT, then FHCRC, the CRC-16 of the header, which
// is checked), a deflate stream and the CRC-32 and size (ISIZE, modulo 2^32) of its bytes,
// both checked. Reserved flags, another method, bytes after the last member that are not a
// member, and bytes past the caller's limit are refused; inflating never holds more than
// the limit and one byte.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace m3snap {

// True when `bytes` begins with a gzip member's signature and method (1F 8B 08).
bool is_gzip(std::span<const std::uint8_t> bytes);

// The bytes of the gzip file `bytes`, at most `limit` of them. `name` names the file in
// messages; a damaged file ends in bad_archive().
std::vector<std::uint8_t> gunzip(std::span<const std::uint8_t> bytes, std::size_t limit,
                                 std::string_view name);

} // namespace m3snap

// Little-endian 16-bit words in any byte buffer: an array, a vector or a pointer, whose
// elements are bytes. Every snapshot format here stores its words this way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace m3snap {

// The word whose low byte is at `off` and high byte at `off + 1`.
template <class Buffer> constexpr std::uint16_t le16(const Buffer& buf, std::size_t off) {
    return static_cast<std::uint16_t>(buf[off] | buf[off + 1] << 8);
}

// The 32-bit and 64-bit words stored low byte first from `off`.
template <class Buffer> constexpr std::uint32_t le32(const Buffer& buf, std::size_t off) {
    return static_cast<std::uint32_t>(le16(buf, off)) |
           static_cast<std::uint32_t>(le16(buf, off + 2)) << 16;
}
template <class Buffer> constexpr std::uint64_t le64(const Buffer& buf, std::size_t off) {
    return static_cast<std::uint64_t>(le32(buf, off)) |
           static_cast<std::uint64_t>(le32(buf, off + 4)) << 32;
}

// Stores `v` low byte first at `off`.
template <class Buffer> constexpr void put_le16(Buffer& buf, std::size_t off, std::uint16_t v) {
    buf[off] = static_cast<std::uint8_t>(v);
    buf[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

} // namespace m3snap

// The members of a ZIP archive (PKWARE's APPNOTE), read from its central directory, and
// the bytes of one member.
//
// The archive is whole in memory. Its end of central directory record (with the ZIP64
// record and locator when a field overflows) gives the central directory, whose entries
// name the members, folders included ("games/Manic Miner.z80"), with their method, sizes,
// CRC-32 and the offset of their local header. Sizes and CRC come from the central
// directory alone, so members written with a data descriptor (bit 3, as `zip` writes to a
// pipe) read like any other.
//
// What the reader decides where the format leaves it open:
// - An archive split over several disks, and one whose directory lies outside it or
//   ends inside an entry, is refused whole.
// - Stored (0) and deflated (8) members are read; any other method and an encrypted
//   member (bit 0 or 6, or method 99) are listed but refused by name when extracted.
// - A member whose stated size is past the caller's limit is refused before it is read;
//   one that inflates past its stated size or to less, or whose CRC-32 differs, is refused
//   as soon as that shows. Inflating never holds more than the stated size and one byte.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace m3snap {

struct archive_member {
    std::string name; // as the archive names it, with its folders
    std::uint16_t method = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0; // inflated, as the central directory states it
    std::uint32_t crc = 0;
    bool encrypted = false;
    bool is_folder = false;   // a name ending in '/': no file to read
    std::uint64_t offset = 0; // of its local header
};

// True when `bytes` begins as a ZIP archive does: a local header, or the end record of an
// empty archive.
bool is_zip(std::span<const std::uint8_t> bytes);

// The members of the ZIP archive `bytes`, in the central directory's order. `name` names the
// archive in messages; a damaged archive ends in bad_archive().
std::vector<archive_member> zip_members(std::span<const std::uint8_t> bytes, std::string_view name);

// The member's name as a line may show it: each control character (a newline, say) as '?'.
// The messages of this reader name members so.
std::string shown_name(const archive_member& m);

// Why `m` cannot be extracted ("encrypted", "compressed by method 12 (bzip2)"), or "" when
// it can be tried.
std::string member_refusal(const archive_member& m);

// The bytes of member `m` of the archive `bytes`, at most `limit` of them. A member that
// cannot be extracted or read whole ends in bad_archive(), naming `name` and the member.
std::vector<std::uint8_t> zip_extract(std::span<const std::uint8_t> bytes, const archive_member& m,
                                      std::size_t limit, std::string_view name);

} // namespace m3snap

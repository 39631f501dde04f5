#include "archive/zip.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "bytes/le.hpp"
#include "bytes/text.hpp"
#include "bytes/zlib.hpp"
#include "errors/errors.hpp"

namespace m3snap {

namespace {

using byte_span = std::span<const std::uint8_t>;

constexpr std::uint32_t local_signature = 0x04034B50;
constexpr std::uint32_t central_signature = 0x02014B50;
constexpr std::uint32_t end_signature = 0x06054B50;
constexpr std::uint32_t zip64_end_signature = 0x06064B50;
constexpr std::uint32_t zip64_locator_signature = 0x07064B50;

// The end of central directory record, 22 bytes and a comment of at most 65,535.
namespace end_record {
constexpr std::size_t size = 22;
constexpr std::size_t disk = 4, directory_disk = 6, entries = 10, directory_size = 12,
                      directory_offset = 16, comment_length = 20;
constexpr std::size_t most_comment = 0xFFFF;
} // namespace end_record

// The ZIP64 end of central directory locator, just before the end record.
namespace zip64_locator {
constexpr std::size_t size = 20;
constexpr std::size_t end_offset = 8, disks = 16;
} // namespace zip64_locator

namespace zip64_end {
constexpr std::size_t size = 56;
constexpr std::size_t disk = 16, directory_disk = 20, entries = 32, directory_size = 40,
                      directory_offset = 48;
} // namespace zip64_end

// A central directory entry: 46 bytes, then its name, extra field and comment.
namespace central {
constexpr std::size_t size = 46;
constexpr std::size_t flags = 8, method = 10, crc = 16, compressed_size = 20, size_field = 24,
                      name_length = 28, extra_length = 30, comment_length = 32, disk = 34,
                      local_offset = 42;
} // namespace central

// A local header: 30 bytes, then its name and extra field, then the member's data.
namespace local {
constexpr std::size_t size = 30;
constexpr std::size_t name_length = 26, extra_length = 28;
} // namespace local

// The extra field holding the 64-bit sizes and offset that overflow the entry's own.
constexpr std::uint16_t zip64_extra_id = 0x0001;
constexpr std::uint32_t overflow32 = 0xFFFFFFFF;
constexpr std::uint16_t overflow16 = 0xFFFF;

constexpr std::uint16_t flag_encrypted = 0x0001;
constexpr std::uint16_t flag_strong_encryption = 0x0040;
constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflated = 8;
constexpr std::uint16_t method_aes = 99;

struct method_name {
    std::uint16_t method;
    const char* name;
};

// The methods APPNOTE names, for the refusal of a member compressed by one.
constexpr std::array<method_name, 20> method_names{{
    {1, "shrunk"},     {2, "reduced"},   {3, "reduced"},
    {4, "reduced"},    {5, "reduced"},   {6, "imploded"},
    {7, "tokenized"},  {9, "deflate64"}, {10, "PKWARE DCL imploded"},
    {12, "bzip2"},     {14, "LZMA"},     {16, "IBM z/OS CMPSC"},
    {18, "IBM TERSE"}, {19, "IBM LZ77"}, {93, "Zstandard"},
    {94, "MP3"},       {95, "xz"},       {96, "JPEG"},
    {97, "WavPack"},   {98, "PPMd"},
}};

bool in_file(byte_span b, std::uint64_t offset, std::uint64_t length) {
    return offset <= b.size() && length <= b.size() - offset;
}

bool signature_at(byte_span b, std::size_t offset, std::uint32_t signature) {
    return in_file(b, offset, 4) && le32(b, offset) == signature;
}

// Where the central directory lies and how many entries it has.
struct directory {
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t entries;
};

// The end record: the last signature whose comment ends the file.
std::optional<std::size_t> end_record_at(byte_span b) {
    if (b.size() < end_record::size) return std::nullopt;
    const std::size_t last = b.size() - end_record::size;
    const std::size_t first = last > end_record::most_comment ? last - end_record::most_comment : 0;
    for (std::size_t at = last + 1; at-- > first;)
        if (le32(b, at) == end_signature &&
            at + end_record::size + le16(b, at + end_record::comment_length) == b.size())
            return at;
    return std::nullopt;
}

bool overflows(byte_span b, std::size_t end_at) {
    return le16(b, end_at + end_record::entries) == overflow16 ||
           le32(b, end_at + end_record::directory_size) == overflow32 ||
           le32(b, end_at + end_record::directory_offset) == overflow32;
}

directory zip64_directory(byte_span b, std::size_t end_at, std::string_view name) {
    if (end_at < zip64_locator::size ||
        !signature_at(b, end_at - zip64_locator::size, zip64_locator_signature))
        bad_archive(name, "its end record overflows but there is no ZIP64 locator");
    const std::size_t locator_at = end_at - zip64_locator::size;
    if (le32(b, locator_at + zip64_locator::disks) > 1)
        bad_archive(name, "it is split over several disks, which is not read");
    const std::uint64_t record = le64(b, locator_at + zip64_locator::end_offset);
    if (!in_file(b, record, zip64_end::size) ||
        le32(b, static_cast<std::size_t>(record)) != zip64_end_signature)
        bad_archive(name, "its ZIP64 end record is missing or lies outside the file");
    const auto at = static_cast<std::size_t>(record);
    if (le32(b, at + zip64_end::disk) != 0 || le32(b, at + zip64_end::directory_disk) != 0)
        bad_archive(name, "it is split over several disks, which is not read");
    return {le64(b, at + zip64_end::directory_offset), le64(b, at + zip64_end::directory_size),
            le64(b, at + zip64_end::entries)};
}

directory directory_of(byte_span b, std::string_view name) {
    const std::optional<std::size_t> end_at = end_record_at(b);
    if (!end_at) bad_archive(name, "it has no end of central directory record");
    if (le16(b, *end_at + end_record::disk) != 0 ||
        le16(b, *end_at + end_record::directory_disk) != 0)
        bad_archive(name, "it is split over several disks, which is not read");
    const directory d = overflows(b, *end_at)
                            ? zip64_directory(b, *end_at, name)
                            : directory{le32(b, *end_at + end_record::directory_offset),
                                        le32(b, *end_at + end_record::directory_size),
                                        le16(b, *end_at + end_record::entries)};
    if (!in_file(b, d.offset, d.size))
        bad_archive(name, "its central directory lies outside the file");
    if (d.entries > d.size / central::size)
        bad_archive(name, "its central directory of " + grouped(d.size) + " bytes cannot hold " +
                              grouped(d.entries) + " entries");
    return d;
}

// The 64-bit values of a ZIP64 extra field, in their order, for the fields that overflow.
void read_zip64_extra(byte_span extra, archive_member& m, bool size_over, bool compressed_over,
                      bool offset_over, std::string_view name) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = le16(extra, at);
        const std::size_t length = le16(extra, at + 2);
        if (extra.size() - at - 4 < length) break;
        if (id == zip64_extra_id) {
            const byte_span field = extra.subspan(at + 4, length);
            std::size_t next = 0;
            for (auto [over, value] :
                 {std::pair{size_over, &m.size}, std::pair{compressed_over, &m.compressed_size},
                  std::pair{offset_over, &m.offset}}) {
                if (!over) continue;
                if (field.size() - next < 8)
                    bad_archive(name, "the ZIP64 field of " + shown_name(m) + " is too short");
                *value = le64(field, next);
                next += 8;
            }
            return;
        }
        at += 4 + length;
    }
    if (size_over || compressed_over || offset_over)
        bad_archive(name, "the sizes of " + shown_name(m) + " overflow but it has no ZIP64 field");
}

// The entry at `at` of the central directory `dir`, and where the next begins.
archive_member entry_at(byte_span dir, std::size_t& at, std::string_view name) {
    if (dir.size() - at < central::size || le32(dir, at) != central_signature)
        bad_archive(name, "its central directory is damaged at entry offset " + std::to_string(at));
    const std::size_t name_length = le16(dir, at + central::name_length);
    const std::size_t extra_length = le16(dir, at + central::extra_length);
    const std::size_t comment_length = le16(dir, at + central::comment_length);
    const std::size_t total = central::size + name_length + extra_length + comment_length;
    if (dir.size() - at < total) bad_archive(name, "its central directory ends inside an entry");
    archive_member m;
    const auto* text = reinterpret_cast<const char*>(dir.data() + at + central::size);
    m.name.assign(text, name_length);
    const std::uint16_t flags = le16(dir, at + central::flags);
    m.method = le16(dir, at + central::method);
    m.encrypted =
        (flags & (flag_encrypted | flag_strong_encryption)) != 0 || m.method == method_aes;
    m.crc = le32(dir, at + central::crc);
    m.compressed_size = le32(dir, at + central::compressed_size);
    m.size = le32(dir, at + central::size_field);
    m.offset = le32(dir, at + central::local_offset);
    m.is_folder = !m.name.empty() && m.name.back() == '/';
    if (le16(dir, at + central::disk) != 0 && le16(dir, at + central::disk) != overflow16)
        bad_archive(name, shown_name(m) + " lies on another disk, which is not read");
    read_zip64_extra(dir.subspan(at + central::size + name_length, extra_length), m,
                     m.size == overflow32, m.compressed_size == overflow32, m.offset == overflow32,
                     name);
    at += total;
    return m;
}

std::string method_text(std::uint16_t method) {
    const auto named = std::find_if(method_names.begin(), method_names.end(),
                                    [method](const method_name& n) { return n.method == method; });
    return "method " + std::to_string(method) +
           (named == method_names.end() ? "" : std::string(" (") + named->name + ")");
}

// Where the member's data begin, by its local header.
std::uint64_t data_offset(byte_span b, const archive_member& m, std::string_view name) {
    if (!in_file(b, m.offset, local::size) ||
        le32(b, static_cast<std::size_t>(m.offset)) != local_signature)
        bad_archive(name, "the local header of " + shown_name(m) + " is missing");
    const auto at = static_cast<std::size_t>(m.offset);
    const std::uint64_t data = m.offset + local::size + le16(b, at + local::name_length) +
                               le16(b, at + local::extra_length);
    if (!in_file(b, data, m.compressed_size))
        bad_archive(name, shown_name(m) + " runs past the end of the file");
    return data;
}

std::vector<std::uint8_t> inflate_member(byte_span stored, const archive_member& m,
                                         std::string_view name) {
    inflated out = inflate_raw(stored, static_cast<std::size_t>(m.size));
    switch (out.how) {
    case inflated::end::whole:
        break;
    case inflated::end::past_limit:
        bad_archive(name, shown_name(m) + " inflates past its stated size of " + grouped(m.size) +
                              " bytes");
    case inflated::end::damaged:
        bad_archive(name, "the compressed data of " + shown_name(m) + " are damaged");
    case inflated::end::cut_short:
        bad_archive(name, "the compressed data of " + shown_name(m) + " end early, after " +
                              grouped(out.bytes.size()) + " bytes");
    }
    if (out.bytes.size() != m.size)
        bad_archive(name, shown_name(m) + " inflates to " + grouped(out.bytes.size()) +
                              " bytes, not " + "its stated " + grouped(m.size));
    return std::move(out.bytes);
}

} // namespace

std::string shown_name(const archive_member& m) {
    std::string text = m.name;
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

bool is_zip(byte_span bytes) {
    return signature_at(bytes, 0, local_signature) || signature_at(bytes, 0, end_signature);
}

std::vector<archive_member> zip_members(byte_span bytes, std::string_view name) {
    const directory d = directory_of(bytes, name);
    const byte_span dir =
        bytes.subspan(static_cast<std::size_t>(d.offset), static_cast<std::size_t>(d.size));
    std::vector<archive_member> members;
    members.reserve(static_cast<std::size_t>(d.entries));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < d.entries; ++i)
        members.push_back(entry_at(dir, at, name));
    return members;
}

std::string member_refusal(const archive_member& m) {
    if (m.encrypted) return "encrypted";
    if (m.method != method_stored && m.method != method_deflated)
        return "compressed by " + method_text(m.method);
    return "";
}

std::vector<std::uint8_t> zip_extract(byte_span bytes, const archive_member& m, std::size_t limit,
                                      std::string_view name) {
    if (m.is_folder) bad_archive(name, shown_name(m) + " is a folder");
    if (const std::string why = member_refusal(m); !why.empty())
        bad_archive(name, shown_name(m) + " is " + why + ", which is not read");
    if (m.size > limit)
        bad_archive(name, shown_name(m) + " is " + grouped(m.size) + " bytes, more than the " +
                              grouped(limit) + " read");
    const std::uint64_t data = data_offset(bytes, m, name);
    const byte_span stored =
        bytes.subspan(static_cast<std::size_t>(data), static_cast<std::size_t>(m.compressed_size));
    std::vector<std::uint8_t> out;
    if (m.method == method_stored) {
        if (m.compressed_size != m.size)
            bad_archive(name, shown_name(m) + " is stored in " + grouped(m.compressed_size) +
                                  " bytes but states " + grouped(m.size));
        out.assign(stored.begin(), stored.end());
    } else {
        out = inflate_member(stored, m, name);
    }
    if (crc32_of(out) != m.crc)
        bad_archive(name, "the CRC-32 of " + shown_name(m) + " does not match");
    return out;
}

} // namespace m3snap

#include "archive/gzip.hpp"

#include <array>
#include <string>

#include "bytes/le.hpp"
#include "bytes/text.hpp"
#include "bytes/zlib.hpp"
#include "errors/errors.hpp"

namespace m3snap {

namespace {

using byte_span = std::span<const std::uint8_t>;

constexpr std::array<std::uint8_t, 3> signature{0x1F, 0x8B, 0x08}; // ID1, ID2, CM = deflate
constexpr std::size_t header_size = 10;
constexpr std::size_t flags_at = 3;
constexpr std::size_t trailer_size = 8; // CRC32, ISIZE

namespace flag {
constexpr std::uint8_t hcrc = 0x02, extra = 0x04, name = 0x08, comment = 0x10;
constexpr std::uint8_t reserved = 0xE0;
} // namespace flag

// What reading one member has reached.
struct member_reader {
    byte_span file;
    std::size_t at;    // the next byte of the member
    std::size_t start; // of the member, for messages
    std::string_view name;

    [[noreturn]] void fail(const std::string& what) const {
        bad_archive(name, "the gzip member at offset " + std::to_string(start) + " " + what);
    }
    void need(std::size_t n, const char* what) const {
        if (file.size() - at < n) fail(std::string("ends inside its ") + what);
    }
};

// Passes over a zero-terminated field.
void skip_text(member_reader& r, const char* what) {
    while (true) {
        r.need(1, what);
        if (r.file[r.at++] == 0) return;
    }
}

// Reads the header up to the deflate stream.
void read_header(member_reader& r) {
    r.need(header_size, "header");
    const std::uint8_t flags = r.file[r.at + flags_at];
    if ((flags & flag::reserved) != 0) r.fail("sets reserved flags (" + hex(flags, 2) + ")");
    r.at += header_size;
    if ((flags & flag::extra) != 0) {
        r.need(2, "extra field");
        const std::size_t length = le16(r.file, r.at);
        r.at += 2;
        r.need(length, "extra field");
        r.at += length;
    }
    if ((flags & flag::name) != 0) skip_text(r, "file name");
    if ((flags & flag::comment) != 0) skip_text(r, "file comment");
    if ((flags & flag::hcrc) != 0) {
        r.need(2, "header CRC");
        const std::uint32_t crc = crc32_of(r.file.subspan(r.start, r.at - r.start));
        if ((crc & 0xFFFF) != le16(r.file, r.at)) r.fail("has a header CRC that does not match");
        r.at += 2;
    }
}

// Appends the member's bytes to `out`, never past `limit` in all.
void read_member(member_reader& r, std::vector<std::uint8_t>& out, std::size_t limit) {
    read_header(r);
    inflated got = inflate_raw(r.file.subspan(r.at), limit - out.size());
    switch (got.how) {
    case inflated::end::whole:
        break;
    case inflated::end::past_limit:
        bad_archive(r.name, "it inflates past " + grouped(limit) + " bytes, more than is read");
    case inflated::end::damaged:
        r.fail("has damaged compressed data");
    case inflated::end::cut_short:
        r.fail("ends inside its compressed data");
    }
    r.at += got.used;
    r.need(trailer_size, "CRC and size");
    if (crc32_of(got.bytes) != le32(r.file, r.at)) r.fail("has a CRC-32 that does not match");
    if (static_cast<std::uint32_t>(got.bytes.size()) != le32(r.file, r.at + 4))
        r.fail("inflates to " + grouped(got.bytes.size()) + " bytes, not the size it states");
    r.at += trailer_size;
    out.insert(out.end(), got.bytes.begin(), got.bytes.end());
}

} // namespace

bool is_gzip(byte_span bytes) {
    return bytes.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), bytes.begin());
}

std::vector<std::uint8_t> gunzip(byte_span bytes, std::size_t limit, std::string_view name) {
    if (!is_gzip(bytes)) bad_archive(name, "it does not begin as a gzip file (1F 8B 08)");
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < bytes.size();) {
        if (!is_gzip(bytes.subspan(at)))
            bad_archive(name, grouped(bytes.size() - at) + " bytes after offset " +
                                  std::to_string(at) + " are not a gzip member");
        member_reader r{bytes, at, at, name};
        read_member(r, out, limit);
        at = r.at;
    }
    return out;
}

} // namespace m3snap

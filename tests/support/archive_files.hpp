// ZIP archives and gzip members built from the formats alone (APPNOTE, RFC 1952), for the
// tests that need a shape no tool at hand writes (a ZIP64 central directory of small
// members) and for the fuzz corpus, which is built without tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes/zlib.hpp"
#include "fixtures.hpp"

namespace af {

using fx::bytes;

inline void put16(bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(bytes& b, std::uint32_t v) {
    put16(b, v);
    put16(b, v >> 16);
}
inline void put64(bytes& b, std::uint64_t v) {
    put32(b, static_cast<std::uint32_t>(v));
    put32(b, static_cast<std::uint32_t>(v >> 32));
}
inline void put_text(bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
}

// A zlib stream less its 2-byte header and 4-byte Adler-32: the raw deflate stream.
inline bytes raw_deflate(const bytes& data) {
    const bytes z = m3snap::deflate_stream(data);
    return bytes(z.begin() + 2, z.end() - 4);
}

struct zip_entry {
    std::string name;
    bytes data;
    bool deflated = true;
};

enum class zip_shape {
    plain,
    data_descriptor, // bit 3: zeros in the local header, the values after the data
    zip64,           // every size and offset in ZIP64 fields, and the ZIP64 end records
};

inline bytes zip_file(const std::vector<zip_entry>& entries, zip_shape shape) {
    constexpr std::uint32_t over = 0xFFFFFFFF;
    const bool z64 = shape == zip_shape::zip64;
    const bool descriptor = shape == zip_shape::data_descriptor;
    bytes out, central;
    for (const zip_entry& e : entries) {
        const bytes stored = e.deflated ? raw_deflate(e.data) : e.data;
        const std::uint32_t crc = m3snap::crc32_of(e.data);
        const std::uint16_t flags = descriptor ? 0x0008 : 0;
        const std::uint16_t method = e.deflated ? 8 : 0;
        const std::uint64_t offset = out.size();
        bytes extra;
        if (z64) {
            put16(extra, 1);
            put16(extra, 24);
            put64(extra, e.data.size());
            put64(extra, stored.size());
            put64(extra, offset);
        }
        put32(out, 0x04034B50);
        put16(out, z64 ? 45 : 20);
        put16(out, flags);
        put16(out, method);
        put32(out, 0); // time and date
        put32(out, descriptor ? 0 : crc);
        put32(out, descriptor ? 0 : z64 ? over : static_cast<std::uint32_t>(stored.size()));
        put32(out, descriptor ? 0 : z64 ? over : static_cast<std::uint32_t>(e.data.size()));
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        put_text(out, e.name);
        out.insert(out.end(), stored.begin(), stored.end());
        if (descriptor) {
            put32(out, 0x08074B50);
            put32(out, crc);
            put32(out, static_cast<std::uint32_t>(stored.size()));
            put32(out, static_cast<std::uint32_t>(e.data.size()));
        }
        put32(central, 0x02014B50);
        put16(central, z64 ? 45 : 20);
        put16(central, z64 ? 45 : 20);
        put16(central, flags);
        put16(central, method);
        put32(central, 0);
        put32(central, crc);
        put32(central, z64 ? over : static_cast<std::uint32_t>(stored.size()));
        put32(central, z64 ? over : static_cast<std::uint32_t>(e.data.size()));
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, static_cast<std::uint32_t>(extra.size()));
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0);
        put32(central, 0);
        put32(central, z64 ? over : static_cast<std::uint32_t>(offset));
        put_text(central, e.name);
        central.insert(central.end(), extra.begin(), extra.end());
    }
    const std::uint64_t central_at = out.size();
    out.insert(out.end(), central.begin(), central.end());
    if (z64) {
        const std::uint64_t record_at = out.size();
        put32(out, 0x06064B50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, central.size());
        put64(out, central_at);
        put32(out, 0x07064B50);
        put32(out, 0);
        put64(out, record_at);
        put32(out, 1);
    }
    put32(out, 0x06054B50);
    put32(out, 0); // disks
    put16(out, z64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    put16(out, z64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    put32(out, z64 ? over : static_cast<std::uint32_t>(central.size()));
    put32(out, z64 ? over : static_cast<std::uint32_t>(central_at));
    put16(out, 0);
    return out;
}

// A gzip member of `data`; with `all_fields`, one with FEXTRA, FNAME, FCOMMENT and FHCRC.
inline bytes gzip_member(const bytes& data, bool all_fields) {
    bytes m{0x1F, 0x8B, 0x08, static_cast<std::uint8_t>(all_fields ? 0x1E : 0), 1, 2, 3, 4, 0, 3};
    if (all_fields) {
        put16(m, 6);
        put_text(m, "AP");
        put16(m, 2);
        put_text(m, "xy");
        put_text(m, std::string("game.z80") + '\0' + "a comment" + '\0');
        put16(m, m3snap::crc32_of(m) & 0xFFFF);
    }
    const bytes stream = raw_deflate(data);
    m.insert(m.end(), stream.begin(), stream.end());
    put32(m, m3snap::crc32_of(data));
    put32(m, static_cast<std::uint32_t>(data.size()));
    return m;
}

} // namespace af

#include "convert/identify.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

#include "archive/gzip.hpp"
#include "archive/zip.hpp"
#include "bytes/le.hpp"
#include "bytes/text.hpp"
#include "dsk/container.hpp"
#include "dsk/disk.hpp"
#include "errors/errors.hpp"
#include "m3/header.hpp"
#include "m3/loader.hpp"
#include "sna/sna_reader.hpp"
#include "szx/szx_reader.hpp"
#include "z80/z80_reader.hpp"

namespace m3snap {

namespace {

using byte_span = std::span<const std::uint8_t>;

// The marks that every M3 data header carries, and where.
struct header_mark {
    std::size_t offset;
    std::string_view text;
};
constexpr header_mark data_marks[] = {{2, "<KALPEX2>"}, {40, "*KALPEX2"}};

// The parts of a loader file that differ from one snapshot to another: the data file's
// name, where its screen block lies, and the sound registers.
struct byte_range {
    std::size_t from;
    std::size_t to;
};
constexpr byte_range loader_fields[] = {
    {loader_field::name_field, loader_field::name_field + loader_field::name_field_size},
    {loader_field::screen_offset, loader_field::screen_offset + 2},
    {loader_field::sound, loader_field::line1_end},
};

bool holds_text(byte_span b, std::size_t offset, std::string_view text) {
    return b.size() >= offset + text.size() &&
           std::equal(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}

bool in_loader_field(std::size_t i) {
    return std::any_of(std::begin(loader_fields), std::end(loader_fields),
                       [i](const byte_range& r) { return i >= r.from && i < r.to; });
}

// A +3DOS BASIC program of the loader's size whose program is the loader's, but for the
// data file's name and the sound registers. A copy made off a disk by a tool that knows no
// +3DOS headers may carry the rest of its last record.
bool is_m3_loader(byte_span b) {
    if (b.size() < loader_size || b.size() - loader_size >= record_size) return false;
    const std::optional<plus3dos_header> h = plus3dos_header_of(b);
    if (!h || h->type != 0 || h->length != loader_size) return false;
    for (std::size_t i = plus3dos_header_size; i < loader_size; ++i)
        if (!in_loader_field(i) && b[i] != m3loader_template[i]) return false;
    return true;
}

// The signatures of the files that are no snapshots, and what each is.
struct other_signature {
    std::string_view bytes;
    other_kind kind;
};
constexpr other_signature other_signatures[] = {
    {{"ZXTape!\x1A", 8}, other_kind::tape},
    {{"Rar!\x1A\x07", 6}, other_kind::rar},
    {{"7z\xBC\xAF\x27\x1C", 6}, other_kind::seven_zip},
};

// The name suffixes that tell a kind when the contents do not.
struct other_suffix {
    std::string_view suffix;
    other_kind kind;
};
constexpr other_suffix other_suffixes[] = {
    {".tap", other_kind::tape}, {".tzx", other_kind::tape}, {".zip", other_kind::zip},
    {".gz", other_kind::gzip},  {".rar", other_kind::rar},  {".7z", other_kind::seven_zip},
};

constexpr std::size_t scr_size = 6912;

// A .TAP block: its length word counts the flag byte, the data and the checksum byte.
constexpr std::size_t tap_length_size = 2;
constexpr std::size_t tap_shortest_block = 2;

bool is_tap(byte_span b) {
    if (b.empty()) return false;
    for (std::size_t at = 0; at < b.size();) {
        if (b.size() - at < tap_length_size) return false;
        const std::size_t length = le16(b, at);
        at += tap_length_size;
        if (length < tap_shortest_block || b.size() - at < length) return false;
        std::uint8_t check = 0;
        for (std::size_t i = at; i < at + length; ++i)
            check ^= b[i];
        if (check != 0) return false;
        at += length;
    }
    return true;
}

other_kind by_contents(byte_span b) {
    if (is_zip(b)) return other_kind::zip;
    if (is_gzip(b)) return other_kind::gzip;
    for (const other_signature& s : other_signatures)
        if (holds_text(b, 0, s.bytes)) return s.kind;
    return is_tap(b) ? other_kind::tape : other_kind::none;
}

other_kind by_name(std::string_view name) {
    for (const other_suffix& s : other_suffixes)
        if (ends_with_any_case(name, s.suffix)) return s.kind;
    return other_kind::none;
}

bool is_m3_data(byte_span b) {
    return b.size() >= m3dhdr_size &&
           std::all_of(std::begin(data_marks), std::end(data_marks),
                       [b](const header_mark& m) { return holds_text(b, m.offset, m.text); });
}

} // namespace

file_kind identify(byte_span bytes) {
    if (has_dsk_signature(bytes)) return file_kind::disk_image;
    if (is_m3_loader(bytes)) return file_kind::m3_loader;
    if (is_m3_data(bytes)) return file_kind::m3_data;
    if (has_szx_signature(bytes)) return file_kind::szx;
    if (bytes.size() == sna_48k_size) return file_kind::sna_48k;
    if (is_sna_size(bytes.size())) return file_kind::sna_128k;
    return file_kind::z80;
}

namespace {

// A .Z80 file misnamed stays a snapshot: the name tells only what the readers refuse.
bool reads_as_snapshot(byte_span bytes, std::string_view name) {
    try {
        read_snapshot(bytes, name);
        return true;
    } catch (const failure&) {
        return false;
    }
}

} // namespace

other_kind identify_other(byte_span bytes, std::string_view name) {
    const file_kind kind = identify(bytes);
    if (kind != file_kind::z80 && kind != file_kind::sna_48k && kind != file_kind::sna_128k)
        return other_kind::none;
    if (const other_kind k = by_contents(bytes); k != other_kind::none) return k;
    if (kind != file_kind::z80) return other_kind::none;
    if (is_scr(bytes) && !ends_with_any_case(name, ".z80")) return other_kind::screen;
    const other_kind named = by_name(name);
    return named == other_kind::none || reads_as_snapshot(bytes, name) ? other_kind::none : named;
}

std::string_view not_read_because(other_kind kind) {
    switch (kind) {
    case other_kind::tape:
        return "a tape image, not a snapshot: load it in an emulator and save a snapshot";
    case other_kind::rar:
        return "a RAR archive, which is not read: unpack it first";
    case other_kind::seven_zip:
        return "a 7z archive, which is not read: unpack it first";
    default:
        return "";
    }
}

bool is_scr(byte_span bytes) {
    return bytes.size() == scr_size;
}

snapshot_read read_snapshot(byte_span bytes, std::string_view name) {
    if (has_szx_signature(bytes)) return read_szx(bytes, name);
    return is_sna_size(bytes.size()) ? read_sna(bytes, name) : read_z80(bytes, name);
}

snapshot_read read_snapshot_file(const source_file& source) {
    // Far beyond the largest snapshot of any machine M3 can hold.
    constexpr std::size_t snapshot_limit = std::size_t{4} << 20;
    if (source.bytes.size() > snapshot_limit)
        bad_snapshot(source.name, "it is longer than any snapshot");
    if (source.read_failed) bad_snapshot(source.name, "it cannot be read");
    return read_snapshot(source.bytes, source.name);
}

} // namespace m3snap

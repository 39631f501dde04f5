#include "dsk/disk.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "bytes/le.hpp"
#include "errors/errors.hpp"

namespace m3snap {

namespace {

constexpr std::size_t entry_size = 32;
constexpr std::size_t record_size = 128;
constexpr std::size_t records_per_extent = 128; // 16K, one logical extent
constexpr std::uint8_t free_user = 0xE5;
constexpr unsigned max_user = 15;
constexpr std::uint8_t padding = 0x1A;

// Directory entry fields.
constexpr std::size_t de_user = 0;
constexpr std::size_t de_name = 1;
constexpr std::size_t de_extent_low = 12; // XL, 5 bits
constexpr std::size_t de_byte_count = 13;
constexpr std::size_t de_extent_high = 14; // XH, 6 bits
constexpr std::size_t de_records = 15;     // RC, records in the last logical extent
constexpr std::size_t de_blocks = 16;

// The format record in track 0 sector 1 of a +3 disk.
constexpr std::size_t fr_sides = 1;
constexpr std::size_t fr_tracks = 2;
constexpr std::size_t fr_sectors = 3;
constexpr std::size_t fr_size_code = 4;
constexpr std::size_t fr_reserved = 5;
constexpr std::size_t fr_block_shift = 6;
constexpr std::size_t fr_directory_blocks = 7;
constexpr std::size_t fr_size = 16;

// The +3DOS header.
constexpr std::string_view header_signature = "PLUS3DOS\x1A";
constexpr std::size_t hd_length = 11;
constexpr std::size_t hd_type = 15;
constexpr std::size_t hd_param1 = 16;
constexpr std::size_t hd_param2 = 18;
constexpr std::size_t hd_param3 = 20;
constexpr std::size_t hd_checksum = 127;

// The layouts that do not depend on a format record: the standard +3 disk (also
// what an all-0xE5 format record means) and the two CPC disks +3DOS reads.
constexpr plus3_layout layout_of(std::uint8_t first_id, unsigned reserved) {
    const std::size_t data = std::size_t{40 - reserved} * 9 * 512;
    return {40, 1, 9, first_id, 512, reserved, 1024, 2, data / 1024, 64, false};
}
constexpr plus3_layout standard_plus3 = layout_of(0x01, 1);
constexpr plus3_layout cpc_system = layout_of(0x41, 2);
constexpr plus3_layout cpc_data = layout_of(0xC1, 0);

std::string number(std::size_t n) {
    return std::to_string(n);
}

plus3_layout recorded_layout(const std::uint8_t* record, const std::string& image) {
    if (std::all_of(record, record + fr_size, [](std::uint8_t b) { return b == 0xE5; }))
        return standard_plus3;
    auto bad = [&](const std::string& what) { bad_image(image, "format record " + what); };
    const unsigned sidedness = record[fr_sides] & 0x03;
    if (sidedness > 1) bad("gives sides in an order +3DOS does not use");
    if (record[fr_tracks] == 0 || record[fr_sectors] == 0) bad("gives no tracks or no sectors");
    if (record[fr_size_code] > 6) bad("gives a sector size above 8K");
    if (record[fr_block_shift] < 3 || record[fr_block_shift] > 7)
        bad("gives a block size outside 1K-16K");
    plus3_layout l{};
    l.tracks = record[fr_tracks];
    l.sides = sidedness + 1;
    l.sectors = record[fr_sectors];
    l.first_id = 1;
    l.sector_size = std::size_t{128} << record[fr_size_code];
    l.reserved = record[fr_reserved];
    l.block_size = std::size_t{128} << record[fr_block_shift];
    l.directory_blocks = record[fr_directory_blocks];
    if (l.reserved >= l.tracks * l.sides) bad("reserves every track");
    const std::size_t data =
        std::size_t{l.tracks * l.sides - l.reserved} * l.sectors * l.sector_size;
    l.blocks = data / l.block_size;
    l.wide_blocks = l.blocks > 256;
    if (l.wide_blocks && l.block_size < 2048) bad("gives 1K blocks on a disk of over 256K");
    if (l.directory_blocks == 0 || l.directory_blocks >= l.blocks)
        bad("gives a directory of no blocks or of the whole disk");
    l.directory_entries = static_cast<unsigned>(l.directory_blocks * l.block_size / entry_size);
    return l;
}

plus3_layout read_layout(const dsk_container& disk) {
    const std::optional<std::uint8_t> id = disk.first_sector_id(0, 0);
    if (!id) bad_image(disk.name(), "track 0 holds no sectors");
    if ((*id & 0xC0) == 0x40) return cpc_system;
    if ((*id & 0xC0) == 0xC0) return cpc_data;
    const sector_place place = disk.sector(0, 0, 1);
    if (place.size < fr_size) bad_image(disk.name(), "track 0 sector 1 is too short");
    return recorded_layout(disk.bytes().data() + place.offset, disk.name());
}

// The name of a directory entry as +3DOS matches it: without attribute bits, upper case.
plus3_name name_in(const std::uint8_t* e) {
    plus3_name n;
    std::transform(e + de_name, e + de_name + n.size(), n.begin(), [](std::uint8_t b) {
        const auto c = static_cast<std::uint8_t>(b & 0x7F);
        return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
    });
    return n;
}

} // namespace

std::optional<plus3dos_header> plus3dos_header_of(std::span<const std::uint8_t> contents) {
    if (contents.size() < plus3dos_header_size ||
        !std::equal(header_signature.begin(), header_signature.end(), contents.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        return std::nullopt;
    unsigned sum = 0;
    for (std::size_t i = 0; i < hd_checksum; ++i)
        sum += contents[i];
    if ((sum & 0xFF) != contents[hd_checksum]) return std::nullopt;
    const std::uint32_t length =
        le16(contents, hd_length) | std::uint32_t{le16(contents, hd_length + 2)} << 16;
    return plus3dos_header{length, contents[hd_type], le16(contents, hd_param1),
                           le16(contents, hd_param2), le16(contents, hd_param3)};
}

disk_image::disk_image(std::vector<std::uint8_t> bytes, std::string name)
    : disk_(std::move(bytes), std::move(name)), layout_(read_layout(disk_)) {
    const plus3_layout& l = layout_;
    for (unsigned t = l.reserved; t < l.tracks * l.sides; ++t) {
        for (unsigned s = 0; s < l.sectors; ++s) {
            const auto id = static_cast<std::uint8_t>(l.first_id + s);
            const sector_place p = disk_.sector(t / l.sides, t % l.sides, id);
            if (p.size != l.sector_size)
                bad_image(disk_.name(), "track " + number(t / l.sides) + " side " +
                                            number(t % l.sides) + " sector " + number(id) +
                                            " holds " + number(p.size) + " bytes, not " +
                                            number(l.sector_size));
            sector_at_.push_back(p.offset);
        }
    }
    directory();
}

disk_image disk_image::blank(std::string name) {
    return disk_image(blank_plus3_image(), std::move(name));
}

std::size_t disk_image::pointers_per_entry() const {
    return layout_.wide_blocks ? 8 : 16;
}

std::size_t disk_image::records_per_entry() const {
    return pointers_per_entry() * layout_.block_size / record_size;
}

void disk_image::copy_out(std::size_t at, std::span<std::uint8_t> to) const {
    const std::size_t ss = layout_.sector_size;
    for (std::size_t done = 0; done < to.size();) {
        const std::size_t pos = at + done;
        const std::size_t n = std::min(ss - pos % ss, to.size() - done);
        std::memcpy(to.data() + done, disk_.bytes().data() + sector_at_[pos / ss] + pos % ss, n);
        done += n;
    }
}

void disk_image::copy_in(std::size_t at, std::span<const std::uint8_t> from) {
    const std::size_t ss = layout_.sector_size;
    for (std::size_t done = 0; done < from.size();) {
        const std::size_t pos = at + done;
        const std::size_t n = std::min(ss - pos % ss, from.size() - done);
        std::memcpy(disk_.bytes().data() + sector_at_[pos / ss] + pos % ss, from.data() + done, n);
        done += n;
    }
}

const std::uint8_t* disk_image::entry(std::size_t e) const {
    const std::size_t pos = e * entry_size;
    const std::size_t ss = layout_.sector_size;
    return disk_.bytes().data() + sector_at_[pos / ss] + pos % ss;
}

std::uint8_t* disk_image::entry(std::size_t e) {
    return const_cast<std::uint8_t*>(std::as_const(*this).entry(e));
}

std::size_t disk_image::records_in(const std::uint8_t* e) const {
    const std::size_t extent = e[de_extent_low] + std::size_t{32} * e[de_extent_high];
    return extent % (records_per_entry() / records_per_extent) * records_per_extent + e[de_records];
}

std::size_t disk_image::block_number(const std::uint8_t* e, std::size_t k) const {
    return layout_.wide_blocks ? le16(e, de_blocks + 2 * k) : e[de_blocks + k];
}

void disk_image::set_block_number(std::uint8_t* e, std::size_t k, std::size_t block) {
    if (layout_.wide_blocks)
        put_le16(e, de_blocks + 2 * k, static_cast<std::uint16_t>(block));
    else
        e[de_blocks + k] = static_cast<std::uint8_t>(block);
}

disk_image::directory_state disk_image::directory() const {
    directory_state d;
    d.used_blocks.assign(layout_.blocks, false);
    std::fill_n(d.used_blocks.begin(), layout_.directory_blocks, true);
    const std::size_t groups = records_per_entry() / records_per_extent; // extents per entry
    auto damaged = [&](std::size_t e, const std::string& what) {
        bad_image(disk_.name(), "directory entry " + number(e) + " " + what);
    };
    for (std::size_t e = 0; e < layout_.directory_entries; ++e) {
        const std::uint8_t* p = entry(e);
        if (p[de_user] == free_user) {
            d.free_entries.push_back(e);
            continue;
        }
        if (p[de_user] > max_user) continue; // a label or time stamps: no blocks
        if (p[de_extent_low] > 31 || p[de_extent_high] > 63) damaged(e, "has a bad extent number");
        if (p[de_records] > records_per_extent) damaged(e, "counts over 128 records");
        for (std::size_t k = 0; k < pointers_per_entry(); ++k) {
            const std::size_t b = block_number(p, k);
            if (b == 0) continue;
            if (b >= layout_.blocks) damaged(e, "points outside the disk");
            if (b < layout_.directory_blocks) damaged(e, "points at the directory");
            if (d.used_blocks[b]) damaged(e, "shares block " + number(b) + " with another file");
            d.used_blocks[b] = true;
        }
        const std::size_t extent = p[de_extent_low] + std::size_t{32} * p[de_extent_high];
        const std::size_t group = extent / groups;
        const plus3_name n = name_in(p);
        auto it = std::find_if(d.files.begin(), d.files.end(), [&](const file_entries& f) {
            return f.user == p[de_user] && f.name == n;
        });
        if (it == d.files.end()) {
            d.files.push_back({p[de_user], n, {}, 0, 0});
            it = d.files.end() - 1;
        }
        std::vector<std::size_t>& entries = it->entries;
        if (entries.size() <= group) entries.resize(group + 1, layout_.directory_entries);
        if (entries[group] != layout_.directory_entries) damaged(e, "repeats an extent");
        entries[group] = e;
        if (group + 1 == entries.size()) { // the highest entry so far
            it->records = records_in(p);
            it->last_bytes = p[de_byte_count] < record_size ? p[de_byte_count] : 0;
        }
    }
    for (file_entries& f : d.files) {
        if (std::count(f.entries.begin(), f.entries.end(), layout_.directory_entries) != 0)
            bad_image(disk_.name(), "file " + plus3_text(f.name) + " lacks an extent");
        f.records += (f.entries.size() - 1) * records_per_entry();
        for (std::size_t g = 0; g < f.entries.size(); ++g) {
            if (g + 1 < f.entries.size() && records_in(entry(f.entries[g])) != records_per_entry())
                bad_image(disk_.name(),
                          "file " + plus3_text(f.name) + " has an extent short of the next");
            const std::size_t in_entry =
                std::min(records_per_entry(), f.records - g * records_per_entry());
            const std::size_t needed =
                (in_entry * record_size + layout_.block_size - 1) / layout_.block_size;
            for (std::size_t k = 0; k < needed; ++k)
                if (block_number(entry(f.entries[g]), k) == 0)
                    bad_image(disk_.name(), "file " + plus3_text(f.name) + " lacks a block");
        }
    }
    return d;
}

const disk_image::file_entries* disk_image::find(const directory_state& d,
                                                 const plus3_name& name) const {
    for (const file_entries& f : d.files)
        if (f.user == 0 && f.name == name) return &f;
    return nullptr;
}

std::vector<std::uint8_t> disk_image::contents(const file_entries& f) const {
    std::vector<std::uint8_t> out(f.records * record_size);
    const std::size_t per_block = layout_.block_size;
    for (std::size_t at = 0; at < out.size(); at += per_block) {
        const std::size_t index = at / per_block;
        const std::uint8_t* e = entry(f.entries[index / pointers_per_entry()]);
        const std::size_t block = block_number(e, index % pointers_per_entry());
        const std::size_t n = std::min(per_block, out.size() - at);
        copy_out(block * per_block, std::span(out).subspan(at, n));
    }
    if (const auto h = plus3dos_header_of(out))
        out.resize(std::min<std::size_t>(h->length, out.size()));
    else if (f.last_bytes != 0 && f.records != 0)
        out.resize(out.size() - record_size + f.last_bytes);
    return out;
}

std::vector<disk_file> disk_image::files() const {
    std::vector<disk_file> list;
    for (const file_entries& f : directory().files) {
        const std::vector<std::uint8_t> c = contents(f);
        list.push_back({f.user, f.name, c.size(), plus3dos_header_of(c)});
    }
    return list;
}

std::optional<std::vector<std::uint8_t>> disk_image::read(const plus3_name& name) const {
    const directory_state d = directory();
    const file_entries* f = find(d, name);
    if (!f) return std::nullopt;
    return contents(*f);
}

void disk_image::erase(const file_entries& f) {
    for (std::size_t e : f.entries)
        entry(e)[de_user] = free_user;
}

bool disk_image::remove(const plus3_name& name) {
    const directory_state d = directory();
    const file_entries* f = find(d, name);
    if (!f) return false;
    erase(*f);
    return true;
}

std::size_t disk_image::free_blocks() const {
    const directory_state d = directory();
    return static_cast<std::size_t>(std::count(d.used_blocks.begin(), d.used_blocks.end(), false));
}

std::size_t disk_image::free_entries() const {
    return directory().free_entries.size();
}

void disk_image::write(const plus3_name& name, std::span<const std::uint8_t> contents) {
    directory_state d = directory();
    std::vector<std::size_t> entries = d.free_entries;
    if (const file_entries* old = find(d, name)) {
        for (std::size_t e : old->entries) {
            entries.push_back(e);
            for (std::size_t k = 0; k < pointers_per_entry(); ++k)
                if (const std::size_t b = block_number(entry(e), k); b != 0)
                    d.used_blocks[b] = false;
        }
        std::sort(entries.begin(), entries.end());
    }
    const std::size_t records = (contents.size() + record_size - 1) / record_size;
    const std::size_t blocks_needed =
        (contents.size() + layout_.block_size - 1) / layout_.block_size;
    const std::size_t entries_needed =
        std::max<std::size_t>(1, (records + records_per_entry() - 1) / records_per_entry());
    std::vector<std::size_t> blocks;
    for (std::size_t b = 0; b < d.used_blocks.size() && blocks.size() < blocks_needed; ++b)
        if (!d.used_blocks[b]) blocks.push_back(b);
    if (blocks.size() < blocks_needed) bad_image(disk_.name(), "disk full");
    if (entries.size() < entries_needed) bad_image(disk_.name(), "directory full");

    if (const file_entries* old = find(d, name)) erase(*old);
    std::vector<std::uint8_t> padded(records * record_size, padding);
    std::copy(contents.begin(), contents.end(), padded.begin());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::size_t at = i * layout_.block_size;
        const std::size_t n = std::min(layout_.block_size, padded.size() - at);
        copy_in(blocks[i] * layout_.block_size,
                std::span<const std::uint8_t>(padded).subspan(at, n));
    }
    const std::size_t groups = records_per_entry() / records_per_extent;
    for (std::size_t g = 0; g < entries_needed; ++g) {
        std::uint8_t* e = entry(entries[g]);
        std::fill_n(e, entry_size, std::uint8_t{0});
        std::copy(name.begin(), name.end(), e + de_name);
        const std::size_t in_entry =
            std::min(records_per_entry(), records - g * records_per_entry());
        const std::size_t last_extent = in_entry == 0 ? 0 : (in_entry - 1) / records_per_extent;
        const std::size_t extent = g * groups + last_extent;
        e[de_extent_low] = static_cast<std::uint8_t>(extent % 32);
        e[de_extent_high] = static_cast<std::uint8_t>(extent / 32);
        e[de_byte_count] = 0;
        e[de_records] = static_cast<std::uint8_t>(in_entry - last_extent * records_per_extent);
        const std::size_t first = g * pointers_per_entry();
        for (std::size_t k = 0; k < pointers_per_entry() && first + k < blocks.size(); ++k)
            set_block_number(e, k, blocks[first + k]);
    }
}

} // namespace m3snap

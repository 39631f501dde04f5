/*
 * Finds sectors inside DSK disk images, standard or extended, and makes blank images in either
 * form. The constructor checks the Disk-Info block and works out where each track block should
 * lie, without looking into the blocks. Each lookup then passes its track through track_fault
 * before it reads any Track-Info byte, and a sector's place comes from walking that track's sector
 * list. find_sector hands a fault back as text, while sector and first_sector_id report it through
 * bad_image.
 */
#include "dsk/container.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "bytes/le.hpp"
#include "errors/errors.hpp"

namespace m3snap {

namespace {

constexpr std::string_view standard_signature = "MV - CPC";
constexpr std::string_view extended_signature = "EXTENDED";
constexpr std::string_view track_signature = "Track-Info";
constexpr std::size_t info_size = 0x100; // Disk-Info and Track-Info blocks

// Disk-Info fields.
constexpr std::size_t di_tracks = 0x30;
constexpr std::size_t di_sides = 0x31;
constexpr std::size_t di_track_size = 0x32; // standard form: every track block's size
constexpr std::size_t di_size_table = 0x34; // extended form: track block sizes / 256

// Track-Info fields and the 8-byte sector information list.
constexpr std::size_t ti_track = 0x10;
constexpr std::size_t ti_head = 0x11;
constexpr std::size_t ti_rate = 0x12;
constexpr std::size_t ti_size_code = 0x14;
constexpr std::size_t ti_sectors = 0x15;
constexpr std::size_t ti_gap = 0x16;
constexpr std::size_t ti_filler = 0x17;
constexpr std::size_t ti_list = 0x18;
constexpr std::size_t si_size = 8;
constexpr std::size_t si_cylinder = 0;
constexpr std::size_t si_head = 1;
constexpr std::size_t si_id = 2;
constexpr std::size_t si_size_code = 3;
constexpr std::size_t si_length = 6; // extended form: bytes of data stored
// (256 - 24) / 8 = 29 entries fit between the list's start and the end of the Track-Info block.
constexpr std::size_t max_listed = (info_size - ti_list) / si_size;
// The size table has one byte for each track and runs to the end of Disk-Info: 256 - 52 = 204
// tracks.
static_assert(max_extended_tracks == info_size - di_size_table);

// The length test comes first, so a span too short for the text gives false and memcmp stays
// inside it.
bool starts_with(std::span<const std::uint8_t> b, std::size_t at, std::string_view s) {
    return at + s.size() <= b.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
}

std::string number(unsigned n) {
    return std::to_string(n);
}

} // namespace

bool has_dsk_signature(std::span<const std::uint8_t> bytes) {
    return starts_with(bytes, 0, standard_signature) || starts_with(bytes, 0, extended_signature);
}

dsk_container::dsk_container(std::vector<std::uint8_t> bytes, std::string name)
    : bytes_(std::move(bytes)), name_(std::move(name)) {
    extended_ = starts_with(bytes_, 0, extended_signature);
    if (!has_dsk_signature(bytes_))
        bad_image(name_, "not a disk image (bad signature)");
    // Must come before the fields below are read: with 256 bytes present, every Disk-Info offset,
    // the whole size table included, is in range.
    if (bytes_.size() < info_size) bad_image(name_, "Disk-Info block cut short");
    cylinders_ = bytes_[di_tracks];
    heads_ = bytes_[di_sides];
    if (heads_ < 1 || heads_ > 2) bad_image(name_, "Disk-Info gives " + number(heads_) + " sides");
    const std::size_t count = std::size_t{cylinders_} * heads_;
    // More than 204 tracks would index past the table. The standard form has one size for all
    // tracks, so it needs no such limit.
    if (extended_ && count > max_extended_tracks)
        bad_image(name_, "Disk-Info lists more tracks than it can hold");
    // Blocks follow each other without gaps: a table byte of 0x13 is 0x1300 bytes, so the first
    // track is at 0x100 and the second at 0x1400. A size of 0 takes no room. Nothing is compared
    // with the file's length here, so an image cut short still opens and fails only for the tracks
    // it lacks.
    std::size_t offset = info_size;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = extended_ ? std::size_t{bytes_[di_size_table + i]} << 8
                                           : std::size_t{le16(bytes_, di_track_size)};
        tracks_.push_back({offset, size});
        offset += size;
    }
}

void dsk_container::damaged(unsigned cyl, unsigned head, const std::string& what) const {
    bad_image(name_, "track " + number(cyl) + " side " + number(head) + " " + what);
}

// Empty when the track can be used. The order of the tests matters, as each makes the next one's
// reads valid: the index first, then a whole info block inside the file, then its signature, then
// a sector count whose entries stay within that block.
std::string dsk_container::track_fault(unsigned cyl, unsigned head) const {
    if (cyl >= cylinders_ || head >= heads_) return "is missing";
    const track_block& t = tracks_[std::size_t{cyl} * heads_ + head];
    if (t.size == 0) return "is missing";
    if (t.size < info_size || t.offset + t.size > bytes_.size()) return "is cut short";
    if (!starts_with(bytes_, t.offset, track_signature)) return "has no Track-Info block";
    if (bytes_[t.offset + ti_sectors] > max_listed) return "lists too many sectors";
    return {};
}

std::size_t dsk_container::track_info(unsigned cyl, unsigned head) const {
    if (const std::string fault = track_fault(cyl, head); !fault.empty()) damaged(cyl, head, fault);
    return tracks_[std::size_t{cyl} * heads_ + head].offset;
}

// Early extended images leave the stored length 0 and mean the size the ID gives.
std::size_t dsk_container::extended_sector_size(std::size_t entry) const {
    const std::size_t stored = le16(bytes_, entry + si_length);
    // The code is capped at 8, which bounds the shift: code 2 gives 512 bytes, and 8 or more gives
    // 32768.
    return stored != 0 ? stored
                       : std::size_t{128} << std::min<unsigned>(bytes_[entry + si_size_code], 8);
}

dsk_container::sector_lookup dsk_container::find_sector(unsigned cyl, unsigned head,
                                                        std::uint8_t id) const {
    if (std::string fault = track_fault(cyl, head); !fault.empty()) return {{}, std::move(fault)};
    const track_block& t = tracks_[std::size_t{cyl} * heads_ + head];
    const std::size_t info = t.offset;
    // The end of the track block, which track_fault has already found to lie within the file.
    const std::size_t end = info + t.size;
    const unsigned code = std::min<unsigned>(bytes_[info + ti_size_code], 8);
    const std::size_t listed = bytes_[info + ti_sectors];
    if (listed == 0) return {{}, "is unformatted"};
    // Data lies in the order of the list, not of the sector IDs, so the sizes of the entries
    // passed over must be added up. With 512-byte sectors, the third entry's data begins at info +
    // 256 + 2 * 512 = info + 1280.
    std::size_t data = info + info_size;
    for (std::size_t k = 0; k < listed; ++k) {
        const std::size_t entry = info + ti_list + k * si_size;
        // In the standard form the track's own size code holds for all its sectors, whatever the
        // entries say; in the extended form each entry has its own size.
        const std::size_t size = extended_ ? extended_sector_size(entry) : std::size_t{128} << code;
        // The first entry with the ID wins; a later duplicate is not reached.
        if (bytes_[entry + si_id] == id) {
            if (data + size > end) return {{}, "has sector " + number(id) + " cut short"};
            return {{data, size}, {}};
        }
        data += size;
    }
    return {{}, "has no sector " + number(id)};
}

sector_place dsk_container::sector(unsigned cyl, unsigned head, std::uint8_t id) const {
    const sector_lookup s = find_sector(cyl, head, id);
    if (!s.fault.empty()) damaged(cyl, head, s.fault);
    return s.place;
}

// An unformatted track gives nothing, but a missing or damaged one is an error. The ID is that of
// the first entry listed, which need not be the lowest.
std::optional<std::uint8_t> dsk_container::first_sector_id(unsigned cyl, unsigned head) const {
    const std::size_t info = track_info(cyl, head);
    if (bytes_[info + ti_sectors] == 0) return std::nullopt;
    return bytes_[info + ti_list + si_id];
}

std::vector<std::uint8_t> blank_dsk(const dsk_geometry& g, bool extended) {
    constexpr std::string_view creator = "m3snap";
    constexpr std::size_t di_creator = 0x22;
    constexpr std::uint8_t format_gap = 0x52;
    constexpr std::uint8_t filler = 0xE5;
    constexpr std::string_view track_line = "Track-Info\r\n";
    const std::string_view signature = extended ? "EXTENDED CPC DSK File\r\nDisk-Info\r\n"
                                                : "MV - CPCEMU Disk-File\r\nDisk-Info\r\n";
    const std::size_t sector_size = std::size_t{128} << g.size_code;
    std::size_t track_size = info_size + g.sectors * sector_size;
    // The extended table counts in units of 256 bytes, so the block is rounded up: nine 128-byte
    // sectors make 256 + 1152 = 1408, stored as 1536 with a table byte of 6. The standard form
    // keeps the size in bytes.
    if (extended) track_size = (track_size + 255) / 256 * 256;
    const std::size_t tracks = std::size_t{g.cylinders} * g.heads;

    // Zero-filled, so fields not set below, and any padding after a track's sectors, stay 0.
    std::vector<std::uint8_t> image(info_size + tracks * track_size, 0x00);
    std::copy(signature.begin(), signature.end(), image.begin());
    std::copy(creator.begin(), creator.end(), image.begin() + di_creator);
    image[di_tracks] = static_cast<std::uint8_t>(g.cylinders);
    image[di_sides] = static_cast<std::uint8_t>(g.heads);
    if (extended)
        std::fill_n(image.begin() + di_size_table, tracks, static_cast<std::uint8_t>(track_size / 256));
    else
        put_le16(image, di_track_size, static_cast<std::uint16_t>(track_size));
    for (std::size_t t = 0; t < tracks; ++t) {
        const std::size_t info = info_size + t * track_size;
        // The sides of a cylinder are neighbours, the order in which track_fault indexes tracks:
        // with two heads, block 5 is cylinder 2, head 1.
        const auto cyl = static_cast<std::uint8_t>(t / g.heads);
        const auto head = static_cast<std::uint8_t>(t % g.heads);
        std::copy(track_line.begin(), track_line.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(info));
        image[info + ti_track] = cyl;
        image[info + ti_head] = head;
        image[info + ti_rate] = 1;     // single or double density
        image[info + ti_rate + 1] = 2; // MFM
        image[info + ti_size_code] = static_cast<std::uint8_t>(g.size_code);
        image[info + ti_sectors] = static_cast<std::uint8_t>(g.sectors);
        image[info + ti_gap] = format_gap;
        image[info + ti_filler] = filler;
        for (unsigned s = 0; s < g.sectors; ++s) {
            const std::size_t entry = info + ti_list + s * si_size;
            image[entry + si_cylinder] = cyl;
            image[entry + si_head] = head;
            // IDs run upward from first_id in list order, without interleave.
            image[entry + si_id] = static_cast<std::uint8_t>(g.first_id + s);
            image[entry + si_size_code] = static_cast<std::uint8_t>(g.size_code);
            // Only the extended form uses the stored length; find_sector does not read it in a
            // standard image.
            if (extended) put_le16(image, entry + si_length, static_cast<std::uint16_t>(sector_size));
        }
        std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(info + info_size),
                    g.sectors * sector_size, filler);
    }
    return image;
}

} // namespace m3snap

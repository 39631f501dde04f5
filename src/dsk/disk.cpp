/*
 * Opens a +3DOS disk held in a .DSK image in memory, lists and reads its files, writes files into
 * it and makes blank images. Construction runs in a fixed order: the layout comes from track 0,
 * then check_tracks finds the image offset of each data sector, then read_directory builds the
 * file index and the block and entry maps through those offsets. Reading goes from the index to
 * block numbers to copy_out. Writing checks the room, erases the old file, allocates blocks,
 * copies the data and writes directory entries. Image bytes, index, maps and free counts describe
 * the same disk, so a change to one needs the matching change to the others.
 */
#include "dsk/disk.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "bytes/le.hpp"
#include "errors/errors.hpp"

namespace m3snap {

namespace {

constexpr std::size_t entry_size = 32;
constexpr std::size_t records_per_extent = 128; // 16K, one logical extent
// Formatting fills sectors with this same byte, so the directory of a blank disk reads as free
// entries without being written.
constexpr std::uint8_t free_user = 0xE5;
// What fills the last record of a file after its bytes.
constexpr std::array<std::uint8_t, record_size> record_padding = [] {
    std::array<std::uint8_t, record_size> r{};
    r.fill(record_fill);
    return r;
}();
constexpr std::uint8_t locoscript_group = 32; // the extent byte of LocoScript's group entries

// Directory entry fields.
constexpr std::size_t de_user = 0;
constexpr std::size_t de_name = 1;
constexpr std::size_t de_extent_low = 12; // XL, 5 bits
constexpr std::size_t de_byte_count = 13;
constexpr std::size_t de_extent_high = 14; // XH, 6 bits
constexpr std::size_t de_records = 15;     // RC, records in the last logical extent
// Sixteen bytes of block numbers: sixteen of one byte, or eight little-endian ones of two bytes on
// a disk with wide_blocks.
constexpr std::size_t de_blocks = 16;

// The format record in track 0 sector 1 of a +3 disk.
constexpr std::size_t fr_type = 0;
constexpr std::size_t fr_sides = 1;
constexpr std::size_t fr_tracks = 2;
constexpr std::size_t fr_sectors = 3;
constexpr std::size_t fr_size_code = 4;
constexpr std::size_t fr_reserved = 5;
constexpr std::size_t fr_block_shift = 6;
constexpr std::size_t fr_directory_blocks = 7;
constexpr std::size_t fr_gaps_end = 10; // the fields end after the two gap lengths
constexpr std::size_t fr_size = std::tuple_size_v<format_record>;

// The +3DOS header.
constexpr std::string_view header_signature = "PLUS3DOS\x1A";
// Four bytes, low byte first, handled as two 16-bit halves at 11 and 13.
constexpr std::size_t hd_length = 11;
constexpr std::size_t hd_type = 15;
constexpr std::size_t hd_param1 = 16;
constexpr std::size_t hd_param2 = 18;
constexpr std::size_t hd_param3 = 20;
constexpr std::size_t hd_checksum = 127;

// The disk types a format record gives.
constexpr std::array<std::string_view, 4> record_types = {"+3", "CPC system", "CPC data", "PCW"};
constexpr std::string_view other_record_type = "custom";

// The layouts that do not depend on a format record: the standard +3 disk (also
// what an all-0xE5 format record means) and the two CPC disks +3DOS reads.
constexpr plus3_layout layout_of(std::uint8_t first_id, unsigned reserved, std::string_view kind) {
    // For the +3 disk this is 39 * 9 * 512 = 179712 bytes, which makes 175 whole 1K blocks; the
    // half block left over is not used. Two of the 175 hold the directory, hence 64 entries of 32
    // bytes.
    const std::size_t data = std::size_t{40 - reserved} * 9 * 512;
    return {40, 1, 9, first_id, 512, reserved, 1024, 2, data / 1024, 64, false, kind};
}
constexpr plus3_layout standard_plus3 = layout_of(0x01, 1, record_types[0]);
constexpr plus3_layout cpc_system = layout_of(0x41, 2, record_types[1]);
constexpr plus3_layout cpc_data = layout_of(0xC1, 0, record_types[2]);
// Stands in sector_at_ for each sector of a track that cannot be read. An offset built on it would
// point outside the image, so block_fault or bad_blocks_ has to rule such blocks out before
// anything is copied.
constexpr std::size_t no_sector = static_cast<std::size_t>(-1);
// Marks an extent group of a file for which no entry was found, and a block that no file's entry
// has claimed.
constexpr std::size_t no_entry = static_cast<std::size_t>(-1);

// The tracks of the data area that cannot be read, one sentence for each run of
// consecutive ones on a side with the same fault: "track 5 side 0 is missing", "tracks 20
// to 39 side 0 are missing", "tracks 20 to 39 sides 0 and 1 are missing".
struct track_fault {
    unsigned cylinder;
    unsigned head;
    std::string what; // "is missing", "has no sector 4"
};

// The verbs a track fault begins with, said of one track and of several.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> fault_verbs = {
    {{"is", "are"}, {"has", "have"}, {"lists", "list"}}};

// Swaps the first word for its plural, so "has no sector 4" becomes "have no sector 4". A text
// whose first word is not in fault_verbs comes back unchanged.
std::string said_of_several(const std::string& what) {
    const std::size_t space = what.find(' ');
    const std::string_view verb = std::string_view(what).substr(0, space);
    for (const auto& [one, several] : fault_verbs)
        if (verb == one) return std::string(several) + what.substr(verb.size());
    return what;
}

// Both ends are included, so a fault on a single track has first equal to last.
struct track_run {
    unsigned first;
    unsigned last;
    unsigned head;
    bool both_sides;
    std::string what;
};

// Relies on the faults of a side coming in rising cylinder order, as check_tracks adds them, since
// a fault is compared with the latest run alone. The texts must match exactly: tracks 5 and 6 that
// lack different sectors make two runs.
std::vector<track_run> runs_of(const std::vector<track_fault>& faults, unsigned sides) {
    std::vector<track_run> runs;
    for (unsigned head = 0; head < sides; ++head)
        for (const track_fault& f : faults) {
            if (f.head != head) continue;
            track_run* last = runs.empty() ? nullptr : &runs.back();
            if (last && last->head == head && last->last + 1 == f.cylinder && last->what == f.what)
                last->last = f.cylinder;
            else
                runs.push_back({f.cylinder, f.cylinder, head, false, f.what});
        }
    // A run of several tracks on side 1 alike to one on side 0 joins it.
    std::vector<track_run> joined;
    for (const track_run& r : runs) {
        const auto same = std::find_if(joined.begin(), joined.end(), [&r](const track_run& j) {
            return j.head != r.head && j.first == r.first && j.last == r.last && j.what == r.what &&
                   j.first < j.last;
        });
        if (same != joined.end())
            same->both_sides = true;
        else
            joined.push_back(r);
    }
    // The runs were gathered side by side, all of side 0 before side 1; sorting puts them in the
    // order of the disk, side 0 first where two begin on the same track.
    std::stable_sort(joined.begin(), joined.end(), [](const track_run& a, const track_run& b) {
        return a.first != b.first ? a.first < b.first : a.head < b.head;
    });
    return joined;
}

std::vector<std::string> track_notes(const std::vector<track_fault>& faults, unsigned sides) {
    std::vector<std::string> notes;
    for (const track_run& r : runs_of(faults, sides)) {
        const std::string side =
            r.both_sides ? "sides 0 and 1" : "side " + std::to_string(r.head);
        if (r.first == r.last)
            notes.push_back("track " + std::to_string(r.first) + " " + side + " " + r.what);
        else
            notes.push_back("tracks " + std::to_string(r.first) +
                            (r.last == r.first + 1 ? " and " : " to ") + std::to_string(r.last) +
                            " " + side + " " + said_of_several(r.what));
    }
    return notes;
}

std::string number(std::size_t n) {
    return std::to_string(n);
}

std::string count(std::size_t n, std::string_view one, std::string_view many) {
    return number(n) + " " + std::string(n == 1 ? one : many);
}

plus3_layout recorded_layout(const std::uint8_t* record, const std::string& image) {
    // This has to come before the checks: 0xE5 as a sector size code is above 6, so an unwritten
    // record would otherwise be refused.
    if (std::all_of(record, record + fr_size, [](std::uint8_t b) { return b == 0xE5; }))
        return standard_plus3;
    auto bad = [&](const std::string& what) { bad_image(image, "format record " + what); };
    // The low two bits alone count: 0x81 in the 720K record gives 1, two sides that alternate.
    // Values 2 and 3 are refused, because check_tracks can number tracks in the alternating order
    // alone.
    const unsigned sidedness = record[fr_sides] & 0x03;
    if (sidedness > 1) bad("gives sides in an order +3DOS does not use");
    if (record[fr_tracks] == 0 || record[fr_sectors] == 0) bad("gives no tracks or no sectors");
    // Code 6 gives 128 << 6 = 8192 bytes.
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
    // A shift of 3 gives 128 << 3 = 1024 bytes, a shift of 4 gives 2048.
    l.block_size = record_size << record[fr_block_shift]; // the shift counts records
    l.directory_blocks = record[fr_directory_blocks];
    // Without this test the unsigned subtraction below could wrap round to a huge track count, or
    // leave a data area of no bytes.
    if (l.reserved >= l.tracks * l.sides) bad("reserves every track");
    const std::size_t data =
        std::size_t{l.tracks * l.sides - l.reserved} * l.sectors * l.sector_size;
    // Rounded down, so each block lies wholly inside the data area and block_fault stays within
    // track_faults_. The 720K disk has 159 * 9 * 512 = 732672 bytes, which gives 357 blocks of 2K.
    l.blocks = data / l.block_size;
    // One byte can number blocks 0 to 255, so 256 blocks still fit the narrow form and the 257th
    // calls for two-byte numbers.
    l.wide_blocks = l.blocks > 256;
    // Eight pointers to 1K blocks cover 64 records, less than one extent of 128. The extents per
    // entry would then come out as 0, and place_extent and records_in divide by that number.
    if (l.wide_blocks && l.block_size < 2048) bad("gives 1K blocks on a disk of over 256K");
    // At least one directory block is needed because block number 0 means "no block" in an entry;
    // with block 0 in the directory, no file can own it. At least one block must also be left for
    // files.
    if (l.directory_blocks == 0 || l.directory_blocks >= l.blocks)
        bad("gives a directory of no blocks or of the whole disk");
    // Two 1K blocks give 64 entries, four 2K blocks give 256.
    l.directory_entries = static_cast<unsigned>(l.directory_blocks * l.block_size / entry_size);
    l.kind =
        record[fr_type] < record_types.size() ? record_types[record[fr_type]] : other_record_type;
    return l;
}

plus3_layout read_layout(const dsk_container& disk) {
    const std::optional<std::uint8_t> id = disk.first_sector_id(0, 0);
    if (!id) bad_image(disk.name(), "track 0 holds no sectors");
    // The top two bits tell the CPC formats apart, so whichever sector the track lists first will
    // do: 0x41 and 0x46 both give 0x40, 0xC1 gives 0xC0.
    if ((*id & 0xC0) == 0x40) return cpc_system;
    if ((*id & 0xC0) == 0xC0) return cpc_data;
    // Any other ID means a disk described by its format record. It is looked up by ID 1, as the
    // first sector listed need not be that one.
    const sector_place place = disk.sector(0, 0, 1);
    // Keeps recorded_layout from reading past the sector into the bytes that follow it in the
    // image.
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

// The file as a message names it: "NAME.TYP", or "N:NAME.TYP" outside user area 0.
std::string file_text(unsigned user, const plus3_name& name) {
    return (user == 0 ? "" : number(user) + ":") + plus3_text(name);
}

} // namespace

std::array<std::uint8_t, plus3dos_header_size> plus3dos_header_bytes(const plus3dos_header& h) {
    constexpr std::array<std::uint8_t, 2> issue_and_version = {0x01, 0x00};
    std::array<std::uint8_t, plus3dos_header_size> b{};
    std::copy(header_signature.begin(), header_signature.end(), b.begin());
    std::copy(issue_and_version.begin(), issue_and_version.end(),
              b.begin() + static_cast<std::ptrdiff_t>(header_signature.size()));
    // The 32-bit length goes out as its low half, then its high half.
    put_le16(b, hd_length, static_cast<std::uint16_t>(h.length));
    put_le16(b, hd_length + 2, static_cast<std::uint16_t>(h.length >> 16));
    b[hd_type] = h.type;
    put_le16(b, hd_param1, h.param1);
    put_le16(b, hd_param2, h.param2);
    put_le16(b, hd_param3, h.param3);
    // Taken last, once every field is in place: the sum of bytes 0 to 126, of which the low eight
    // bits are kept.
    unsigned sum = 0;
    for (std::size_t i = 0; i < hd_checksum; ++i)
        sum += b[i];
    b[hd_checksum] = static_cast<std::uint8_t>(sum);
    return b;
}

// Signature and checksum must both match. A file that merely begins with the signature counts as
// having no header, and is then measured by its records instead of by a length that may mean
// nothing.
std::optional<plus3dos_header> plus3dos_header_of(std::span<const std::uint8_t> contents) {
    // The size is tested first because the comparison and the sum read contents without further
    // bounds checks.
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

// The +3 layout has to stay first: blank_plus3_image and record() take it by index 0. The numbers
// in inner braces are a dsk_geometry: cylinders, heads, sectors, first sector ID, size code.
const std::array<blank_layout, 4> blank_layouts = {{
    // What a +3 writes in track 0 sector 1 when it formats a disk: type 0 (+3), one side,
    // 40 tracks, 9 sectors, 512 bytes (code 2), one reserved track, 1K blocks (shift 3),
    // two directory blocks, gaps 0x2A and 0x52.
    {"plus3",
     "40 tracks, one side, 173K",
     {40, 1, 9, 0x01, 2},
     format_record{0x00, 0x00, 0x28, 0x09, 0x02, 0x01, 0x03, 0x02, 0x2A, 0x52}},
    // Type 3 (double-sided, double-track), sides alternating, 80 tracks, one reserved
    // track, 2K blocks (shift 4), four directory blocks: 256 entries.
    {"plus3-720k",
     "80 tracks, two sides, 706K",
     {80, 2, 9, 0x01, 2},
     format_record{0x03, 0x81, 0x50, 0x09, 0x02, 0x01, 0x04, 0x04, 0x2A, 0x52}},
    // Told by their sector IDs, without a format record.
    {"cpc-system", "CPC system disk, 40 tracks, one side, 169K", {40, 1, 9, 0x41, 2}, std::nullopt},
    {"cpc-data", "CPC data disk, 40 tracks, one side, 178K", {40, 1, 9, 0xC1, 2}, std::nullopt},
}};

// The name must match exactly, case included. The pointer leads into the constant table, so the
// caller has nothing to free; an unknown name gives null.
const blank_layout* find_blank_layout(std::string_view name) {
    const auto l = std::find_if(blank_layouts.begin(), blank_layouts.end(),
                                [name](const blank_layout& b) { return b.name == name; });
    return l == blank_layouts.end() ? nullptr : &*l;
}

std::vector<std::uint8_t> blank_image(const blank_layout& l, bool extended) {
    dsk_container disk(blank_dsk(l.geometry, extended), std::string(l.name));
    // A layout with a record must number its sectors from 1, or the lookup below ends the run. The
    // rest of the sector after the record keeps its 0xE5 filling.
    if (l.record) {
        const sector_place place = disk.sector(0, 0, 1);
        std::copy(l.record->begin(), l.record->end(),
                  disk.bytes().begin() + static_cast<std::ptrdiff_t>(place.offset));
    }
    // bytes() returns a reference, so without the move the whole image would be copied out of the
    // local container.
    return std::move(disk.bytes());
}

std::vector<std::uint8_t> blank_plus3_image() {
    return blank_image(blank_layouts[0], false);
}

// The layout is read from disk_, which therefore has to be declared before layout_ in the class.
// The two calls below depend on each other too: read_directory finds its entries through the
// sector offsets that check_tracks stores.
disk_image::disk_image(std::vector<std::uint8_t> bytes, std::string name)
    : disk_(std::move(bytes), std::move(name)), layout_(read_layout(disk_)) {
    check_tracks();
    read_directory();
}

// The new image goes through the same constructor as one read from a file, so its maps and counts
// come from its own bytes.
disk_image disk_image::blank(std::string name) {
    return disk_image(blank_plus3_image(), std::move(name));
}

disk_image disk_image::blank(const blank_layout& l, std::string name) {
    return disk_image(blank_image(l, false), std::move(name));
}

// The format record a blank of this disk's layout needs: none on a CPC disk, which is told
// by its sector IDs; the +3 one where this disk's is blank; else this disk's own fields.
std::optional<format_record> disk_image::record() const {
    if (layout_.first_id != 1) return std::nullopt;
    const std::uint8_t* own = disk_.bytes().data() + disk_.sector(0, 0, 1).offset;
    if (std::all_of(own, own + fr_size, [](std::uint8_t b) { return b == 0xE5; }))
        return blank_layouts[0].record;
    format_record r{};
    // Takes bytes 0 to 9 of the record; the remaining bytes stay zero instead of carrying over
    // what the other disk holds there.
    std::copy(own, own + fr_gaps_end, r.begin());
    return r;
}

disk_image disk_image::blank_like(const disk_image& first, std::string name) {
    const plus3_layout& l = first.layout_;
    // Two sides of 80 tracks make 160 and fit; two sides of 103 make 206 and do not. Testing it
    // first gives a message that names the disk being copied.
    if (first.disk_.extended() && std::size_t{l.tracks} * l.sides > max_extended_tracks)
        bad_image(first.name(), "the extended form holds no more than " +
                                    number(max_extended_tracks) + " tracks of its layout");
    unsigned code = 0;
    // Turns the sector size back into its code: 512 takes two doublings of 128, so code 2. The
    // loop meets the size exactly, as each layout has a power of two from 128 to 8192.
    while ((std::size_t{128} << code) < l.sector_size)
        ++code;
    // Name and description stay empty, because the finished disk takes its name from the argument
    // below.
    const blank_layout like{
        {}, {}, {l.tracks, l.sides, l.sectors, l.first_id, code}, first.record()};
    return disk_image(blank_image(like, first.disk_.extended()), std::move(name));
}

// A plain member-wise copy is enough: the sector table holds offsets and the index holds entry
// numbers, neither of which points into the first disk's bytes.
disk_image disk_image::copy_named(std::string name) const {
    disk_image copy = *this;
    copy.disk_.rename(std::move(name));
    return copy;
}

std::string disk_image::layout_name() const {
    const plus3_layout& l = layout_;
    // The usual size goes without saying, so such a disk is just "+3"; the 720K one comes out as
    // "PCW 80-track two-sided".
    if (l.tracks == 40 && l.sides == 1) return std::string(l.kind);
    return std::string(l.kind) + " " + number(l.tracks) + "-track " +
           (l.sides == 1 ? "one" : "two") + "-sided";
}

std::string disk_image::form_name() const {
    return disk_.extended() ? "extended" : "standard";
}

// Every track from the first block's on: where its sectors lie, or why it cannot be read.
void disk_image::check_tracks() {
    const plus3_layout& l = layout_;
    std::vector<track_fault> faults;
    // Counts tracks through both sides alternately: on a two-sided disk number 5 is cylinder 2,
    // head 1. The reserved tracks at the start are skipped and not checked.
    for (unsigned t = l.reserved; t < l.tracks * l.sides; ++t) {
        const unsigned cyl = t / l.sides;
        const unsigned head = t % l.sides;
        std::string fault;
        std::vector<std::size_t> offsets;
        // Stops at the first fault, so a track is described by one fault even when several of its
        // sectors are bad.
        for (unsigned s = 0; s < l.sectors && fault.empty(); ++s) {
            const auto id = static_cast<std::uint8_t>(l.first_id + s);
            const dsk_container::sector_lookup found = disk_.find_sector(cyl, head, id);
            fault = found.fault;
            // Positions are turned into sectors by dividing by one sector size, so a sector of
            // another length would put wrong bytes into files even though it can be found.
            if (fault.empty() && found.place.size != l.sector_size)
                fault = "has sector " + number(id) + " of " + number(found.place.size) +
                        " bytes, not " + number(l.sector_size);
            offsets.push_back(found.place.offset);
        }
        if (!fault.empty()) {
            // The bare text is kept for the notes, where equal faults on neighbouring tracks must
            // compare equal; the text with the track's number goes to track_faults_.
            faults.push_back({cyl, head, fault});
            fault = "track " + number(cyl) + " side " + number(head) + " " + fault;
            // Replaces the partial list, so that each track adds exactly l.sectors offsets. Sector
            // s of data track n is then sector_at_[n * l.sectors + s], whatever failed before it.
            offsets.assign(l.sectors, no_sector);
        }
        sector_at_.insert(sector_at_.end(), offsets.begin(), offsets.end());
        // A readable track adds an empty string, which keeps the index equal to the track's place
        // in the data area.
        track_faults_.push_back(std::move(fault));
    }
    notes_ = track_notes(faults, l.sides);
    // After this the whole directory is known to be readable, so entry() can follow sector offsets
    // without testing for no_sector.
    for (std::size_t b = 0; b < l.directory_blocks; ++b)
        if (const std::string& fault = block_fault(b); !fault.empty())
            bad_image(disk_.name(), "the directory cannot be read: " + fault);
}

const std::string& disk_image::block_fault(std::size_t block) const {
    // The function returns a reference, so the answer "no fault" needs a string that outlives the
    // call.
    static const std::string none;
    const std::size_t track_bytes = layout_.sectors * layout_.sector_size;
    // A block may straddle tracks: with 1K blocks and tracks of 4608 bytes, block 4 covers bytes
    // 4096 to 5119 and so touches data tracks 0 and 1. A fault on either spoils it.
    const std::size_t first = block * layout_.block_size / track_bytes;
    const std::size_t last = ((block + 1) * layout_.block_size - 1) / track_bytes;
    for (std::size_t t = first; t <= last; ++t)
        if (!track_faults_[t].empty()) return track_faults_[t];
    return none;
}

std::size_t disk_image::pointers_per_entry() const {
    return layout_.wide_blocks ? 8 : 16;
}

// Sixteen 1K blocks hold 128 records, one extent; sixteen 2K blocks hold 256, two extents in a
// single entry.
std::size_t disk_image::records_per_entry() const {
    return pointers_per_entry() * layout_.block_size / record_size;
}

// `at` counts bytes from the start of the data area. The copy is split at sector borders, because
// neighbouring sectors may lie apart in the image: 100 bytes at 500 take 12 from the first
// 512-byte sector and 88 from the second. The tracks touched must be readable.
void disk_image::copy_out(std::size_t at, std::span<std::uint8_t> to) const {
    const std::size_t ss = layout_.sector_size;
    for (std::size_t done = 0; done < to.size();) {
        const std::size_t pos = at + done;
        const std::size_t n = std::min(ss - pos % ss, to.size() - done);
        std::memcpy(to.data() + done, disk_.bytes().data() + sector_at_[pos / ss] + pos % ss, n);
        done += n;
    }
}

// The way back of copy_out, under the same condition. Bytes are replaced in place, so the image
// keeps its length and the offsets in sector_at_ stay right.
void disk_image::copy_in(std::size_t at, std::span<const std::uint8_t> from) {
    const std::size_t ss = layout_.sector_size;
    for (std::size_t done = 0; done < from.size();) {
        const std::size_t pos = at + done;
        const std::size_t n = std::min(ss - pos % ss, from.size() - done);
        std::memcpy(disk_.bytes().data() + sector_at_[pos / ss] + pos % ss, from.data() + done, n);
        done += n;
    }
}

// The pointer covers a whole entry: sector sizes are multiples of 32, so no entry crosses from one
// sector into the next.
const std::uint8_t* disk_image::entry(std::size_t e) const {
    const std::size_t pos = e * entry_size;
    const std::size_t ss = layout_.sector_size;
    return disk_.bytes().data() + sector_at_[pos / ss] + pos % ss;
}

std::uint8_t* disk_image::entry(std::size_t e) {
    // Casting const away is allowed because this overload runs on an object that is not const,
    // whose bytes may be changed.
    return const_cast<std::uint8_t*>(std::as_const(*this).entry(e));
}

disk_image::file_key disk_image::key_of(std::size_t e) const {
    const std::uint8_t* p = entry(e);
    return {p[de_user], name_in(p)};
}

std::size_t disk_image::records_in(const std::uint8_t* e) const {
    // An entry that spans several extents gives the number of its last one in use, and the extents
    // before that count as full. With 256 records to an entry, extent 3 and a count of 20 give 3 %
    // 2 * 128 + 20 = 148 records.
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

void disk_image::read_directory() {
    first_free_ = 0;
    used_blocks_.assign(layout_.blocks, false);
    shared_blocks_.assign(layout_.blocks, false);
    // Marks the directory's own blocks as taken, so allocate passes them by.
    std::fill_n(used_blocks_.begin(), layout_.directory_blocks, true);
    block_owners owners(layout_.blocks, no_entry);
    entry_free_.assign(layout_.directory_entries, false);
    free_entry_count_ = 0;
    // Going in directory order settles two disputes: the first entry to name a block owns it, and
    // the first to give an extent keeps its place in the file.
    for (std::size_t e = 0; e < layout_.directory_entries; ++e) {
        const std::uint8_t* p = entry(e);
        if (p[de_user] == free_user)
            free_entry(e);
        else if (p[de_user] <= max_user) // above: a label, time stamps or passwords, no blocks
            add_entry(e, p, owners);
    }
    // Waits until all entries are in, since the extents of a file may stand in the directory in
    // any order.
    for (auto& [key, f] : files_)
        check_file(key, f);
    bad_blocks_.resize(layout_.blocks);
    for (std::size_t b = 0; b < layout_.blocks; ++b) {
        bad_blocks_[b] = !block_fault(b).empty();
        // A block counts as free when no file holds it and it can be written. allocate uses the
        // same test, so the count and what it can hand out agree.
        if (!used_blocks_[b] && !bad_blocks_[b]) ++free_count_;
    }
}

// Adds the entry `e` of a file to the index and its blocks to the allocation map.
void disk_image::add_entry(std::size_t e, const std::uint8_t* p, block_owners& owners) {
    auto damaged = [&](const std::string& what) {
        bad_image(disk_.name(), "directory entry " + number(e) + " " + what);
    };
    bool has_blocks = false;
    for (std::size_t k = 0; k < pointers_per_entry(); ++k)
        has_blocks = has_blocks || block_number(p, k) != 0;
    // Without blocks the entry can be left alone: it joins no file, and as it is not marked free,
    // no later write takes its slot. With blocks it would claim disk space for an unknown part of
    // a file, so the run ends.
    if (p[de_extent_low] > 31 || p[de_extent_high] > 63) {
        if (has_blocks) damaged("has a bad extent number");
        notes_.push_back("directory entry " + number(e) +
                         (p[de_extent_low] == locoscript_group && p[de_extent_high] == 0
                              ? " (a LocoScript group entry)"
                              : " (a bad extent number and no blocks)") +
                         " was passed over");
        return;
    }
    if (p[de_records] > records_per_extent) damaged("counts over 128 records");
    const file_key key{p[de_user], name_in(p)};
    // Finds the file or starts it. The entry number `e` is stored just for a new file, so
    // first_entry is its lowest directory entry. The file must exist before claim_blocks runs,
    // because note_shared looks it up with at().
    file_entries& f = files_.try_emplace(key, file_entries{{}, {}, 0, 0, e, {}, {}}).first->second;
    place_extent(e, p, key, f);
    claim_blocks(e, p, key, f, owners);
}

void disk_image::place_extent(std::size_t e, const std::uint8_t* p, const file_key& key,
                              file_entries& f) {
    const std::size_t groups = records_per_entry() / records_per_extent; // extents per entry
    const std::size_t extent = p[de_extent_low] + std::size_t{32} * p[de_extent_high];
    // With two extents to an entry, extents 2 and 3 both belong to group 1, the file's second
    // entry.
    const std::size_t group = extent / groups;
    // Places skipped over are filled with no_entry, by which check_file later sees that an extent
    // is missing.
    if (f.entries.size() <= group) f.entries.resize(group + 1, no_entry);
    // The first entry keeps the place. The later one goes into repeats so that erase frees it
    // along with the others, and the fault keeps the file from being read with a guess at which
    // entry is right.
    if (f.entries[group] != no_entry) {
        const std::string what = "directory entry " + number(e) + " repeats an extent";
        notes_.push_back("directory entry " + number(e) + " of file " +
                         file_text(key.user, key.name) + " repeats an extent");
        if (f.fault.empty()) f.fault = what;
        f.repeats.push_back(e);
        return;
    }
    f.entries[group] = e;
    if (group + 1 == f.entries.size()) { // the highest entry so far
        // Holds the records of the highest entry alone for now; check_file adds those of the
        // entries before it once their number is known.
        f.records = records_in(p);
        // 0 stands for "not given", which size_of takes as a full last record; a count of a whole
        // record or more is treated the same way.
        f.last_bytes = p[de_byte_count] < record_size ? p[de_byte_count] : 0;
    }
}

void disk_image::claim_blocks(std::size_t e, const std::uint8_t* p, const file_key& key,
                              file_entries& f, block_owners& owners) {
    std::vector<std::string_view> wrong; // what the entry names that no file may
    std::map<file_key, std::vector<std::size_t>> shared;
    for (std::size_t k = 0; k < pointers_per_entry(); ++k) {
        const std::size_t b = block_number(p, k);
        if (b == 0) continue;
        // Both tests come before the maps are used: the first keeps the index in range, the second
        // keeps out directory blocks, which are marked used but have no owner for key_of to look
        // up.
        const std::string_view where = b >= layout_.blocks             ? "points outside the disk"
                                       : b < layout_.directory_blocks ? "points at the directory"
                                                                       : "";
        if (!where.empty()) {
            // Each complaint is made once per entry, however many of its pointers are wrong.
            if (std::find(wrong.begin(), wrong.end(), where) == wrong.end()) wrong.push_back(where);
            continue;
        }
        // The earlier entry stays the owner. The block is marked shared, so that releasable_blocks
        // does not free it when one of its files goes.
        if (used_blocks_[b]) {
            shared[key_of(owners[b])].push_back(b);
            shared_blocks_[b] = true;
            continue;
        }
        used_blocks_[b] = true;
        owners[b] = e;
    }
    const std::string file = file_text(key.user, key.name);
    for (std::string_view what : wrong) {
        notes_.push_back("directory entry " + number(e) + " of file " + file + " " +
                         std::string(what));
        if (f.fault.empty()) f.fault = "directory entry " + number(e) + " " + std::string(what);
    }
    // Grouped by the other file, so ten blocks shared with one file make one note and not ten.
    for (const auto& [other, blocks] : shared)
        note_shared(e, key, blocks, other);
}

// The entry `e` of the file `key` names `blocks`, which an entry of `other` named first.
void disk_image::note_shared(std::size_t e, const file_key& key,
                             const std::vector<std::size_t>& blocks, const file_key& other) {
    // "block 3 TAIL" or "3 blocks TAIL, the first block 3".
    auto which = [&blocks](const std::string& tail) {
        return blocks.size() == 1 ? "block " + number(blocks[0]) + tail
                                  : number(blocks.size()) + " blocks" + tail +
                                        ", the first block " + number(blocks[0]);
    };
    const std::string file = file_text(key.user, key.name);
    const std::string entry_text = "directory entry " + number(e) + " of file " + file;
    // The block was named before by the same file, in this entry or an earlier one. Unlike a
    // fault, a doubt does not stop the file from being read; files() hands it on beside the file's
    // data.
    if (other == key) {
        notes_.push_back(entry_text + " names " + which(" a second time"));
        file_entries& f = files_.at(key);
        if (f.doubt.empty()) f.doubt = "names " + which(" twice");
        return;
    }
    const std::string other_file = file_text(other.user, other.name);
    notes_.push_back(entry_text + " shares " + which(" with file " + other_file));
    // Both files are put in doubt, since the directory does not tell whose data the blocks hold.
    // Each keeps the first doubt it was given.
    for (const auto& [one, with] : {std::pair{key, other_file}, std::pair{other, file}}) {
        file_entries& f = files_.at(one);
        if (f.doubt.empty()) f.doubt = "shares " + which(" with file " + with);
    }
}

// Every extent of the file is there, all but the last full, each with the blocks it needs;
// nothing is asked of a file that a directory entry keeps from being read.
void disk_image::check_file(const file_key& key, file_entries& f) const {
    auto damaged = [&](const std::string& what) {
        bad_image(disk_.name(), "file " + file_text(key.user, key.name) + " " + what);
    };
    if (!f.fault.empty()) {
        // The size is still worked out, as files() lists it for a file that cannot be read. The
        // list of entries has at least one place by now, so the subtraction cannot wrap.
        f.records += (f.entries.size() - 1) * records_per_entry();
        return;
    }
    if (std::count(f.entries.begin(), f.entries.end(), no_entry) != 0) damaged("lacks an extent");
    f.records += (f.entries.size() - 1) * records_per_entry();
    for (std::size_t g = 0; g < f.entries.size(); ++g) {
        // Each entry but the last must be full, because blocks_of and the record count treat the
        // file as one unbroken run.
        if (g + 1 < f.entries.size() && records_in(entry(f.entries[g])) != records_per_entry())
            damaged("has an extent short of the next");
        const std::size_t in_entry =
            std::min(records_per_entry(), f.records - g * records_per_entry());
        // Rounded up to whole blocks: a file of 130 records on a disk with 1K blocks needs 16
        // blocks in its first entry and 1 in its second.
        const std::size_t needed =
            (in_entry * record_size + layout_.block_size - 1) / layout_.block_size;
        for (std::size_t k = 0; k < needed; ++k)
            if (block_number(entry(f.entries[g]), k) == 0) damaged("lacks a block");
    }
}

std::vector<std::size_t> disk_image::blocks_of(const file_entries& f) const {
    // For files without a fault, whose pointers check_file has tested; a faulty one may have
    // no_entry among its entries, so callers look at the fault first. With 16 pointers to an
    // entry, block 17 of the file is pointer 1 of entry 1.
    const std::size_t n = (f.records * record_size + layout_.block_size - 1) / layout_.block_size;
    std::vector<std::size_t> blocks;
    for (std::size_t i = 0; i < n; ++i)
        blocks.push_back(
            block_number(entry(f.entries[i / pointers_per_entry()]), i % pointers_per_entry()));
    return blocks;
}

std::vector<std::size_t> disk_image::releasable_blocks(const file_entries& f) const {
    std::vector<std::size_t> blocks;
    // A faulty file gives nothing back, since its list of blocks cannot be relied on; they stay
    // marked as used.
    if (!f.fault.empty()) return blocks;
    for (std::size_t b : blocks_of(f))
        if (!shared_blocks_[b]) blocks.push_back(b);
    return blocks;
}

std::string disk_image::file_fault(const file_entries& f) const {
    // Has to be asked before blocks_of, which follows the file's entries without testing them.
    if (!f.fault.empty()) return f.fault;
    for (std::size_t b : blocks_of(f))
        if (const std::string& fault = block_fault(b); !fault.empty()) return fault;
    return {};
}

std::vector<std::uint8_t> disk_image::contents(const file_key& key, const file_entries& f) const {
    if (const std::string fault = file_fault(f); !fault.empty())
        bad_image(disk_.name(),
                  "file " + file_text(key.user, key.name) + " cannot be read: " + fault);
    // Read in whole records first, because the true length may stand in a header that is part of
    // the data.
    std::vector<std::uint8_t> out(f.records * record_size);
    const std::vector<std::size_t> blocks = blocks_of(f);
    const std::size_t per_block = layout_.block_size;
    // The last block is copied just as far as the records go: 9 records on 1K blocks make 1152
    // bytes, 1024 from the first block and 128 from the second.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::size_t at = i * per_block;
        copy_out(blocks[i] * per_block,
                 std::span(out).subspan(at, std::min(per_block, out.size() - at)));
    }
    out.resize(size_of(f, plus3dos_header_of(out)));
    return out;
}

// The +3DOS header in the first record of a file that can be read.
std::optional<plus3dos_header> disk_image::header_of(const file_entries& f) const {
    // A file without records has no first block to look in. The caller must already have found the
    // file free of faults.
    if (f.records == 0) return std::nullopt;
    std::array<std::uint8_t, record_size> first;
    copy_out(block_number(entry(f.entries[0]), 0) * layout_.block_size, first);
    return plus3dos_header_of(first);
}

// What read() gives of the file: the length its +3DOS header gives, else its records up to
// the byte count of the last one, else all its records.
std::size_t disk_image::size_of(const file_entries& f,
                                const std::optional<plus3dos_header>& header) const {
    const std::size_t all = f.records * record_size;
    // The header may claim more than the file's records hold, so its length is cut to what is
    // there.
    if (header) return std::min<std::size_t>(header->length, all);
    // With 9 records and a byte count of 76 the size is 1152 - 128 + 76 = 1100 bytes.
    if (f.last_bytes != 0 && f.records != 0) return all - record_size + f.last_bytes;
    return all;
}

std::vector<disk_file> disk_image::files() const {
    std::vector<const file_map::value_type*> order;
    for (const file_map::value_type& f : files_)
        order.push_back(&f);
    // The index is sorted by its key; this puts the files back in the order of their first
    // directory entries.
    std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
        return a->second.first_entry < b->second.first_entry;
    });
    std::vector<disk_file> list;
    for (const auto* f : order) {
        const auto& [key, entries] = *f;
        std::string fault = file_fault(entries);
        // The size given for an unreadable file is that of all its records, because no header can
        // be trusted to shorten it.
        if (!fault.empty()) {
            list.push_back({key.user, key.name, entries.records * record_size, std::nullopt,
                            std::move(fault), {}});
            continue;
        }
        const std::optional<plus3dos_header> h = header_of(entries);
        list.push_back({key.user, key.name, size_of(entries, h), h, {}, entries.doubt});
    }
    return list;
}

bool disk_image::has_name(const plus3_name& name) const {
    // Looks through each user area, unlike first_entry and read, which ask about one.
    for (unsigned user = 0; user <= max_user; ++user)
        if (files_.count({user, name}) != 0) return true;
    return false;
}

std::optional<std::size_t> disk_image::first_entry(unsigned user, const plus3_name& name) const {
    const auto f = files_.find({user, name});
    if (f == files_.end()) return std::nullopt;
    return f->second.first_entry;
}

// A file that is not there gives nothing; one that is there but cannot be read ends the run in
// contents().
std::optional<std::vector<std::uint8_t>> disk_image::read(unsigned user,
                                                          const plus3_name& name) const {
    const auto f = files_.find({user, name});
    if (f == files_.end()) return std::nullopt;
    return contents(f->first, f->second);
}


std::size_t disk_image::free_blocks() const {
    return free_count_;
}

disk_image::file_space disk_image::space_for(std::size_t size) const {
    // On a standard +3 disk 20000 bytes take 157 records, 20 blocks and 2 entries. An empty file
    // takes no block but still one entry, without which it would not exist.
    const std::size_t records = (size + record_size - 1) / record_size;
    return {(size + layout_.block_size - 1) / layout_.block_size,
            std::max<std::size_t>(1, (records + records_per_entry() - 1) / records_per_entry())};
}

void disk_image::write(unsigned user, const plus3_name& name,
                       std::span<const std::uint8_t> contents) {
    const auto old = files_.find({user, name});
    const file_space needed = space_for(contents.size());
    // Comes before anything is changed, so a file that does not fit ends the run with the old one
    // still in place. The old file is erased before allocating, since its blocks and entries are
    // counted as room for the new one.
    check_room(needed, old);
    if (old != files_.end()) erase(old);
    const std::vector<std::size_t> blocks = allocate(needed.blocks);
    copy_file_in(blocks, contents);
    write_entries(user, name, blocks, (contents.size() + record_size - 1) / record_size,
                  needed.entries);
}

// The disk has the blocks and the directory the entries, once the old file is gone.
void disk_image::check_room(const file_space& needed, file_map::const_iterator old) const {
    std::vector<std::size_t> released; // free again once the old file goes
    std::size_t entries = 0;
    // Counts what erase will give back: the entries that exist, repeated ones included, and the
    // blocks that belong to this file alone.
    if (old != files_.end()) {
        released = releasable_blocks(old->second);
        entries = old->second.entries.size() + old->second.repeats.size() -
                  static_cast<std::size_t>(
                      std::count(old->second.entries.begin(), old->second.entries.end(), no_entry));
    }
    // Released blocks on damaged tracks are left out, as allocate would not hand them out either.
    const std::size_t free =
        free_count_ +
        static_cast<std::size_t>(std::count_if(released.begin(), released.end(),
                                               [this](std::size_t b) { return !bad_blocks_[b]; }));
    if (free < needed.blocks) {
        // Wanted for the message alone: blocks that no file would hold but that cannot be written,
        // so the user sees why the disk looks fuller than its files.
        std::size_t on_damaged_tracks = 0;
        for (std::size_t b = 0; b < layout_.blocks; ++b)
            if (bad_blocks_[b] &&
                (!used_blocks_[b] || std::count(released.begin(), released.end(), b) != 0))
                ++on_damaged_tracks;
        bad_image(disk_.name(),
                  "the disk is full: the file needs " + count(needed.blocks, "block", "blocks") +
                      " (" + number(needed.blocks * layout_.block_size / 1024) + "K) and " +
                      number(free) + (free == 1 ? " is" : " are") + " free" +
                      (on_damaged_tracks == 0
                           ? ""
                           : " (" + number(on_damaged_tracks) + " more lie on damaged tracks)"));
    }
    const std::size_t spare = entries + free_entry_count_;
    if (spare < needed.entries)
        bad_image(disk_.name(), "the directory is full: the file needs " +
                                    count(needed.entries, "entry", "entries") + " and " +
                                    number(spare) + (spare == 1 ? " is" : " are") + " free");
}

// The file's entries are free, and the blocks only it used.
void disk_image::erase(file_map::iterator f) {
    for (std::size_t b : releasable_blocks(f->second)) {
        // Keeps allocate's starting point right: no usable free block may lie below first_free_,
        // or it would be missed by later writes. Blocks on damaged tracks become unused but do not
        // enter the free count.
        used_blocks_[b] = false;
        if (!bad_blocks_[b]) ++free_count_;
        first_free_ = std::min(first_free_, b);
    }
    for (const std::vector<std::size_t>* entries : {&f->second.entries, &f->second.repeats})
        for (std::size_t e : *entries) {
            // A file with a fault may be removed while some of its extents are missing.
            if (e == no_entry) continue;
            // The user byte alone frees an entry on the disk; free_entry records the same in the
            // map.
            entry(e)[de_user] = free_user;
            free_entry(e);
        }
    // Comes last, because the loops above read the lists held in this element.
    files_.erase(f);
}

// The first `n` free blocks, in order, that lie on tracks that can be written.
std::vector<std::size_t> disk_image::allocate(std::size_t n) {
    std::vector<std::size_t> blocks;
    blocks.reserve(n);
    // Relies on check_room having found `n` blocks; otherwise the list would come out short.
    std::size_t b = first_free_;
    for (; b < layout_.blocks && blocks.size() < n; ++b)
        if (!used_blocks_[b] && !bad_blocks_[b]) {
            blocks.push_back(b);
            used_blocks_[b] = true;
            --free_count_;
        }
    // Everything below `b` is now used or on a damaged track, so the next search can begin there.
    first_free_ = b;
    return blocks;
}

// `contents` into `blocks`, the rest of the last record filled.
void disk_image::copy_file_in(const std::vector<std::size_t>& blocks,
                              std::span<const std::uint8_t> contents) {
    // 1100 bytes are padded to 1152. On 1K blocks the first takes 1024 bytes, the second the other
    // 76 and 52 of padding; the rest of the second block keeps its old bytes.
    const std::size_t padded = (contents.size() + record_size - 1) / record_size * record_size;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::size_t at = i * layout_.block_size;
        const std::size_t n = std::min(layout_.block_size, padded - at);
        const std::size_t given = std::min(n, contents.size() - std::min(at, contents.size()));
        copy_in(blocks[i] * layout_.block_size,
                contents.subspan(std::min(at, contents.size()), given));
        // The rest of the last record; less than a record.
        copy_in(blocks[i] * layout_.block_size + given,
                std::span<const std::uint8_t>(record_padding).first(n - given));
    }
}

void disk_image::free_entry(std::size_t e) {
    // An entry already marked is not counted again, so free_entry_count_ stays equal to the number
    // of marks.
    if (entry_free_[e]) return;
    entry_free_[e] = true;
    ++free_entry_count_;
}

// The first free entries, one for each extent group of a file of `records` in `blocks`.
void disk_image::write_entries(unsigned user, const plus3_name& name,
                               const std::vector<std::size_t>& blocks, std::size_t records,
                               std::size_t count) {
    std::vector<std::size_t> entries;
    entries.reserve(count);
    // The slots need not be neighbours, and check_room has made sure there are enough of them.
    for (std::size_t e = 0; e < entry_free_.size() && entries.size() < count; ++e)
        if (entry_free_[e]) entries.push_back(e);
    const std::size_t groups = records_per_entry() / records_per_extent;
    for (std::size_t g = 0; g < count; ++g) {
        std::uint8_t* e = entry(entries[g]);
        entry_free_[entries[g]] = false;
        --free_entry_count_;
        // Clears what an earlier file left: unused block pointers must be 0, and a byte count of 0
        // means that none is given.
        std::fill_n(e, entry_size, std::uint8_t{0});
        e[de_user] = static_cast<std::uint8_t>(user);
        std::copy(name.begin(), name.end(), e + de_name);
        const std::size_t in_entry =
            std::min(records_per_entry(), records - g * records_per_entry());
        // The entry carries the number of its last extent and the records in that one. For 148
        // records in an entry of 256 the extent is 147 / 128 = 1 and the count 148 - 128 = 20,
        // which records_in turns back into 148. A full entry gives 1 and 128, not 2 and 0.
        const std::size_t last_extent = in_entry == 0 ? 0 : (in_entry - 1) / records_per_extent;
        const std::size_t extent = g * groups + last_extent;
        // The number is split in two fields: extent 35 is stored as 3 low and 1 high.
        e[de_extent_low] = static_cast<std::uint8_t>(extent % 32);
        e[de_extent_high] = static_cast<std::uint8_t>(extent / 32);
        e[de_records] = static_cast<std::uint8_t>(in_entry - last_extent * records_per_extent);
        const std::size_t first = g * pointers_per_entry();
        for (std::size_t k = 0; k < pointers_per_entry() && first + k < blocks.size(); ++k)
            set_block_number(e, k, blocks[first + k]);
    }
    // Taken before the list is moved away below. The slots were gathered in rising order, so the
    // first is the lowest, and space_for asks for at least one.
    const std::size_t lowest = entries.front();
    // The index gets what reading the directory again would give. No byte count is kept, so a file
    // without a +3DOS header reads back with its last record's padding: 1100 bytes written come
    // back as 1152.
    files_[{user, name}] = file_entries{std::move(entries), {}, records, 0, lowest, {}, {}};
}

} // namespace m3snap

/*
 * Works out what a file holds from its bytes and its name, and puts it into words. describe_file
 * sends disk images to describe_disk, which lists the files and then matches loaders with data
 * files; anything else goes to describe_one, which tries the loader, then the data file, then the
 * snapshot readers. Both paths use the same tests and the same data_text, so a data file is
 * described alike on a disk and on its own. data_text and loader_target do not check the size of
 * what they read, so they must be called only after is_m3_data or is_m3_loader has accepted the
 * bytes.
 */
#include "info/info.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "bytes/le.hpp"
#include "driver/errors.hpp"
#include "dsk/disk.hpp"
#include "dsk/listing.hpp"
#include "dsk/name.hpp"
#include "m3/header.hpp"
#include "m3/loader.hpp"
#include "m3/naming.hpp"
#include "machine/snapshot_reader.hpp"
#include "sna/sna_reader.hpp"
#include "z80/z80_reader.hpp"

namespace m3snap {

namespace {

using byte_span = std::span<const std::uint8_t>;

constexpr std::string_view dsk_signatures[] = {"MV - CPC", "EXTENDED"};
// A file copied in whole records can be longer than its contents by less than one record;
// is_m3_loader allows for that.
constexpr std::size_t cpm_record = 128;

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
// Each range excludes its `to`. is_m3_loader skips these bytes and wants all others behind the
// header to equal the template, so a new field that varies between snapshots needs a range here,
// or its loaders are no longer recognised.
constexpr byte_range loader_fields[] = {
    {loff::name_field, loff::name_field + loff::name_field_size},
    {loff::screen_offset, loff::screen_offset + 2},
    {loff::sound, loff::line1_end},
};

char lower(char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// `suffix` must be given in lower case, since only the characters of `name` are folded.
bool ends_with_any_case(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return lower(a) == b; });
}

// The length test comes first, so a file too short for the text just does not match.
bool holds_text(byte_span b, std::size_t offset, std::string_view text) {
    return b.size() >= offset + text.size() &&
           std::equal(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}

// The name alone is enough: a .dsk file without a known signature still goes to the disk reader,
// and is not reported as an unknown file.
bool is_disk_image(byte_span b, std::string_view name) {
    if (ends_with_any_case(name, ".dsk")) return true;
    return std::any_of(std::begin(dsk_signatures), std::end(dsk_signatures),
                       [b](std::string_view s) { return holds_text(b, 0, s); });
}

bool in_loader_field(std::size_t i) {
    return std::any_of(std::begin(loader_fields), std::end(loader_fields),
                       [i](const byte_range& r) { return i >= r.from && i < r.to; });
}

// A +3DOS BASIC program of the loader's size whose program is the loader's, but for the
// data file's name and the sound registers. A copy made off a disk by a tool that knows no
// +3DOS headers may carry the rest of its last record.
bool is_m3_loader(byte_span b) {
    // The first test protects the subtraction, which would wrap around for a shorter file. Up to
    // 127 extra bytes are accepted.
    if (b.size() < loader_size || b.size() - loader_size >= cpm_record) return false;
    const std::optional<plus3dos_header> h = plus3dos_header_of(b);
    if (!h || h->type != 0 || h->length != loader_size) return false;
    // Starts behind the header, whose type and length have been checked above. The template is
    // indexed by the same offsets as the file, so it has room for a header too.
    for (std::size_t i = plus3dos_header_size; i < loader_size; ++i)
        if (!in_loader_field(i) && b[i] != m3loader_template[i]) return false;
    return true;
}

bool is_m3_data(byte_span b) {
    return b.size() >= m3dhdr_size &&
           std::all_of(std::begin(data_marks), std::end(data_marks),
                       [b](const header_mark& m) { return holds_text(b, m.offset, m.text); });
}

// "0x", four digits and the ending zero take seven of the eight characters; the mask keeps the
// number to four digits.
std::string hex_word(unsigned v) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%04X", v & 0xFFFFu);
    return text.data();
}

std::string model_text(bool is_128k) {
    return is_128k ? "Spectrum 128K" : "Spectrum 48K";
}

std::string blocks_text(bool any_raw, bool any_compressed) {
    if (any_raw && any_compressed) return "raw and compressed blocks";
    return any_compressed ? "compressed blocks" : "raw blocks";
}

// "Spectrum 48K, raw blocks, PC 0x8000" for a data file, with how much is missing when
// the file ends before its last block does.
std::string data_text(byte_span b) {
    const std::uint16_t screen_offset = le16(b, m3off::screen_offset);
    const std::uint16_t screen_length = le16(b, m3off::screen_length);
    const bool is_128k = (b[m3off::model_flags] & model_128k) != 0;
    // The main block lies between the header and the screen block, so its length is the difference
    // of the two offsets, taken as a 16-bit number. Here and below, a block whose length is
    // exactly the raw size counts as raw, and one of any other length as compressed.
    const bool main_raw_block = static_cast<std::uint16_t>(screen_offset - m3dhdr_size) == main_raw;
    bool any_raw = main_raw_block || screen_length == screen_raw;
    bool any_compressed = !main_raw_block || screen_length != screen_raw;
    // Where the file should end: system_raw more bytes are counted behind the screen block, and
    // the 128K pages are added below.
    std::size_t end = static_cast<std::uint16_t>(screen_offset + screen_length) + system_raw;
    if (is_128k) {
        for (const extra_page& p : extra_pages) {
            // A page without its mask bit is not in the file, so its length field must not count
            // towards the end or the kinds of block.
            if ((b[p.mask_byte] & p.mask_bit) == 0) continue;
            const std::uint16_t length = le16(b, p.length_offset);
            any_raw = any_raw || length == page_size;
            any_compressed = any_compressed || length != page_size;
            end += length;
        }
    }
    std::string text = model_text(is_128k) + ", " + blocks_text(any_raw, any_compressed) + ", PC " +
                       hex_word(le16(b, m3off::pc));
    // Only a file that is too short is remarked on; bytes beyond `end` are passed over without a
    // word.
    if (b.size() < end)
        text +=
            ", cut short: " + std::to_string(b.size()) + " of " + std::to_string(end) + " bytes";
    return text;
}

// The data file name that a loader file holds, printable.
std::string loader_target(byte_span b) {
    std::string name;
    for (std::size_t i = loff::name_field; i < loff::name_field + loff::name_field_size; ++i) {
        // 0xFF ends a name that is shorter than its field; a name that fills the field has no end
        // mark.
        if (b[i] == 0xFF) break;
        name.push_back(b[i] >= 0x20 && b[i] < 0x7F ? static_cast<char>(b[i]) : '?');
    }
    return name;
}

std::string loader_text(byte_span b) {
    const std::string target = loader_target(b);
    return target.empty() ? "M3 loader" : "M3 loader for the data file " + target;
}

// The byte at `address` of a 48K machine's memory; nothing in the ROM.
std::optional<std::uint8_t> memory_48k(const machine& m, unsigned address) {
    // The banks seen at 0x4000, 0x8000 and 0xC000, in that order. Address 0x8005 divided by the
    // 16K bank size gives 2, so banks[1], bank 2, is read at offset 5. The ROM must be ruled out
    // first, as its quotient of 0 would make the index wrap around.
    constexpr std::array<std::size_t, 3> banks = {5, 2, 0};
    if (address < 0x4000 || address > 0xFFFF) return std::nullopt;
    return m.ram[banks[address / bank_size - 1]][address % bank_size];
}

std::string pc_text(const machine& m) {
    // Some snapshots keep PC as the word at SP, low byte first: 0x34 at SP and 0x12 above it give
    // 0x1234. It is only read here; the machine's SP stays as it is.
    if (!m.pc_on_stack) return "PC " + hex_word(m.pc);
    const std::optional<std::uint8_t> low = memory_48k(m, m.sp);
    const std::optional<std::uint8_t> high = memory_48k(m, m.sp + 1u);
    if (!low || !high) return "PC unknown: the stack is in the ROM";
    return "PC " + hex_word(static_cast<unsigned>(*low | *high << 8));
}

std::string snapshot_text(const snapshot_read& s) {
    const machine& m = s.state;
    // A model named by the reader takes the place of the plain 48K or 128K wording.
    const std::string model = m.other_model.empty() ? model_text(m.is_128k) : m.other_model;
    return s.format + ", " + model + ", " + pc_text(m);
}

// An emulator snapshot of the kind the name says; any file that is not one but has a
// snapshot's name is damaged.
std::string emulator_text(byte_span b, std::string_view name) {
    // For these two names a fatal error of the reader passes on to the caller. Only the attempt
    // below, where the name promises nothing, turns it into an ordinary answer.
    if (ends_with_any_case(name, ".sna")) return snapshot_text(read_sna(b, name));
    if (ends_with_any_case(name, ".z80")) return snapshot_text(read_z80(b, name));
    try {
        return snapshot_text(read_snapshot(b, name));
    } catch (const fatal&) {
        return "not a snapshot file I know";
    }
}

// A readable file of user area 0 with its contents in memory, so that it can be tested both as a
// loader and as data. `paired` is set by pair_line once a loader has claimed the file, which keeps
// it from being listed again as data without a loader.
struct member {
    plus3_name name;
    std::vector<std::uint8_t> contents;
    bool paired = false;
};

std::string plural(std::size_t n, const std::string& word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string disk_text(const disk_image& disk, std::size_t files) {
    const plus3_layout& l = disk.layout();
    return "+3 disk image, " + plural(l.tracks, "track") + ", " + plural(l.sides, "side") + ", " +
           plural(files, "file") + ", " + std::to_string(disk.free_blocks() * l.block_size / 1024) +
           "K free";
}

// The pointer leads into `members`, so it holds only as long as the vector does not grow.
member* find_member(std::vector<member>& members, const plus3_name& name) {
    const auto it = std::find_if(members.begin(), members.end(),
                                 [&name](const member& m) { return m.name == name; });
    return it == members.end() ? nullptr : &*it;
}

// The line for the loader `loader` and the data file that its name gives.
std::string pair_line(const member& loader, std::vector<member>& members) {
    // The partner follows from the loader's own file name in the directory, not from the name
    // stored inside the loader. mkdname's result is turned into the stored form to be compared
    // byte by byte; if +3DOS cannot hold it, no file can match and the line shows the name as
    // mkdname gave it.
    const std::string loader_text = plus3_text(loader.name);
    const std::string data_name = mkdname(loader_text);
    const std::optional<plus3_name> name = to_plus3_name(data_name);
    member* data = name ? find_member(members, *name) : nullptr;
    if (!data)
        return "M3 loader " + loader_text + " without its data file " +
               (name ? plus3_text(*name) : data_name);
    const std::string data_text_name = plus3_text(data->name);
    if (!is_m3_data(data->contents))
        return "M3 loader " + loader_text + ", but " + data_text_name + " is not an M3 data file";
    // Marked only after the contents have passed as M3 data; a file that merely has the right name
    // stays unpaired.
    data->paired = true;
    return "M3 snapshot " + loader_text + ", data file " + data_text_name + ", " +
           data_text(data->contents);
}

std::vector<std::string> describe_disk(byte_span b, std::string_view name) {
    const std::string image(name);
    const disk_image disk(std::vector<std::uint8_t>(b.begin(), b.end()), image);
    const std::vector<disk_file> files = disk.files();
    std::vector<std::string> lines = {image + ": " + disk_text(disk, files.size())};
    std::vector<member> members;
    for (const disk_file& f : files) {
        lines.push_back(image + ":" + file_line(f));
        // Files of other user areas and unreadable ones get their line but take no part in the
        // matching. The fault is tested before the read, because the result is dereferenced
        // without a check.
        if (f.user == 0 && f.fault.empty()) members.push_back({f.name, *disk.read(0, f.name)});
    }
    // This loop must finish before the next one starts, since a data file may stand before its
    // loader in the directory. pair_line changes flags but never the vector's size, so `m` stays
    // valid while it runs.
    for (const member& m : members)
        if (is_m3_loader(m.contents)) lines.push_back(image + ": " + pair_line(m, members));
    for (const member& m : members)
        if (!m.paired && is_m3_data(m.contents))
            lines.push_back(image + ": M3 data file " + plus3_text(m.name) + " without a loader, " +
                            data_text(m.contents));
    return lines;
}

std::string describe_one(byte_span b, std::string_view name) {
    // Contents come before the name: an M3 data file called "x.sna" is still described as M3 data
    // and never reaches the .SNA reader.
    if (is_m3_loader(b)) return loader_text(b);
    if (is_m3_data(b)) return "M3 data file, " + data_text(b);
    return emulator_text(b, name);
}

} // namespace

std::vector<std::string> describe_file(byte_span bytes, std::string_view name) {
    if (is_disk_image(bytes, name)) return describe_disk(bytes, name);
    return {std::string(name) + ": " + describe_one(bytes, name)};
}

} // namespace m3snap

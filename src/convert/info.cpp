/*
 * Turns the bytes of a file into lines of text about it. describe() settles the kind in a fixed
 * order: too large, disk image, ZIP archive, then, after any gzip layer is unpacked, other known
 * kinds and at last describe_file(). For a disk image, describe_disk() reads its sound files into
 * a list, lets each loader claim its data file there, and reports the M3 data files that no loader
 * claimed. Damaged input raises a failure, which some of the functions here turn into a line and
 * others let through to the caller.
 */
#include "convert/info.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "archive/gzip.hpp"
#include "archive/zip.hpp"
#include "bytes/le.hpp"
#include "bytes/text.hpp"
#include "convert/identify.hpp"
#include "convert/pairs.hpp"
#include "convert/sources.hpp"
#include "errors/errors.hpp"
#include "dsk/disk.hpp"
#include "dsk/listing.hpp"
#include "dsk/name.hpp"
#include "io/file.hpp"
#include "m3/header.hpp"
#include "m3/loader.hpp"
#include "m3/naming.hpp"
#include "m3/writer.hpp"
#include "sna/sna_reader.hpp"
#include "szx/szx_reader.hpp"
#include "z80/z80_reader.hpp"

namespace m3snap {

namespace {

using byte_span = std::span<const std::uint8_t>;


// Cuts the value to 16 bits first, so that four digits always hold it: 0x18000 is shown as 0x8000.
std::string hex_word(unsigned v) {
    return hex(v & 0xFFFFu, 4);
}

std::string model_text(bool is_128k) {
    return machine_name(is_128k);
}

// With neither flag set this would say raw, but data_text() always sets at least one of them from
// the main block.
std::string blocks_text(bool any_raw, bool any_compressed) {
    if (any_raw && any_compressed) return "raw and compressed blocks";
    return any_compressed ? "compressed blocks" : "raw blocks";
}

// "Spectrum 48K, raw blocks, PC 0x8000" for a data file, with how much is missing when
// the file ends before its last block does.
std::string data_text(byte_span b) {
    // The header is indexed without a size check, so this is called only once identify() has
    // returned m3_data.
    const std::uint16_t screen_offset = le16(b, m3off::screen_offset);
    const std::uint16_t screen_length = le16(b, m3off::screen_length);
    const bool is_128k = (b[m3off::model_flags] & model_128k) != 0;
    // The main block follows the header and the screen block follows it, so the screen's offset
    // less the header size is the main block's stored length. A block stored at its raw size is a
    // raw one.
    const bool main_raw_block = static_cast<std::uint16_t>(screen_offset - m3dhdr_size) == main_raw;
    bool any_raw = main_raw_block || screen_length == screen_raw;
    bool any_compressed = !main_raw_block || screen_length != screen_raw;
    // The system block is always raw and follows the screen. Offset and length are added in 16
    // bits: 0x9000 and 0x1000 put the screen's end at 0xA000, and system_raw is added to that.
    std::size_t end = static_cast<std::uint16_t>(screen_offset + screen_length) + system_raw;
    if (is_128k) {
        for (const extra_page& p : extra_pages) {
            // A page whose bit is clear has no block in the file, so its length field must not
            // count towards the end.
            if ((b[p.mask_byte] & p.mask_bit) == 0) continue;
            const std::uint16_t length = le16(b, p.length_offset);
            any_raw = any_raw || length == bank_size;
            any_compressed = any_compressed || length != bank_size;
            end += length;
        }
    }
    std::string text = model_text(is_128k) + ", " + blocks_text(any_raw, any_compressed) + ", PC " +
                       hex_word(le16(b, m3off::pc));
    // Only a shortage is told; bytes after the last block are passed without a word.
    if (b.size() < end)
        text +=
            ", cut short: " + std::to_string(b.size()) + " of " + std::to_string(end) + " bytes";
    return text;
}

// The data file name that a loader file holds, printable.
std::string loader_target(byte_span b) {
    // The record can hold any byte, and control codes or bytes from 0x7F up would spoil a line of
    // output. Each becomes one '?', so the length stays the same.
    std::string name = data_name_in(b);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return name;
}

// The name is empty when the field begins with 0xFF or the file ends before it.
std::string loader_text(byte_span b) {
    const std::string target = loader_target(b);
    return target.empty() ? "M3 loader" : "M3 loader for the data file " + target;
}

// With pc_on_stack set, as for a 48K .SNA, which has no PC field, the address is the word at SP
// and m.pc is not used.
std::string pc_text(const machine& m) {
    if (!m.pc_on_stack) return "PC " + hex_word(m.pc);
    const std::optional<std::uint16_t> pc = pc_at_sp(m);
    if (!pc) return "PC unknown: the stack is in the ROM";
    return "PC " + hex_word(*pc);
}

// The K that files of these sizes take on a blank +3 disk.
std::size_t plus3_kilobytes(std::initializer_list<std::size_t> sizes) {
    // Made once and kept, since each M3 line asks again; it is only measured, never written to.
    static const disk_image blank = disk_image::blank("blank.dsk");
    std::size_t blocks = 0;
    for (const std::size_t size : sizes)
        blocks += blank.space_for(size).blocks;
    // The sizes are passed apart and not as a sum because files do not share blocks: with 1K
    // blocks, two files of 100 bytes take 2K. Multiplying before dividing keeps block sizes below
    // 1K from becoming 0.
    return blocks * blank.layout().block_size / 1024;
}

std::string m3_size_text(const m3_files& f) {
    return std::to_string(f.loader.size() + f.data.size()) + " bytes, " +
           std::to_string(plus3_kilobytes({f.loader.size(), f.data.size()})) + "K on a +3 disk";
}

// What the snapshot of `m` takes as an M3 snapshot, raw and with -C: that it fits.
std::string fit_text(const machine& m, std::string_view name) {
    try {
        // Both snapshots are really written, in memory, as only that gives the packed size and
        // shows whether the machine fits. The fixed name serves the trial alone: just the sizes
        // are used.
        const m3_files raw = write_m3(m, {false, false}, "SNAPC", name);
        const m3_files packed = write_m3(m, {false, true}, "SNAPC", name);
        return "as M3 " + m3_size_text(raw) + ", with -C " + m3_size_text(packed);
    } catch (const failure&) {
        // Caught here so that a snapshot that reads well still gets its line.
        return "no M3 snapshot can hold it";
    }
}

std::string snapshot_text(const snapshot_read& s, std::string_view name) {
    const machine& m = s.state;
    // A model other than the 48K and 128K has a name of its own, which goes before the is_128k
    // flag.
    const std::string model = m.other_model.empty() ? model_text(m.is_128k) : m.other_model;
    return s.format + ", " + model + ", " + pc_text(m) + "; " + fit_text(m, name);
}

// An emulator snapshot of the kind the name says; any file that is not one but has a
// snapshot's name is damaged.
std::string emulator_text(byte_span b, std::string_view name) {
    // Failures of these three readers are not caught: the name claims a snapshot, so the caller
    // must hear that the file is damaged.
    if (ends_with_any_case(name, ".sna")) return snapshot_text(read_sna(b, name), name);
    if (ends_with_any_case(name, ".z80")) return snapshot_text(read_z80(b, name), name);
    if (ends_with_any_case(name, ".szx")) return snapshot_text(read_szx(b, name), name);
    // This name makes no claim, so the contents choose the reader, and a failure only means that
    // the file is something else.
    try {
        return snapshot_text(read_snapshot(b, name), name);
    } catch (const failure&) {
        return "not a snapshot file I know";
    }
}

// A file of the disk with its contents, kept so that pairing needs no second read.
struct member {
    unsigned user;
    plus3_name name;
    std::vector<std::uint8_t> contents;
    // Set by pair_line() when a loader's data file is found and is an M3 data file.
    bool paired = false;
};

std::string plural(std::size_t n, const std::string& word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string disk_text(const disk_image& disk, std::size_t files) {
    const plus3_layout& l = disk.layout();
    return disk.layout_name() + " disk image, " + disk.form_name() + " form, " +
           plural(l.tracks, "track") + ", " + plural(l.sides, "side") + ", " +
           plural(files, "file") + ", " + std::to_string(disk.free_blocks() * l.block_size / 1024) +
           "K free";
}

// The pointer leads into the vector, so the list must be complete before the first call: a later
// push_back could move its elements.
member* find_member(std::vector<member>& members, unsigned user, const plus3_name& name) {
    const auto it = std::find_if(members.begin(), members.end(), [&](const member& m) {
        return m.user == user && m.name == name;
    });
    return it == members.end() ? nullptr : &*it;
}

// The line for a loader and the data file its record names.
std::string pair_line(const m3_loader_entry& loader, std::vector<member>& members) {
    const std::string loader_text = member_text(loader.user, loader.loader);
    // Looks only in the loader's own user area. A record that is no +3DOS name finds nothing, and
    // the line then shows its printable text instead.
    member* data = loader.data ? find_member(members, loader.user, *loader.data) : nullptr;
    if (!data)
        return "M3 loader " + loader_text + " without its data file " +
               (loader.data ? member_text(loader.user, *loader.data) : loader_target(loader.contents));
    const std::string data_text_name = member_text(data->user, data->name);
    if (identify(data->contents) != file_kind::m3_data)
        return "M3 loader " + loader_text + ", but " + data_text_name + " is not an M3 data file";
    data->paired = true;
    return "M3 snapshot " + loader_text + ", data file " + data_text_name + ", " +
           data_text(data->contents) + "; " +
           std::to_string(plus3_kilobytes({loader.contents.size(), data->contents.size()})) +
           "K on a +3 disk";
}

} // namespace

// The lines come in the order image, passed-over notes, files, loaders, lone data files.
std::vector<std::string> describe_disk(const disk_image& disk, std::string_view name) {
    const std::string image(name);
    const std::vector<disk_file> files = disk.files();
    std::vector<std::string> lines = {image + ": " + disk_text(disk, files.size())};
    for (const std::string& note : disk.passed_over())
        lines.push_back(image + ": passed over: " + note);
    std::vector<member> members;
    for (const disk_file& f : files) {
        lines.push_back(image + ":" + file_line(f));
        // A file with a fault is listed but not read, so a loader that names it is reported as
        // without its data file.
        if (f.fault.empty()) members.push_back({f.user, f.name, *disk.read(f.user, f.name)});
    }
    // Must run before the next loop, which relies on the paired marks made here.
    for (const m3_loader_entry& l : m3_loaders(disk))
        lines.push_back(image + ": " + pair_line(l, members));
    for (const member& m : members)
        if (!m.paired && identify(m.contents) == file_kind::m3_data)
            lines.push_back(image + ": M3 data file " + member_text(m.user, m.name) + " without a loader, " +
                            data_text(m.contents));
    return lines;
}

namespace {

std::string describe_one(byte_span b, std::string_view name) {
    switch (identify(b)) {
    case file_kind::m3_loader:
        return loader_text(b);
    case file_kind::m3_data:
        // The loader is not at hand, so its fixed size stands in for it in the disk space.
        return "M3 data file, " + data_text(b) + "; " +
               std::to_string(plus3_kilobytes({loader_size, b.size()})) +
               "K on a +3 disk with its loader";
    default:
        return emulator_text(b, name);
    }
}

} // namespace

// The name alone is enough, so a .dsk file with a damaged signature still goes to the disk reader.
bool is_disk_image_file(byte_span bytes, std::string_view name) {
    return has_disk_image_name(name) || identify(bytes) == file_kind::disk_image;
}

std::vector<std::string> describe_file(byte_span bytes, std::string_view name) {
    return {std::string(name) + ": " + describe_one(bytes, name)};
}

namespace {

// A line for the ZIP archive, then one for each of its files: what it is, or why it is
// passed over or cannot be read.
std::vector<std::string> describe_archive(std::span<const std::uint8_t> bytes, const std::string& name) {
    const std::vector<archive_entry> entries = archive_entries(bytes, name);
    std::vector<std::string> lines = {name + ": ZIP archive, " + std::to_string(entries.size()) +
                                      (entries.size() == 1 ? " file" : " files")};
    for (const archive_entry& e : entries) {
        if (!e.passed_over.empty()) {
            lines.push_back(e.name + ": passed over: " + e.passed_over);
            continue;
        }
        // Caught for each file, so that one damaged member costs only its own line and the rest
        // are still described.
        try {
            const source_file member = archive_member_file(bytes, *archive_place_of(e.name));
            for (std::string& line : describe_file(member.bytes, e.name))
                lines.push_back(std::move(line));
        } catch (const failure& f) {
            std::string why = f.what();
            // The message may end in a newline, but each string here is one line without it.
            if (!why.empty() && why.back() == '\n') why.pop_back();
            lines.push_back(e.name + ": not read: " + why);
        }
    }
    return lines;
}

} // namespace

std::vector<std::string> describe(std::vector<std::uint8_t> bytes, std::string_view name) {
    // The caller reads at most one byte beyond the limit, so a larger size means the file was not
    // read whole and must not be parsed.
    if (bytes.size() > largest_file) {
        if (is_disk_image_file(bytes, name)) bad_image(name, "larger than any disk image");
        return {std::string(name) + ": not a snapshot file I know"};
    }
    if (is_disk_image_file(bytes, name))
        return describe_disk(disk_image(std::move(bytes), std::string(name)), name);
    if (is_zip(bytes)) return describe_archive(bytes, std::string(name));
    // Only the bytes are replaced; the lines go on naming the file as it was given. Unpacking
    // comes before the next test so that a tape inside is recognised too.
    if (is_gzip(bytes)) bytes = gunzip(bytes, largest_file, name);
    if (const std::string_view why = not_read_because(identify_other(bytes, name)); !why.empty())
        return {std::string(name) + ": " + std::string(why)};
    return describe_file(bytes, name);
}

} // namespace m3snap

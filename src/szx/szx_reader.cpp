/*
 * Parses an SZX file into a machine state, refusing damaged files and machines that an M3 snapshot
 * cannot hold. read_szx checks the header, then walks the chunks in file order; read_chunk passes
 * each one to its reader, and all of them gather their results in one `reading`. Order matters in
 * two places: the model is known before any chunk is read, and a creator chunk affects only a Z80R
 * chunk after it. What depends on the whole file, such as missing chunks or pages, is checked
 * after the walk. The code relies on bad_snapshot and cannot_store not returning.
 */
#include "szx/szx_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bytes/le.hpp"
#include "bytes/text.hpp"
#include "bytes/zlib.hpp"
#include "errors/errors.hpp"

namespace m3snap {

namespace {

using byte_span = std::span<const std::uint8_t>;

constexpr std::array<std::uint8_t, 4> signature{'Z', 'X', 'S', 'T'};
// The eighth byte, the header's flags, is not read.
constexpr std::size_t header_size = 8;
constexpr std::size_t major_at = 4;
constexpr std::size_t minor_at = 5;
constexpr std::size_t machine_at = 6;
constexpr std::uint8_t major_version = 1;
constexpr std::uint8_t newest_minor = 5;

constexpr std::size_t chunk_header_size = 8;

// The chunks of a fixed layout, and their lengths.
constexpr std::string_view z80r_id{"Z80R", 4};
constexpr std::string_view spcr_id{"SPCR", 4};
constexpr std::string_view ramp_id{"RAMP", 4};
// The length is given because a string_view made from the literal alone would stop at the first
// NUL, and a two-character "AY" would not match a four-byte id.
constexpr std::string_view ay_id{"AY\0\0", 4};
constexpr std::string_view if2r_id{"IF2R", 4};
constexpr std::string_view rom_id{"ROM\0", 4};
constexpr std::string_view crtr_id{"CRTR", 4};
constexpr std::size_t z80r_size = 37;
constexpr std::size_t spcr_size = 8;
constexpr std::size_t ay_size = 18;
constexpr std::size_t ramp_head_size = 3; // flags word and page number before the data

// Z80R: the register pairs low byte first (F before A), then single bytes.
namespace z80r {
constexpr std::size_t af = 0, bc = 2, de = 4, hl = 6;
constexpr std::size_t af_alt = 8, bc_alt = 10, de_alt = 12, hl_alt = 14;
constexpr std::size_t ix = 16, iy = 18, sp = 20, pc = 22;
constexpr std::size_t i = 24, r = 25, iff1 = 26, iff2 = 27, im = 28;
constexpr std::size_t flags = 34; // versions 1.1 on
constexpr std::uint8_t halted = 0x02;
} // namespace z80r

namespace spcr {
constexpr std::size_t border = 0, port_7ffd = 1, port_1ffd = 2;
} // namespace spcr

namespace ay {
constexpr std::size_t selected = 1, registers = 2;
} // namespace ay

constexpr std::uint16_t ramp_compressed = 0x0001;

// CRTR: the creator's name (32 bytes) and version (two words), then its custom data, text
// up to the first NUL. libspectrum names itself there as "libspectrum: MAJOR.MINOR.PATCH";
// up to version 0.5.0 it wrote A before F (and A' before F') in the Z80R chunk.
namespace crtr {
constexpr std::size_t custom_data = 36;
constexpr std::string_view libspectrum_mark = "libspectrum: ";
struct version {
    int major, minor, patch;
};
} // namespace crtr

// The kinds differ in which pages a file may and must hold and in which paging ports are recorded;
// model_of refuses `unstorable` before a chunk is read.
enum class memory { ram16, ram48, ram128, ram128_1ffd, unstorable };

struct model {
    const char* name;
    memory ram;
    bool plain; // a plain 48K or 128K Spectrum, not named as another model
};

// Indexed by the header's machine id.
constexpr std::array<model, 17> models{{
    {"Spectrum 16K", memory::ram16, false},
    {spectrum_48k, memory::ram48, true},
    {spectrum_128k, memory::ram128, true},
    {"Spectrum +2", memory::ram128, false},
    {"Spectrum +2A", memory::ram128_1ffd, false},
    {"Spectrum +3", memory::ram128_1ffd, false},
    {"Spectrum +3e", memory::ram128_1ffd, false},
    {"Pentagon 128K", memory::ram128, false},
    {"Timex TC2048", memory::unstorable, false},
    {"Timex TC2068", memory::unstorable, false},
    {"Scorpion 256K", memory::unstorable, false},
    {"Spectrum SE", memory::unstorable, false},
    {"Timex TS2068", memory::unstorable, false},
    {"Pentagon 512K", memory::unstorable, false},
    {"Pentagon 1024K", memory::unstorable, false},
    {"Spectrum 48K (NTSC)", memory::ram48, false},
    {"Spectrum 128Ke", memory::ram128_1ffd, false},
}};

// An interface chunk whose flags tell that the interface's ROM is paged in: the byte at
// `offset` of the chunk, bits `mask`.
struct rom_paging {
    std::string_view id;
    std::size_t offset;
    std::uint8_t mask;
};

constexpr std::array<rom_paging, 9> rom_pagings{{
    {{"IF1\0", 4}, 0, 0x04}, // Interface 1
    {{"MFCE", 4}, 1, 0x01},  // Multiface
    {{"B128", 4}, 0, 0x04},  // Beta 128 (TR-DOS)
    {{"OPUS", 4}, 0, 0x01},  // Opus Discovery
    {{"PLSD", 4}, 0, 0x01},  // +D
    {{"DIDE", 4}, 0, 0x02},  // DivIDE
    {{"DMMC", 4}, 0, 0x02},  // DivMMC
    {{"SNET", 4}, 0, 0x01},  // Spectranet
    {{"USPE", 4}, 0, 0xFF},  // Currah uSpeech: a paged byte
}};


// A chunk id as the messages name it: without the NULs that pad it.
std::string id_text(std::string_view id) {
    // Without a NUL, find gives npos and substr keeps all four characters; "AY\0\0" becomes "AY".
    return std::string(id.substr(0, id.find('\0')));
}

std::string page_text(std::size_t page) {
    return "page " + std::to_string(page);
}

// The id and data are views into the file's bytes, so a chunk must not outlive them.
struct chunk {
    std::string_view id;
    byte_span data;
    std::size_t offset; // of its header in the file
};

// What the chunks read so far have given.
struct reading {
    reading(std::string_view file, const model& m, std::uint8_t version)
        : name(file), hardware(m), minor(version) {}
    std::string_view name;
    // Refers to an entry of the constant `models` table, so it stays valid for the whole read.
    const model& hardware;
    std::uint8_t minor;
    snapshot_read out;
    // One flag for each RAM page: read_ramp uses them to refuse a repeat, check_complete to find a
    // gap.
    std::array<bool, bank_count> pages{};
    bool z80r = false, spcr = false, ay = false;
    bool halted = false, own_rom = false;
    bool af_swapped = false; // by a creator chunk before the Z80R chunk
};

const model& model_of(byte_span b, std::string_view name) {
    const std::uint8_t id = b[machine_at];
    // The check comes before the table is indexed: with 17 entries, ids 0 to 16 pass.
    if (id >= models.size()) bad_snapshot(name, "unknown machine id " + std::to_string(id));
    const model& m = models[id];
    if (m.ram == memory::unstorable)
        cannot_store(name, std::string("the machine is a ") + m.name +
                               ", whose memory and paging it cannot hold");
    return m;
}

std::uint8_t minor_of(byte_span b, std::string_view name) {
    const std::uint8_t major = b[major_at], minor = b[minor_at];
    if (major != major_version || minor > newest_minor)
        bad_snapshot(name, "version " + std::to_string(major) + "." + std::to_string(minor) +
                               " is not one of 1.0 to 1.5");
    return minor;
}

// Marks the chunk of `id` as given, once only.
void take_once(bool& given, const chunk& c, std::string_view name) {
    if (given) bad_snapshot(name, "the " + id_text(c.id) + " chunk is given twice");
    given = true;
}

void require_size(const chunk& c, std::size_t size, std::string_view name) {
    if (c.data.size() != size)
        bad_snapshot(name, "the " + id_text(c.id) + " chunk is " + std::to_string(c.data.size()) +
                               " bytes, not " + std::to_string(size));
}

// A register pair of Z80R as its writer meant it: F before A, or A before F when swapped.
std::uint16_t af_at(byte_span b, std::size_t off, bool swapped) {
    const std::uint16_t pair = le16(b, off);
    // With A = 0x12 stored before F = 0x44, le16 gives 0x4412 and the swap gives 0x1244. The shift
    // is done in int, so the cast is what drops the bits above 16.
    return swapped ? static_cast<std::uint16_t>(pair << 8 | pair >> 8) : pair;
}

void read_z80r(const chunk& c, reading& r) {
    take_once(r.z80r, c, r.name);
    // The exact length checked here is what keeps the fixed offsets below inside the chunk.
    require_size(c, z80r_size, r.name);
    const byte_span b = c.data;
    machine& m = r.out.state;
    // The swap flag must be set by now; a creator chunk that comes later does not change these
    // pairs.
    m.af = af_at(b, z80r::af, r.af_swapped);
    m.bc = le16(b, z80r::bc);
    m.de = le16(b, z80r::de);
    m.hl = le16(b, z80r::hl);
    m.af_alt = af_at(b, z80r::af_alt, r.af_swapped);
    m.bc_alt = le16(b, z80r::bc_alt);
    m.de_alt = le16(b, z80r::de_alt);
    m.hl_alt = le16(b, z80r::hl_alt);
    m.ix = le16(b, z80r::ix);
    m.iy = le16(b, z80r::iy);
    m.sp = le16(b, z80r::sp);
    m.pc = le16(b, z80r::pc);
    m.i = b[z80r::i];
    m.r = b[z80r::r];
    m.iff1 = b[z80r::iff1] != 0;
    m.iff2 = b[z80r::iff2] != 0;
    if (b[z80r::im] > 2)
        bad_snapshot(r.name, "interrupt mode " + std::to_string(b[z80r::im]) + " does not exist");
    m.im = b[z80r::im];
    // Version 1.0 has the same chunk length but not this flag, so its byte is ignored there.
    r.halted = r.minor >= 1 && (b[z80r::flags] & z80r::halted) != 0;
}

// Which ports are kept depends on the model, so read_szx must set is_128k before this runs.
void read_spcr(const chunk& c, reading& r) {
    take_once(r.spcr, c, r.name);
    require_size(c, spcr_size, r.name);
    machine& m = r.out.state;
    m.border = c.data[spcr::border] & 0x07;
    if (m.is_128k) m.port_7ffd = c.data[spcr::port_7ffd];
    // Left unset for the other models, which is how check_complete knows that there is no such
    // port to test.
    if (r.hardware.ram == memory::ram128_1ffd) m.port_1ffd = c.data[spcr::port_1ffd];
}

// Besides filling the registers, this sets r.ay, from which read_szx later decides whether the
// sound state is known.
void read_ay(const chunk& c, reading& r) {
    take_once(r.ay, c, r.name);
    require_size(c, ay_size, r.name);
    machine& m = r.out.state;
    m.sound_select = c.data[ay::selected];
    std::copy_n(c.data.begin() + static_cast<std::ptrdiff_t>(ay::registers), m.sound.size(),
                m.sound.begin());
}

// Tells which pages a file may hold, which for a 16K machine is more than it must hold: pages 2
// and 0 are accepted there, but required_pages asks only for 5.
bool is_page_of(memory ram, std::size_t page) {
    switch (ram) {
    case memory::ram16:
    case memory::ram48:
        return page == 0 || page == 2 || page == 5;
    default:
        return page < bank_count;
    }
}

// The pages a file of the machine must hold.
std::vector<std::size_t> required_pages(memory ram) {
    switch (ram) {
    case memory::ram16:
        return {5};
    case memory::ram48:
        return {5, 2, 0};
    default:
        return {0, 1, 2, 3, 4, 5, 6, 7};
    }
}

// Reads one RAM page straight into its bank. The page number and the repeat are checked before the
// data, and the data must come to exactly one bank whether it is stored raw or compressed.
void read_ramp(const chunk& c, reading& r) {
    if (c.data.size() < ramp_head_size)
        bad_snapshot(r.name, "the RAMP chunk at offset " + std::to_string(c.offset) + " is " +
                                 std::to_string(c.data.size()) + " bytes, too short for a page");
    const std::uint16_t flags = le16(c.data, 0);
    const std::size_t page = c.data[2];
    // The page byte can be as high as 255, so this check also keeps the index within `pages` and
    // `ram`.
    if (!is_page_of(r.hardware.ram, page))
        bad_snapshot(r.name, page_text(page) + " is not memory of a " + r.hardware.name);
    if (r.pages[page]) bad_snapshot(r.name, page_text(page) + " is given twice");
    r.pages[page] = true;
    const byte_span stored = c.data.subspan(ramp_head_size);
    bank& to = r.out.state.ram[page];
    if ((flags & ramp_compressed) != 0) {
        const std::optional<std::vector<std::uint8_t>> page_bytes =
            inflate_exact(stored, bank_size);
        if (!page_bytes)
            bad_snapshot(r.name, "the compressed " + page_text(page) +
                                     " is not a zlib stream of 16,384 bytes");
        std::copy(page_bytes->begin(), page_bytes->end(), to.begin());
    } else {
        if (stored.size() != bank_size)
            bad_snapshot(r.name, "the raw " + page_text(page) + " is " +
                                     std::to_string(stored.size()) + " bytes, not 16,384");
        std::copy(stored.begin(), stored.end(), to.begin());
    }
}

// The flag is only ever set here, never cleared, so one paged interface among several is enough
// and their order does not matter.
void read_rom_paging(const chunk& c, const rom_paging& p, reading& r) {
    // Only the flag byte has to be present; the rest of an interface chunk is not checked.
    if (c.data.size() <= p.offset)
        bad_snapshot(r.name, "the " + id_text(c.id) + " chunk is " + std::to_string(c.data.size()) +
                                 " bytes, too short for its flags");
    if ((c.data[p.offset] & p.mask) != 0) r.out.state.interface_rom_paged = true;
}

// The libspectrum version that custom data names, when it names one.
std::optional<crtr::version> libspectrum_version(std::string_view custom) {
    const std::size_t at = custom.find(crtr::libspectrum_mark);
    if (at == std::string_view::npos) return std::nullopt;
    const char* p = custom.data() + at + crtr::libspectrum_mark.size();
    const char* end = custom.data() + custom.size();
    crtr::version v{};
    for (int* part : {&v.major, &v.minor, &v.patch}) {
        if (part != &v.major) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
        // Parsing stops at the first character that is not part of the number, so text after the
        // patch number is ignored. An empty part is an error and gives no version.
        const std::from_chars_result got = std::from_chars(p, end, *part);
        if (got.ec != std::errc{}) return std::nullopt;
        p = got.ptr;
    }
    return v;
}

// A creator of libspectrum 0.5.0 or older wrote A and F swapped: told as libspectrum tells
// it, major version 0 and minor below 5, or 5.0.
void read_crtr(const chunk& c, reading& r) {
    // A creator chunk without custom data is no damage; it just leaves the pairs unswapped.
    if (c.data.size() < crtr::custom_data) return;
    const byte_span custom = c.data.subspan(crtr::custom_data);
    // When there is no NUL, find returns the end and the whole of the custom data is the text.
    const auto text_end = std::find(custom.begin(), custom.end(), std::uint8_t{0});
    const std::string_view text(reinterpret_cast<const char*>(custom.data()),
                                static_cast<std::size_t>(text_end - custom.begin()));
    const std::optional<crtr::version> v = libspectrum_version(text);
    // So 0.4.9 and 0.5.0 set the flag, while 0.5.1 and 1.0.0 do not.
    if (v && v->major == 0 && (v->minor < 5 || (v->minor == 5 && v->patch == 0)))
        r.af_swapped = true;
}

// Picks the reader by the four-byte id. An id that matches nothing here falls through to the end
// and is skipped without an error.
void read_chunk(const chunk& c, reading& r) {
    if (c.id == crtr_id) return read_crtr(c, r);
    if (c.id == z80r_id) return read_z80r(c, r);
    if (c.id == spcr_id) return read_spcr(c, r);
    if (c.id == ramp_id) return read_ramp(c, r);
    if (c.id == ay_id) return read_ay(c, r);
    // The presence of this chunk is enough; its contents are not looked at.
    if (c.id == if2r_id) {
        r.out.state.interface_rom_paged = true;
        return;
    }
    // The ROM's bytes are not kept, only the fact, for the warning.
    if (c.id == rom_id) {
        r.own_rom = true;
        return;
    }
    const auto p = std::find_if(rom_pagings.begin(), rom_pagings.end(),
                                [&c](const rom_paging& q) { return q.id == c.id; });
    if (p != rom_pagings.end()) read_rom_paging(c, *p, r);
}

// The chunk whose header is at `at`, checked to lie within the file.
chunk chunk_at(byte_span b, std::size_t at, std::string_view name) {
    // The caller's loop keeps `at` below the file size, so the subtraction cannot wrap.
    if (b.size() - at < chunk_header_size)
        bad_snapshot(name, "the file ends inside a chunk header at offset " + std::to_string(at));
    const std::uint32_t length = le32(b, at + 4);
    const std::size_t data_at = at + chunk_header_size;
    // Comparing with the bytes left avoids adding an untested 32-bit length to an offset. In a
    // 100-byte file, a chunk at 80 has its data at 88 and may be at most 12 bytes long.
    if (b.size() - data_at < length)
        bad_snapshot(name, "the chunk at offset " + std::to_string(at) + " is " +
                               std::to_string(length) + " bytes, past the end of the file");
    const auto* id = reinterpret_cast<const char*>(b.data() + at);
    return {std::string_view(id, 4), b.subspan(data_at, length), at};
}

// Runs after the last chunk, since chunks may come in varying order and only then is a missing one
// certain.
void check_complete(reading& r) {
    if (!r.z80r) bad_snapshot(r.name, "the file has no Z80R chunk (the registers)");
    if (!r.spcr) bad_snapshot(r.name, "the file has no SPCR chunk (border and paging)");
    for (std::size_t page : required_pages(r.hardware.ram))
        if (!r.pages[page]) bad_snapshot(r.name, page_text(page) + " is missing");
    machine& m = r.out.state;
    // Only the pages not given are filled, so data the file does hold for them is kept.
    if (r.hardware.ram == memory::ram16)
        for (std::size_t page : {std::size_t{2}, std::size_t{0}})
            if (!r.pages[page]) m.ram[page].fill(0xFF);
    if (m.port_1ffd && (*m.port_1ffd & 0x01) != 0)
        cannot_store(r.name, std::string("the ") + r.hardware.name +
                                 " is in all-RAM paging (port 0x1FFD = " + hex(*m.port_1ffd, 2) +
                                 ")");
}

// What the M3 snapshot loses that the machine state does not show.
void add_warnings(reading& r) {
    if (r.halted) r.out.warnings.push_back("The CPU is halted; the M3 snapshot starts it running.");
    if (r.own_rom)
        r.out.warnings.push_back(
            "The snapshot has a ROM of its own; the M3 snapshot starts with the Spectrum ROM.");
}

} // namespace

bool has_szx_signature(byte_span bytes) {
    // The size is tested first, so that a shorter input gives false and is not read past its end.
    return bytes.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), bytes.begin());
}

snapshot_read read_szx(byte_span bytes, std::string_view name) {
    // Needed before the version and machine id are read, which lie at fixed places in these 8
    // bytes.
    if (bytes.size() < header_size)
        bad_snapshot(name, "the file is " + std::to_string(bytes.size()) +
                               " bytes, too short for an SZX header");
    if (!has_szx_signature(bytes)) bad_snapshot(name, "the file does not begin with ZXST");
    const std::uint8_t minor = minor_of(bytes, name);
    reading r(name, model_of(bytes, name), minor);
    r.out.format = ".SZX version 1." + std::to_string(minor);
    machine& m = r.out.state;
    // Set before the loop because read_spcr tests it to decide whether port 0x7FFD is kept.
    m.is_128k = r.hardware.ram == memory::ram128 || r.hardware.ram == memory::ram128_1ffd;
    if (!r.hardware.plain) m.other_model = r.hardware.name;
    // Each step moves on by at least the 8 bytes of a chunk header, so the loop ends even on empty
    // chunks. A file that is only a header skips the loop and is refused by check_complete.
    for (std::size_t at = header_size; at < bytes.size();) {
        const chunk c = chunk_at(bytes, at, name);
        read_chunk(c, r);
        at += chunk_header_size + c.data.size();
    }
    check_complete(r);
    m.sound_unknown = !r.ay;
    add_warnings(r);
    // The result is a member of `r`, which a plain return would copy, RAM banks included.
    return std::move(r.out);
}

} // namespace m3snap

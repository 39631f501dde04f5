// Writes the cases that scripts/differential.sh runs with two builds of m3snap:
//   m3snap_cases DIR
// Each case is a folder DIR/NNNNN: its input files under in/, and `cmd`, the shell lines
// that run m3snap on them inside a copy of in/, by relative names. Everything comes from
// one fixed seed, so every run writes the same cases: each conversion on valid and damaged
// sources, loose and inside disk images, into loose files and images; the same under
// environments that make a run fail in other ways; -i, -h, and command lines that are
// wrong.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dsk/disk.hpp"
#include "fixtures.hpp"
#include "snapshot_files.hpp"

namespace {

using fx::bytes;
namespace fs = std::filesystem;

// Another seed changes the contents of the cases behind every number, so results kept from an
// earlier run no longer match.
constexpr std::uint32_t seed = 20261224;

// The C++ standard fixes the number sequence of mt19937 but not the results of its distributions,
// so the draws are plain remainders of the engine's output.
class rng {
  public:
    explicit rng(std::uint32_t s) : gen_(s) {}
    std::uint32_t next() { return gen_(); }
    // Gives 0 to n - 1. n must not be zero, so callers check for an empty file or list first.
    std::size_t below(std::size_t n) { return gen_() % n; }
    bool percent(unsigned p) { return below(100) < p; }
    // The result refers into `v`, which must not be empty and must outlive the use of it.
    template <class T> const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
    // Returned by value, because the array behind a braced list is gone at the end of the calling
    // expression.
    template <class T> T pick(std::initializer_list<T> l) { return l.begin()[below(l.size())]; }

  private:
    std::mt19937 gen_;
};

// One of `kinds`, each `ok` one in proportion to its weight.
template <class Kind, class Ok> const Kind& choose(const std::vector<Kind>& kinds, rng& r, Ok ok) {
    // Only the weights of the `ok` kinds count, so the shares of the others are spread over those
    // that remain.
    std::size_t total = 0;
    for (const Kind& k : kinds)
        total += ok(k) ? k.weight : 0;
    // At least one kind must be `ok`, or this divides by zero. With weights 3, 2 and 5 and the
    // second not `ok`, the total is 8; a draw of 4 passes the first kind, leaves 1, skips the
    // second and lands in the third.
    std::size_t at = r.below(total);
    for (const Kind& k : kinds) {
        if (!ok(k)) continue;
        if (at < k.weight) return k;
        at -= k.weight;
    }
    // Not reached while `ok` gives the same answers in both loops, as the draw is below the total.
    return kinds.front();
}

// ---- Damage -----------------------------------------------------------------------------

// A field of a format and values that a damaged or made-up file may hold there.
struct field {
    // Offset from the start of the file.
    std::size_t at;
    std::size_t width; // 1 or 2, a word low byte first
    std::vector<unsigned> values;
};

// What damage knows of a kind of file: its fields, and lengths worth cutting it to.
struct format {
    // May be empty, in which case damage by field does nothing.
    std::vector<field> fields;
    // Must not be empty, since a cut is picked from it without a check.
    std::vector<std::size_t> cuts;
};

// Each row is an offset, a width and the values to put there; the list after the rows holds the
// cuts. The values mix plausible ones with limits and their neighbours, to reach both sides of a
// comparison.
const format m3_format{{{26, 2, {0, 100, 210, 211, 217, 6000, 65535}},
                        {28, 2, {0, 1, 6, 6912, 6913, 65535}},
                        {32, 1, {0, 0x04, 0xFF}},
                        {56, 1, {0, 0x01, 0x0F, 0xFF}},
                        {57, 1, {0, 0x08, 0xFF}},
                        {58, 2, {0, 1, 2, 3, 8, 16384, 65535}},
                        {62, 2, {0, 3, 16383, 16385, 65535}},
                        {66, 2, {0, 2, 16384, 65535}},
                        {74, 2, {0, 0x4000, 0xFFFF}},
                        {92, 1, {0, 0x07, 0x10, 0x20, 0xFF}},
                        {94, 1, {0, 0x40, 0x41, 0x44, 0x45, 0xFF}},
                        {100, 2, {0, 0x3FFF, 0x4000, 0x4001, 0xFFFF}}},
                       {0, 1, 100, 210, 211, 212, 1000, 7123, 40992, 48000, 49362}};
const format loader_format{{{233, 1, {0xFF, 'x'}}, {260, 2, {0, 0xFFFF}}, {276, 1, {0x0D, 0x0A}}},
                           {0, 128, 276, 277, 300}};
// A 48K .SNA is 27 header bytes and 49,152 of RAM, 49,179 in all; a 128K one adds 4 bytes and five
// banks of 16,384, giving 131,103. The cuts fall on or next to these sizes. The SP values lie
// around 0x4000, the end of the ROM, because the PC is popped from the address in SP.
const format sna_format{{{19, 1, {0, 4, 0xFF}},
                         {23, 2, {0, 0x3FFE, 0x3FFF, 0x4000, 0x4001, 0xFFFE, 0xFFFF}},
                         {25, 1, {0, 1, 2, 3, 0xFF}},
                         {26, 1, {0, 7, 8, 0xFF}},
                         {49181, 1, {0, 0x07, 0x10, 0x20, 0x3F, 0xFF}},
                         {49182, 1, {0, 1, 0xFF}}},
                        {0, 1, 26, 27, 28, 6939, 49178, 49179, 49180, 131102, 131103, 147486}};
// What an offset means depends on the file. In version 1 the bytes from 30 on are memory. With an
// extra header of 23 bytes the first block's length word is at 32 + 23 = 55 and its page number at
// 57; with one of 55 bytes they are at 87 and 89, and byte 86 is the last of the header. A value
// other than zero at 6 makes a later version look like version 1.
const format z80_format{{{6, 2, {0, 0x8000}},
                         {8, 2, {0, 0x3FFF, 0x4000, 0x4001, 0xFFFF}},
                         {12, 1, {0, 0x20, 0xFF}},
                         {27, 1, {0, 1, 0xFF}},
                         {29, 1, {0, 1, 2, 3, 0x43, 0xFF}},
                         {30, 2, {0, 1, 22, 23, 24, 53, 54, 55, 56, 0xFFFF}},
                         {34, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 128, 0xFF}},
                         {35, 1, {0, 0x07, 0x10, 0x20, 0x3F, 0xFF}},
                         {37, 1, {0, 0x04, 0x80, 0xFF}},
                         {38, 1, {0, 15, 16, 0xFF}},
                         {55, 2, {0, 1, 3, 0xFFFF}},
                         {57, 1, {0, 1, 2, 3, 4, 5, 8, 11, 0xFF}},
                         {86, 1, {0, 0x01, 0x04, 0x05, 0x07, 0xFF}},
                         {87, 2, {0, 1, 3, 16383, 16384, 0xFFFF}},
                         {89, 1, {0, 3, 4, 5, 8, 10, 11, 0xFF}}},
                        {0, 1, 29, 30, 31, 32, 54, 55, 56, 86, 87, 88, 90, 1000, 49181}};

// The standard +3 disk: track t's Track-Info block, and directory entry e's field.
constexpr std::size_t track(std::size_t t) {
    // 256 bytes of Disk-Info come first, then 4864 for each track: a 256-byte Track-Info block and
    // nine sectors of 512. Track 1 starts at 5120.
    return 256 + 4864 * t;
}
constexpr std::size_t dir_entry(std::size_t e, std::size_t f) {
    // The directory is at the start of track 1, behind its Track-Info block, in entries of 32
    // bytes. Field 12 of entry 1 is at 5120 + 256 + 32 + 12 = 5420.
    return track(1) + 256 + 32 * e + f;
}

// These offsets hold for all three image forms, since blank_image() changes bytes in place and
// moves no track. The last cut, track(40) - 1, leaves a 40-track image one byte short.
const format dsk_format{{{0, 1, {'X', 'E', 'm'}},
                         {0x30, 1, {0, 1, 20, 39, 41, 42, 80, 0xFF}},
                         {0x31, 1, {0, 2, 3}},
                         {0x32, 2, {0, 4608, 4864, 5120}},
                         {0x34, 1, {0, 0x12, 0x13, 0x14}},
                         {track(5), 1, {'X'}},
                         {track(2) + 0x14, 1, {1, 3, 6}},
                         {track(1) + 0x15, 1, {0, 8, 10, 29}},
                         {track(7) + 0x18 + 8 * 3 + 2, 1, {0x33, 0xC4, 1}},
                         {track(1) + 0x18 + 3, 1, {1, 3}},
                         {track(0) + 256, 1, {0, 1, 3, 0xE5}},
                         {track(0) + 256 + 6, 1, {0, 2, 3, 9}},
                         {dir_entry(0, 0), 1, {0, 1, 0x0F, 0x1F, 0x20, 0xE5}},
                         {dir_entry(0, 1), 1, {'m', '*', ' ', 0xC1}},
                         {dir_entry(0, 12), 1, {0, 1, 2, 64}},
                         {dir_entry(0, 15), 1, {0, 1, 127, 128, 129}},
                         {dir_entry(0, 16), 1, {0, 1, 2, 3, 200, 255}},
                         {dir_entry(1, 0), 1, {0, 3, 0xE5}},
                         {dir_entry(1, 12), 1, {0, 1, 2, 3}},
                         {dir_entry(1, 15), 1, {0, 80, 127, 128}},
                         {dir_entry(1, 17), 1, {0, 2, 5, 174, 175, 255}},
                         {dir_entry(2, 0), 1, {0, 0xE5}},
                         {dir_entry(2, 16), 1, {0, 4, 100, 255}},
                         {dir_entry(3, 12), 1, {0, 1}}},
                        {0, 100, 255, 256, 5000, track(1), track(1) + 300, track(2), track(20),
                         track(39) + 4000, track(40) - 1}};

// Without fields, damage by field leaves such a file as it is.
const format junk_format{{}, {0, 1, 100}};

// Bytes past the end of the file are left out, so a file already short neither grows nor is
// overrun. 0x4001 with width 2 is stored as 01 40.
void set_field(bytes& b, const field& f, unsigned v) {
    for (std::size_t i = 0; i < f.width && f.at + i < b.size(); ++i)
        b[f.at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// `span` limits the flips to the first bytes, where a header is, though a shorter file limits them
// further.
void flip_bits(bytes& b, std::size_t span, rng& r) {
    if (b.empty()) return;
    // One to four flips. Two may hit the same bit and cancel out, so the file can come out
    // unchanged.
    for (std::size_t n = 1 + r.below(4); n > 0; --n)
        b[r.below(std::min(span, b.size()))] ^= static_cast<std::uint8_t>(1u << r.below(8));
}

using damage = void (*)(bytes&, const format&, rng&);
// `apply` is a plain function pointer: the lambdas in the table cannot capture and get everything
// through their arguments.
struct damage_kind {
    unsigned weight;
    damage apply;
};

// How a source is damaged, in proportion to the weights; the first kind leaves it valid.
const std::vector<damage_kind> damages = {
    {36, [](bytes&, const format&, rng&) {}},
    {12,
     [](bytes& b, const format& f, rng& r) {
         // A cut at or beyond the end leaves the file whole. One list can therefore serve files of
         // several sizes: a cut to 131,102 does nothing to a 48K .SNA.
         const std::size_t at = r.pick(f.cuts);
         if (at < b.size()) b.resize(at);
     }},
    {6, [](bytes& b, const format&, rng& r) { b.resize(r.below(b.size() + 1)); }},
    {7, [](bytes& b, const format&, rng& r) { flip_bits(b, b.size(), r); }},
    {6, [](bytes& b, const format&, rng& r) { flip_bits(b, 256, r); }},
    {22,
     [](bytes& b, const format& f, rng& r) {
         // One or two fields are changed; the test for an empty list keeps pick() from dividing by
         // zero.
         for (std::size_t n = 1 + r.below(2); n > 0 && !f.fields.empty(); --n) {
             const field& x = r.pick(f.fields);
             // One time in five the value is a random number instead of a listed one, cut to the
             // field's width by set_field().
             set_field(b, x, r.percent(80) ? r.pick(x.values) : r.next());
         }
     }},
    {4,
     [](bytes& b, const format&, rng& r) {
         // below() cannot take the zero length of an empty file.
         if (b.empty()) return;
         const std::size_t at = r.below(b.size());
         const bytes noise = fx::random_bytes(1 + r.below(600), r.next());
         // The noise overwrites what is there and stops at the end, so the length of the file does
         // not change.
         for (std::size_t i = 0; i < noise.size() && at + i < b.size(); ++i)
             b[at + i] = noise[i];
     }},
    {4, [](bytes& b, const format&,
           rng& r) { b = fx::join(b, fx::random_bytes(1 + r.below(300), r.next())); }},
    {2, [](bytes& b, const format&, rng& r) { b = fx::random_bytes(r.below(70000), r.next()); }},
    {1, [](bytes& b, const format&, rng&) { b.clear(); }},
};

// Works on a copy: the source in the pool stays valid for the cases after this one. The weights of
// `damages` add up to 100, so they read as percentages.
bytes damaged(bytes b, const format& f, rng& r) {
    choose(damages, r, [](const damage_kind&) { return true; }).apply(b, f, r);
    return b;
}

// ---- Valid files ------------------------------------------------------------------------

struct source {
    // Kept undamaged; each case damages a copy of its own.
    bytes data;
    // Points to one of the constant formats above, which last as long as the program.
    const format* fmt;
};

// M3 data files of six 48K or 128K snapshots, blocks raw and compressed.
std::vector<source> m3_data_files(bool is_128k) {
    std::vector<source> out;
    // Seeds 1 to 6 make the 48K files and 7 to 12 the 128K ones, so no two files share a seed.
    for (std::uint32_t s = is_128k ? 7 : 1; out.size() < 6; ++s) {
        fx::m3_snapshot m;
        m.random_registers(s);
        m.memory = fx::mixed_bytes(49152, s);
        // The two low bits of the seed choose the compression, so any four seeds in a row cover
        // the four combinations of main memory and screen.
        m.compress_main = s & 1;
        m.compress_screen = s & 2;
        m.is_128k = is_128k;
        if (m.is_128k)
            for (std::size_t k = 0; k < 5; ++k) {
                // Some pages are left as the fixture sets them up. For seed 7 that is k = 1, as 7
                // + 1 is a multiple of 4.
                if ((s + k) % 4 == 0) continue;
                // k stays below 8, so s * 8 + k gives every page a seed different from those of
                // the other pages.
                m.pages[k] = fx::mixed_bytes(16384, s * 8 + static_cast<std::uint32_t>(k));
                m.compress_page[k] = (s + k) % 3 != 0;
            }
        out.push_back({m.data_file(), &m3_format});
    }
    return out;
}

std::vector<source> loaders() {
    std::vector<source> out;
    for (std::uint32_t s = 1; s <= 3; ++s) {
        // The loader is made for the data file name that the conversions use inside images, so the
        // two belong together there.
        bytes l = fx::m3_loader("m3gamec");
        const bytes sound = fx::random_bytes(16, s);
        std::copy(sound.begin(), sound.end(), l.begin() + 260); // the sound chip registers
        out.push_back({l, &loader_format});
    }
    return out;
}

std::vector<source> sna_files() {
    std::vector<source> out;
    // The first four come from the fixtures' own generator, the other six from machine states:
    // seeds 5 and 6 are 48K machines, 7 to 10 are 128K ones.
    for (std::uint32_t s = 1; s <= 4; ++s)
        out.push_back({fx::random_sna(s), &sna_format});
    for (std::uint32_t s = 5; s <= 10; ++s) {
        m3snap::machine m = sf::random_machine(s, s > 6);
        // The low three bits of 0x15 page in bank 5, which the 48K part already holds at 0x4000.
        // Six banks are then left to follow instead of five: 49,179 + 4 + 6 * 16,384 = 147,487.
        if (s == 9) m.port_7ffd = 0x15; // bank 5 paged in: 147487 bytes
        out.push_back({sf::sna(m, static_cast<std::uint8_t>(s == 10)), &sna_format});
    }
    return out;
}

// The .Z80 files: version, then hardware mode, of 48K and 128K machines.
struct z80_kind {
    bool is_128k;
    std::uint16_t extra; // 0: version 1
    // The same number means different machines in different versions: mode 3 is a 128K in version
    // 2 and a 48K in version 3, so the table has it with both values of is_128k.
    std::uint8_t mode;
    // Set only in rows with an extra header of 55 bytes, the one length that has room for the
    // port.
    std::optional<std::uint8_t> port_1ffd;
};

// Machines that read_z80() turns away are included: SamRam is mode 2, and the +3 row with 0x05 in
// port 0x1FFD has bit 0, the all-RAM paging, set. The last row matters to command_line_test(),
// which takes the final file of the pool.
const std::vector<z80_kind> z80_kinds = {
    {false, 0, 0, {}},   {false, 23, 0, {}},  {false, 23, 1, {}},   {false, 54, 0, {}},
    {false, 55, 0, {}},  {false, 54, 3, {}},  {false, 54, 2, {}},   {true, 23, 3, {}},
    {true, 23, 4, {}},   {true, 54, 4, {}},   {true, 54, 5, {}},    {true, 55, 4, 0x04},
    {true, 55, 7, 0x00}, {true, 55, 7, 0x05}, {true, 54, 12, {}},   {true, 54, 13, {}},
    {true, 54, 9, {}},   {true, 54, 14, {}},  {true, 55, 13, 0x01}, {false, 23, 128, {}},
};

std::vector<source> z80_files() {
    std::vector<source> out;
    std::uint32_t s = 40;
    for (const z80_kind& k : z80_kinds) {
        // Seeds 41 to 60, one for each row, so that no two files hold the same machine.
        m3snap::machine m = sf::random_machine(++s, k.is_128k);
        m.port_1ffd = k.port_1ffd;
        out.push_back({k.extra == 0 ? sf::z80_v1(m, s % 2 == 0) : sf::z80_v23(m, k.extra, k.mode),
                       &z80_format});
    }
    return out;
}

// ---- Disk images --------------------------------------------------------------------------

enum class image_form { standard, extended, cpc_data };
// random_image_plan() makes these enumerators from numbers, so the first must stay the ordinary
// choice and two others must follow it; the same goes for image_form.
enum class image_fill { none, disk, directory };

struct image_plan {
    image_form form;
    image_fill fill;
    bool others; // other files on it: a text file and a second M3 snapshot
};

image_plan random_image_plan(rng& r) {
    // 70 in 100 images are standard and the other two forms share the rest evenly.
    const auto form = static_cast<image_form>(r.percent(70) ? 0 : 1 + r.below(2));
    // 88 in 100 are not filled; a full disk and a full directory get about 6 each.
    const auto fill = static_cast<image_fill>(r.percent(88) ? 0 : 1 + r.below(2));
    return {form, fill, r.percent(40)};
}

bytes blank_image(image_form form) {
    // All forms start from the program's own blank disk and differ from it only in the bytes
    // changed below.
    bytes b = m3snap::disk_image::blank("x.dsk").serialised();
    if (form == image_form::standard) return b;
    if (form == image_form::cpc_data) // no format record: the directory starts there
        std::fill(b.begin() + track(0) + 256, b.begin() + track(1), std::uint8_t{0xE5});
    // Each track has nine sector records of 8 bytes, starting at 0x18 of its Track-Info block.
    for (std::size_t t = 0; t < 40; ++t)
        for (std::size_t k = 0; k < 9; ++k) {
            const std::size_t e = track(t) + 0x18 + 8 * k;
            // The sector numbers of a CPC data disk start at 0xC1, so 1 becomes 0xC1 and 9 becomes
            // 0xC9.
            if (form == image_form::cpc_data) b[e + 2] = static_cast<std::uint8_t>(b[e + 2] | 0xC0);
            // The extended form records the length of each sector's data in the last two bytes of
            // its record, low byte first; 512 has 2 as its high byte.
            if (form == image_form::extended) b[e + 7] = 512 >> 8;
        }
    if (form == image_form::extended) {
        const std::string info = "EXTENDED CPC DSK File\r\nDisk-Info\r\n";
        std::copy(info.begin(), info.end(), b.begin());
        // An extended image has no common track size. Its table from 0x34 gives each track's size
        // in units of 256 bytes instead, here 4864 / 256 = 19 for all 40 tracks.
        b[0x32] = b[0x33] = 0;
        std::fill_n(b.begin() + 0x34, 40, std::uint8_t{4864 / 256});
    }
    return b;
}

using member = std::pair<std::string, bytes>;

// The files go on in a fixed order: the other files, then the members, then what fills the disk.
// The filling must be last, because its amount depends on the space the others leave.
bytes build_image(const image_plan& plan, const std::vector<member>& members) {
    m3snap::disk_image d(blank_image(plan.form), "x.dsk");
    const auto put = [&d](const std::string& name, const bytes& b) {
        d.write(0, m3snap::plus3_name_of(name, "x.dsk"), b);
    };
    if (plan.others) {
        put("notes.txt", fx::random_bytes(2000, 5));
        put("m3demo", fx::m3_loader("m3democ"));
        fx::m3_snapshot demo;
        demo.compress_main = demo.compress_screen = true;
        put("m3democ", demo.data_file());
    }
    for (const auto& [name, b] : members)
        put(name, b);
    // Two blocks stay free, so a small file still fits while a snapshot does not. The test also
    // keeps the subtraction from wrapping below zero.
    if (plan.fill == image_fill::disk && d.free_blocks() > 2)
        put("filler", bytes((d.free_blocks() - 2) * d.layout().block_size, 0x55));
    // Files of one byte take a directory entry and a block each; the loop ends when either runs
    // out.
    for (unsigned n = 0;
         plan.fill == image_fill::directory && d.free_entries() > 0 && d.free_blocks() > 0; ++n)
        put("f" + std::to_string(n), {1});
    return d.serialised();
}

// ---- Cases ----------------------------------------------------------------------------------

std::string shell_word(const std::string& s) {
    // Any character outside this list gets the word quoted, so the shell does not expand a*b or
    // split at a space. An empty word becomes '' and still counts as an argument. Words must not
    // contain a single quote, as none is escaped.
    const bool plain =
        !s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM"
                                          "NOPQRSTUVWXYZ0123456789_./:=+-") == std::string::npos;
    return plain ? s : "'" + s + "'";
}

struct test_case {
    // A map keeps the names sorted, so the files are written in the same order on every run.
    std::map<std::string, bytes> files; // by name in the case's folder
    std::vector<std::string> setup;     // shell lines before the program runs
    std::vector<std::string> args;      // after the program name
    // Joined to the program name without a space, so it must bring its own separator, such as the
    // pipe and the space after it.
    std::string before;                 // in front of the program on its line
    // Must begin with a space, for the same reason.
    std::string after;                  // behind its arguments
    std::string wrap;                   // a command run first in a subshell with it

    std::string script() const {
        std::string line = before + "m3snap";
        for (const std::string& a : args)
            line += " " + shell_word(a);
        line += after;
        // The subshell confines a limit to this one command, as in (ulimit -f 4; m3snap -ms
        // m3gamec out.sna). The setup lines stay outside and run without it.
        if (!wrap.empty()) line = "(" + wrap + "; " + line + ")";
        std::string s;
        for (const std::string& l : setup)
            s += l + "\n";
        return s + line + "\n";
    }
};

// The name variants that name one +3DOS file: as given, in capitals, in mixed case.
std::string any_case(const std::string& name, rng& r) {
    // The third way raises the letters at even positions: m3gamec becomes M3GaMeC.
    std::string s = name;
    const std::size_t how = r.below(3);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool up = how == 1 || (how == 2 && i % 2 == 0);
        // toupper() is defined for unsigned char values and EOF only, hence the inner cast.
        if (up) s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    }
    return s;
}

const std::vector<std::string> image_names = {"disk.dsk", "DISK.DSK", "games.Dsk"};

// The data file name -sm and -zm give the loader named `loader`.
std::string data_name_of(const std::string& loader) {
    // Without a separator find_last_of() returns npos, and adding 1 wraps it to 0: the whole name
    // is the file part.
    const std::size_t part = loader.find_last_of("/\\:") + 1;
    // A file part of eight characters or more keeps its first seven: m3game12 gives m3game1c and
    // m3new.bas gives m3new.bc. A shorter one just gains the letter: a:m3x gives a:m3xc.
    if (loader.size() - part >= 8) return loader.substr(0, part + 7) + "c";
    return loader + "c";
}

// One of the conversions and what it is given.
struct conversion {
    std::vector<std::string> switches; // as typed, the first one most often
    const std::vector<source>* sources;
    std::vector<std::string> source_names; // loose; an M3 data file's name ends in 'c'
    // Must end in 'c' where loader_beside is set, because the loader's name is this one without
    // its last letter.
    std::string member;                    // its name inside an image
    std::vector<std::string> destinations; // loose
    std::string dest_member;
    bool loader_beside; // an M3 data file: its loader may be beside it
    bool two_files;     // -sm, -zm: the loader and the data file named after it
    // One row is picked for a case; repeating the empty row makes runs without options more
    // frequent.
    std::vector<std::vector<std::string>> options;
    std::vector<std::vector<std::string>> bad_options; // that end the run before it starts
    unsigned count;
};

// Where a conversion's files are, as the case is built.
struct conversion_case {
    // A reference: the conversion must outlive the case being built, as it does within
    // conversion_test().
    const conversion& v;
    test_case c;
    std::optional<bytes> loader;      // beside an M3 data file
    std::string source;               // as typed
    bool loose = false;               // the source is a file of the case's folder
    std::optional<std::string> image; // holding the source, to be built
    // The source file is at the front until a placement moves it to the case's folder or drops it.
    std::vector<member> members;      // of that image
    image_plan plan{};
    std::string destination;
    bool one_file_out = false; // a loose destination of one file
};

bool always(const conversion_case&) {
    return true;
}
// Both tests are needed: a source looked for in an image that does not hold it leaves the members
// empty, unless a loader was added. Destinations that pass this may read k.image without a check.
bool source_in_image(const conversion_case& k) {
    return k.image.has_value() && !k.members.empty();
}
bool loose_source(const conversion_case& k) {
    return k.loose;
}
bool one_loose_file_out(const conversion_case& k) {
    return k.one_file_out;
}
// True of M3 data files in either case and also of m3oldc, a .SNA or .Z80 source that only looks
// like one.
bool source_has_partner(const conversion_case& k) {
    return k.loose && std::tolower(static_cast<unsigned char>(k.source.back())) == 'c';
}

// One way of placing a source or a destination, or of changing the run's environment.
struct placement {
    unsigned weight;
    // Tells whether the placement makes sense for the case so far. It is asked before apply(),
    // which may rely on the answer.
    bool (*applies)(const conversion_case&);
    void (*apply)(conversion_case&, rng&);
};

// Moves the source out of the image's members into the case's folder; the member must be copied
// before the list is cleared. A loader goes beside it under the name without its last letter:
// sub/m3gamec gets sub/m3game.
void loose_source_named(conversion_case& k, const std::string& name) {
    k.source = name;
    k.loose = true;
    k.c.files[name] = k.members.front().second;
    if (k.loader) k.c.files[name.substr(0, name.size() - 1)] = *k.loader;
    k.members.clear();
}

// `name` is what the command line says, while the file is stored under v.member. The two may
// differ in case, or on purpose not match at all.
void source_in(conversion_case& k, const std::string& image, const std::string& name) {
    k.image = image;
    if (k.loader) k.members.push_back({k.v.member.substr(0, k.v.member.size() - 1), *k.loader});
    k.source = image + ":" + name;
}

// The source, taken from k.members.front(), the file it is to be inside an image.
const std::vector<placement> sources = {
    {68, always,
     [](conversion_case& k, rng& r) { loose_source_named(k, r.pick(k.v.source_names)); }},
    {26, always,
     [](conversion_case& k, rng& r) {
         source_in(k, r.pick(image_names), any_case(k.v.member, r));
     }},
    {2, always,
     [](conversion_case& k, rng& r) { // a name of nothing
         // No file is added and `loose` stays false, which rules out the environments that need a
         // source to read or link to.
         k.source = r.pick(k.v.source_names);
         k.members.clear();
     }},
    {2, always,
     [](conversion_case& k, rng& r) { // a folder
         k.source = r.pick(k.v.source_names);
         k.c.setup.push_back("mkdir -p " + shell_word(k.source));
         k.members.clear();
     }},
    {1, always,
     [](conversion_case& k, rng& r) { // not in the image
         // The clearing comes first because source_in() may add the loader, which is to stay in
         // the image.
         k.members.clear();
         source_in(k, r.pick(image_names), "nothere");
     }},
    {1, always,
     [](conversion_case& k, rng& r) { // in an image that is missing
         // k.image stays unset, so conversion_test() builds no image under this name.
         k.source = r.pick(image_names) + ":" + k.v.member;
         k.members.clear();
     }},
};

// A loose destination, in a folder that is there.
void loose_destination(conversion_case& k, rng& r) {
    k.destination = r.pick(k.v.destinations);
    // A conversion that writes two files cannot send both to one device, so /dev/full and
    // /dev/stdout are offered only for the others.
    k.one_file_out = !k.v.two_files;
    // Empty for a plain name and for a:out.sna, where the colon is just part of the name;
    // sub/out.sna needs its folder made.
    const fs::path folder = fs::path(k.destination).parent_path();
    if (!folder.empty()) k.c.setup.push_back("mkdir -p " + shell_word(folder.string()));
}

const std::vector<placement> destinations = {
    {50, always, [](conversion_case& k, rng& r) { loose_destination(k, r); }},
    {8, always,
     [](conversion_case& k, rng& r) { // over files that are there
         loose_destination(k, r);
         k.c.files[k.destination] = fx::random_bytes(r.below(60000), r.next());
         // Half the time the data file's name is taken as well, so the second of the two files
         // also meets an old one.
         if (k.v.two_files && r.percent(50))
             k.c.files[data_name_of(k.destination)] = fx::random_bytes(r.below(100), r.next());
     }},
    {10, always,
     [](conversion_case& k, rng& r) { // into a new image
         k.destination = r.pick({"new.dsk:", "NEW.DSK:"}) + any_case(k.v.dest_member, r);
     }},
    {10, always,
     [](conversion_case& k, rng& r) { // into another image, maybe over a file
         std::vector<member> there;
         // In 30 of 100 cases the image already has a small file under the name to be written.
         if (r.percent(30)) there.push_back({k.v.dest_member, {1, 2, 3}});
         const bytes other = build_image(random_image_plan(r), there);
         k.c.files["other.dsk"] = r.percent(20) ? damaged(other, dsk_format, r) : other;
         k.destination = "other.dsk:" + any_case(k.v.dest_member, r);
     }},
    {10, source_in_image,
     [](conversion_case& k, rng& r) { // into the source's image
         // The image is built from the source's members later, so the program reads from and
         // writes to the same file.
         k.destination = *k.image + ":" + any_case(k.v.dest_member, r);
     }},
    {4, source_in_image,
     [](conversion_case& k, rng& r) { // over the source, in another case
         k.destination = *k.image + ":" + any_case(k.v.member, r);
     }},
    {2, source_in_image, [](conversion_case& k, rng&) { k.destination = *k.image; }},
    {2, always,
     [](conversion_case& k, rng& r) { // a name +3DOS cannot hold
         // Wildcards, a name longer than eight characters, a type longer than three, no name, two
         // dots and a folder.
         k.destination = std::string("new.dsk:") +
                         r.pick({"a*b", "toolongname", "x.abcd", "", "a?", "m3.x.y", "sub/x"});
     }},
    {3, source_has_partner,
     [](conversion_case& k, rng&) { // the loader, or the data file
         // With an M3 data file this names the loader beside it. With m3oldc and -sm or -zm it
         // gives m3old, for which data_name_of() returns m3oldc, so the output's data file is the
         // source itself.
         k.destination = k.source.substr(0, k.source.size() - 1);
     }},
    {1, always,
     [](conversion_case& k, rng& r) { // a new image in a missing folder
         k.destination = "nodir/new.dsk:" + k.v.dest_member;
     }},
};

const std::vector<placement> environments = {
    {3, loose_source,
     [](conversion_case& k, rng&) { // the source through a pipe
         // The command is built from the source's name before that name is replaced. A pipe cannot
         // be rewound and has no length to ask for.
         k.c.before = "cat " + shell_word(k.source) + " 2>/dev/null | ";
         k.source = "/dev/stdin";
     }},
    {1, loose_source,
     [](conversion_case& k, rng&) {
         // Standard input is the file itself here, so unlike a pipe it can be rewound and
         // measured.
         k.c.after = " < " + shell_word(k.source);
         k.source = "/dev/stdin";
     }},
    {2, one_loose_file_out, [](conversion_case& k, rng&) { k.destination = "/dev/full"; }},
    {2, one_loose_file_out,
     [](conversion_case& k, rng&) {
         // The file written and the program's messages to standard output end up together in
         // out.bin.
         k.destination = "/dev/stdout";
         k.c.after = " > out.bin";
     }},
    {1, always, [](conversion_case& k, rng&) { k.destination = "nodir/" + k.destination; }},
    {1, always,
     [](conversion_case& k, rng&) {
         // The folder can be entered and read but not written to, except by root, whom the mode
         // does not stop.
         k.c.setup.push_back("mkdir ro && chmod 555 ro");
         k.destination = "ro/" + k.destination;
     }},
    {2, always,
     [](conversion_case& k, rng& r) { // a folder where a file is to be written
         // The folder takes the place of the loader or of the data file named after it. A
         // destination with a colon may be inside an image, so the folder is then made under the
         // full name as typed.
         const bool data =
             k.v.two_files && r.percent(40) && k.destination.find(':') == std::string::npos;
         k.c.setup.push_back("mkdir -p " +
                             shell_word(data ? data_name_of(k.destination) : k.destination));
     }},
    {2, loose_source, [](conversion_case& k, rng&) { k.destination = "./" + k.source; }},
    {3, loose_source,
     [](conversion_case& k, rng& r) {
         // A symbolic or a hard link to the source: the destination has another name but is the
         // same file, which comparing the names does not show.
         k.c.setup.push_back(std::string(r.percent(50) ? "ln -s " : "ln ") + shell_word(k.source) +
                             " twin");
         k.destination = "twin";
     }},
    {3, always,
     [](conversion_case& k, rng& r) {
         // With a standard stream closed, the next file opened gets its descriptor number, so text
         // meant for the stream can land in that file.
         k.c.after += r.pick({" <&-", " >&-", " 2>&-", " <&- >&- 2>&-"});
     }},
    {3, always,
     [](conversion_case& k, rng& r) {
         // Where the shell counts blocks of 1024 bytes, 48 is too small for a 48K .SNA of 49,179
         // bytes and 49 is enough; 190 falls just short of a 40-track image of 194,816.
         k.c.wrap =
             "ulimit -f " + std::to_string(r.pick({0, 1, 2, 4, 16, 32, 48, 49, 64, 128, 190}));
     }},
};

// Builds one case in steps that depend on each other: damage the source, place it, choose a
// destination, perhaps change the environment, then build the image and the command line.
test_case conversion_test(const conversion& v, rng& r, const std::vector<source>& loader_pool) {
    conversion_case k{v, {}, {}, {}, false, {}, {}, {}, {}, false};
    const source& s = r.pick(*v.sources);
    k.members.push_back({v.member, damaged(s.data, *s.fmt, r)});
    if (v.loader_beside && r.percent(60))
        k.loader = damaged(r.pick(loader_pool).data, loader_format, r);
    // Drawn for every case, whether or not its source ends up in an image.
    k.plan = random_image_plan(r);
    const auto applies = [&k](const placement& p) { return p.applies(k); };
    // The order matters: the destinations test where the source went, and the environments test
    // and replace what both of the others chose.
    choose(sources, r, applies).apply(k, r);
    choose(destinations, r, applies).apply(k, r);
    if (r.percent(28)) choose(environments, r, applies).apply(k, r);
    // The image is built only now, when the placements have settled which files it holds.
    if (k.image) {
        const bytes image = build_image(k.plan, k.members);
        k.c.files[*k.image] = r.percent(15) ? damaged(image, dsk_format, r) : image;
    }
    // The first of three switches is used in 85 + 15 / 3 = 90 of 100 cases.
    const std::string& sw = r.percent(85) ? v.switches[0] : r.pick(v.switches);
    // Read after the environment was applied, so that /dev/stdin, twin and the like reach the
    // command line.
    k.c.args = {sw, k.source, k.destination};
    for (const std::string& o : r.pick(r.percent(6) ? v.bad_options : v.options))
        k.c.args.push_back(o);
    return k.c;
}

// -i on one to four things: files of any kind, images, files in images, names of nothing.
test_case info_test(const std::vector<const std::vector<source>*>& pools, rng& r) {
    test_case c;
    c.args = {r.percent(80) ? "-i" : "-I"};
    for (std::size_t n = 1 + r.below(4); n > 0; --n) {
        // The number keeps the names of one case apart. The ending is drawn without regard to the
        // contents, so a name may promise another format than the file has.
        const std::string name =
            "f" + std::to_string(n) + r.pick({"", ".sna", ".SNA", ".z80", ".Z80", "c", ".bin"});
        // Half of the arguments are files, 30 in 100 are images or files in them, 10 are missing
        // or a device, and 10 are folders.
        const std::size_t what = r.below(100);
        if (what < 50) {
            const source& s = r.pick(*r.pick(pools));
            c.files[name] = damaged(s.data, *s.fmt, r);
            c.args.push_back(name);
        } else if (what < 80) {
            const std::string image = "d" + std::to_string(n) + ".dsk";
            const source& s = r.pick(*r.pick(pools));
            std::vector<member> on_it;
            // One image in five goes without it, and m3gamec is then a name that is not there.
            if (r.percent(80)) on_it.push_back({"m3gamec", damaged(s.data, *s.fmt, r)});
            const bytes b = build_image(random_image_plan(r), on_it);
            c.files[image] = r.percent(25) ? damaged(b, dsk_format, r) : b;
            c.args.push_back(r.percent(50)
                                 ? image
                                 : image + ":" + r.pick({"m3gamec", "M3DEMO", "nothere", "*"}));
        } else if (what < 90) {
            c.args.push_back(r.pick({"missing", "missing.dsk", "missing.dsk:x", "/dev/null"}));
        } else {
            c.setup.push_back("mkdir -p " + name);
            c.args.push_back(name);
        }
    }
    if (r.percent(15)) c.after = r.pick({" <&-", " >&-", " 2>&-", " > out.txt"});
    return c;
}

// Command lines of any shape, most of them wrong, beside a valid file of each kind.
test_case command_line_test(const conversion& ms, const conversion& zm, rng& r) {
    static const std::vector<std::string> first = {
        "-ms",   "-MS", "-sm", "-mz", "-zm", "-Zm",  "-h",   "-H",      "-?",
        "-help", "-i",  "-I",  "-ix", "-m",  "-msx", "-mss", "-s",      "ms",
        "-",     "--",  "",    "-xx", "-B2", "-L",   "-C",   "m3gamec", "-z"};
    static const std::vector<std::string> rest = {
        "m3gamec", "game.sna", "game.z80", "out",   "m3out",
        "-B2",     "-b7",      "-B0",      "-B9",   "-B8",
        "-B",      "-Bx",      "-B-1",     "-B33",  "-L",
        "-l",      "-C",       "-c",       "-x",    "-Q",
        "-",       "--",       "",         "extra", "disk.dsk:m3gamec",
        "-h",      "-i",       "-ms",      "-zm"};
    test_case c;
    c.files["m3gamec"] = ms.sources->front().data;
    c.files["game.sna"] = zm.sources->front().data;
    // Depends on the order of the pool set up in main(): .SNA files at the front, .Z80 files at
    // the back.
    c.files["game.z80"] = zm.sources->back().data;
    // In the other cases disk.dsk:m3gamec names an image that does not exist.
    if (r.percent(20))
        c.files["disk.dsk"] = build_image({image_form::standard, image_fill::none, false},
                                          {{"m3gamec", ms.sources->front().data}});
    // None to six arguments, so an empty command line is among them.
    const std::size_t n = r.below(7);
    for (std::size_t i = 0; i < n; ++i)
        c.args.push_back(i == 0 ? r.pick(first) : r.pick(rest));
    if (r.percent(10)) c.after = r.pick({" >&-", " 2>&-"});
    return c;
}

// Writes the case into `dir`; an input file that an earlier case has too is a hard link to
// that one's (keyed by its length and hash), so that the cases take less room.
void write_case(const fs::path& dir, const test_case& c,
                std::map<std::pair<std::size_t, std::size_t>, fs::path>& written) {
    for (const auto& [name, b] : c.files) {
        const fs::path p = dir / "in" / name;
        // A name may contain a folder, as sub/m3gamec does.
        fs::create_directories(p.parent_path());
        const std::string_view view(reinterpret_cast<const char*>(b.data()), b.size());
        // Inserts the path only if the key is new; otherwise `at` is the earlier entry and the
        // file is linked to it. Linked files share their contents between cases, so nothing may be
        // written to under in/ itself.
        const auto [at, fresh] =
            written.try_emplace({b.size(), std::hash<std::string_view>{}(view)}, p);
        if (fresh)
            fx::write_file(p, b);
        else
            fs::create_hard_link(at->second, p);
    }
    // A case without files still needs the folder, and `cmd` needs the one above it.
    fs::create_directories(dir / "in");
    std::FILE* f = std::fopen((dir / "cmd").c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + (dir / "cmd").string());
    const std::string s = c.script();
    std::fwrite(s.data(), 1, s.size(), f);
    // Buffered text may reach the disk only when the file is closed, so a full disk can show here
    // first.
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + (dir / "cmd").string());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    // The conversions and info_pools below hold pointers to these lists, which must therefore stay
    // in place until the last case is written.
    const std::vector<source> m3_128k = m3_data_files(true);
    std::vector<source> m3_48k = m3_data_files(false);
    // Copied before the 128K file is added to m3_48k, or that file would be in `m3` twice.
    std::vector<source> m3 = m3_48k;
    m3.insert(m3.end(), m3_128k.begin(), m3_128k.end());
    m3_48k.push_back(m3_128k.front()); // that -ms refuses
    const std::vector<source> loader_pool = loaders();
    const std::vector<source> sna = sna_files();
    std::vector<source> emulator = z80_files();
    // Put in front, because command_line_test() takes the first file as a .SNA and the last as a
    // .Z80.
    emulator.insert(emulator.begin(), sna.begin(), sna.end());
    // The second has the exact length of a 48K .SNA but contents that were never a snapshot, so
    // its length alone does not give it away.
    const std::vector<source> junk = {{fx::random_bytes(5000, 9), &junk_format},
                                      {fx::mixed_bytes(49179, 9), &sna_format}};

    // Three of the ten rows are empty, so about 30 in 100 runs have no option.
    const std::vector<std::vector<std::string>> m3_options = {
        {}, {}, {}, {"-B0"}, {"-B2"}, {"-b7"}, {"-B5", "-L"}, {"-L"}, {"extra"}, {"-l", "-B1"}};
    const std::vector<std::vector<std::string>> m3_bad_options = {
        {"-B8"}, {"-B"}, {"-C"}, {"-Q"}, {"-L", "-Bx"}};
    const std::vector<std::vector<std::string>> zm_options = {
        {},          {}, {}, {"-C"}, {"-c"}, {"-L"}, {"-L", "-C"}, {"-C", "-B3"}, {"-l", "extra"},
        {"-C", "-C"}};
    const std::vector<std::vector<std::string>> zm_bad_options = {{"-B9"}, {"-x"}, {"-C", "-"}};
    const std::vector<std::string> m3_names = {"m3gamec", "M3GAMEC", "a:m3gamec", "sub/m3gamec",
                                               "m3longername1c"};
    const std::vector<std::string> loader_names = {"m3new",     "M3NEW", "m3game12", "a:m3x",
                                                   "sub/m3new", "x",     "m3new.bas"};
    // The order counts: command_line_test() is given the first entry as the one for -ms and the
    // fourth as the one for -zm. A changed order or count also shifts the random numbers of the
    // cases behind it.
    const std::vector<conversion> conversions = {
        {.switches = {"-ms", "-MS", "-mS"},
         .sources = &m3_48k,
         .source_names = m3_names,
         .member = "m3gamec",
         .destinations = {"out.sna", "OUT", "a:out.sna", "sub/out.sna"},
         .dest_member = "out.sna",
         .loader_beside = true,
         .two_files = false,
         .options = m3_options,
         .bad_options = m3_bad_options,
         .count = 800},
        {.switches = {"-mz", "-MZ", "-Mz"},
         .sources = &m3,
         .source_names = m3_names,
         .member = "m3gamec",
         .destinations = {"out.z80", "OUT", "a:out.z80", "sub/out.z80"},
         .dest_member = "out.z80",
         .loader_beside = true,
         .two_files = false,
         .options = m3_options,
         .bad_options = m3_bad_options,
         .count = 1000},
        {.switches = {"-sm", "-SM", "-sM"},
         .sources = &sna,
         .source_names = {"game.sna", "GAME", "a:game.sna", "sub/game.sna", "m3oldc"},
         .member = "game.sna",
         .destinations = loader_names,
         .dest_member = "m3new",
         .loader_beside = false,
         .two_files = true,
         .options = m3_options,
         .bad_options = m3_bad_options,
         .count = 700},
        {.switches = {"-zm", "-ZM", "-zM"},
         .sources = &emulator,
         .source_names = {"game.z80", "game.sna", "a:game.z80", "sub/game.z80", "m3oldc"},
         .member = "game.z80",
         .destinations = loader_names,
         .dest_member = "m3new",
         .loader_beside = false,
         .two_files = true,
         .options = zm_options,
         .bad_options = zm_bad_options,
         .count = 1300},
    };
    const std::vector<const std::vector<source>*> info_pools = {&m3, &loader_pool, &sna, &emulator,
                                                                &junk};

    // One generator serves all cases in turn, so a draw added or removed anywhere changes every
    // case after it.
    rng r(seed);
    std::size_t n = 0;
    std::map<std::pair<std::size_t, std::size_t>, fs::path> written;
    // Numbers the cases in the order written: 3800 conversions, 500 of -i and 400 command lines
    // make 00000 to 04699.
    const auto put = [&](const test_case& c) {
        char name[16];
        std::snprintf(name, sizeof name, "%05zu", n++);
        write_case(fs::path(argv[1]) / name, c, written);
    };
    for (const conversion& v : conversions)
        for (unsigned i = 0; i < v.count; ++i)
            put(conversion_test(v, r, loader_pool));
    for (unsigned i = 0; i < 500; ++i)
        put(info_test(info_pools, r));
    for (unsigned i = 0; i < 400; ++i)
        put(command_line_test(conversions[0], conversions[3], r));
    std::printf("%zu cases in %s\n", n, argv[1]);
    return 0;
}

// Writes the seed corpus of every fuzz target: m3snap_fuzz_corpus DIR makes DIR/<target>/.
// Seeds are the well-formed files of each kind and the damaged ones the program must
// survive, all built here.
#include <cstdio>
#include <string>

#include "archive_files.hpp"
#include "basic/menu.hpp"
#include "dsk/container.hpp"
#include "dsk/disk.hpp"
#include "fixtures.hpp"
#include "m3/loader.hpp"
#include "snapshot_files.hpp"
#include "szx_files.hpp"

namespace {

using fx::bytes;

// Writes each seed under a number that runs on over all targets: the first data file becomes
// ms/seed-0, mz48/seed-1 and m3_reader/seed-2. No name is used twice in a run, but a seed added or
// moved renumbers those after it.
struct seed_writer {
    fx::fs::path dir;
    int n = 0;
    void operator()(const std::string& target, const bytes& b) {
        fx::fs::create_directories(dir / target);
        fx::write_file(dir / target / ("seed-" + std::to_string(n++)), b);
    }
};

// Works on a copy and stores the word low byte first: 217 at offset 26 gives 0xD9, 0x00. Bits
// above 16 are dropped, and off + 1 must lie inside the file.
bytes with_word(bytes b, std::size_t off, unsigned v) {
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
    return b;
}

// Fourteen files: the four pairings of raw and compressed main and screen blocks, then headers
// with odd offsets and lengths, then files cut short. The all-raw one must stay first, since the
// damaged ones are made from it.
std::vector<bytes> data_files_48k() {
    std::vector<bytes> out;
    fx::m3_snapshot s;
    s.random_registers(3);
    s.memory = fx::mixed_bytes(49152, 3);
    out.push_back(s.data_file()); // all raw
    s.compress_main = true;
    out.push_back(s.data_file());
    s.compress_screen = true;
    out.push_back(s.data_file());
    s.compress_main = false;
    out.push_back(s.data_file());
    // A copy and not a reference, which the next push_back could leave dangling.
    const bytes raw = out[0];
    const bytes header(raw.begin(), raw.begin() + 211);
    // The main block starts at 211, so the first three offsets end it before it begins, and 217
    // leaves it six bytes. Nothing follows the header in these files.
    for (unsigned offset : {0u, 100u, 210u, 217u})
        out.push_back(with_word(header, 26, offset));
    // With the offset at 40992, a length of 65535 wraps the start of the system block round to
    // 40991, one byte before the screen block.
    for (unsigned length : {0u, 6u, 65535u})
        out.push_back(with_word(header, 28, length));
    // Two blocks of six bytes, main at 211 to 216 and screen at 217 to 222. The file ends there,
    // so the system block lies wholly past its end.
    bytes runs = with_word(with_word(header, 26, 217), 28, 6);
    runs.insert(runs.end(),
                {0xFF, 0xFF, 0x41, 0x37, 0xED, 0xCB, 0xFF, 0xFF, 0x42, 0x37, 0xED, 0xCB});
    out.push_back(runs);
    // One byte less than a whole header, the longest file refused for its size.
    out.push_back(bytes(raw.begin(), raw.begin() + 210));
    // Ends inside the main block, which would reach to 40992, so the screen and system blocks are
    // missing.
    out.push_back(bytes(raw.begin(), raw.begin() + 30000));
    return out;
}

// Ten files: pages raw and compressed, a last page cut off, no pages at all, and page tables that
// disagree with what follows. The loop at the end takes the file without pages by its index, 3, so
// the order of the first four matters.
std::vector<bytes> data_files_128k() {
    std::vector<bytes> out;
    fx::m3_snapshot s;
    s.is_128k = true;
    s.memory = fx::mixed_bytes(49152, 5);
    s.compress_main = s.compress_screen = true;
    for (std::size_t k = 0; k < 5; ++k)
        s.pages[k] = fx::mixed_bytes(16384, static_cast<std::uint32_t>(10 + k));
    // Raw and compressed pages alternate, because a reader finds each page only where the one
    // before ended and so has to step over both kinds.
    s.compress_page = {true, false, true, true, false};
    out.push_back(s.data_file());
    s.compress_page = {true, true, true, true, true};
    out.push_back(s.data_file());
    const bytes all = out.back();
    out.push_back(bytes(all.begin(), all.end() - 100)); // cut inside the last page
    s.pages = {};
    out.push_back(s.data_file()); // page mask 0
    // Page mask and lengths are filled in, yet no page data is added. A word read past the end is
    // 0xFFFF and so equals the length given, which makes extra_layout in the -mz target count such
    // a page as found.
    bytes empty_tail = out.back();
    empty_tail[56] = 0xFF;
    empty_tail[57] = 0xFF;
    for (std::size_t k = 0; k < 5; ++k)
        empty_tail = with_word(empty_tail, 58 + 2 * k, 0xFFFF);
    out.push_back(empty_tail);
    // One page of eight bytes whose own length word matches the one in the header. Length 8 takes
    // in the whole block, 2 only the length word, and 0 and 1 not even that.
    for (unsigned length : {0u, 1u, 2u, 3u, 8u}) {
        bytes b = out[3];
        b[56] = 1;
        b = with_word(b, 58, length);
        b.insert(b.end(), {static_cast<std::uint8_t>(length), 0, 0, 0x37, 0xED, 0xCB, 0, 0x40});
        out.push_back(b);
    }
    return out;
}

// The layout that split() of the -mz target takes apart: a length word, low byte first, then the
// loader, then the data file. A loader of 277 bytes begins with 0x15, 0x01, an empty one with two
// zeros. The length has to fit in 16 bits.
bytes with_loader(const bytes& loader, const bytes& data) {
    bytes b = {static_cast<std::uint8_t>(loader.size()),
               static_cast<std::uint8_t>(loader.size() >> 8)};
    b.insert(b.end(), loader.begin(), loader.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Five loaders on both sides of what the -mz target counts as usable: at least 277 bytes, with
// 0x0D in byte 276.
std::vector<bytes> loaders() {
    bytes l(m3snap::m3loader_template.begin(), m3snap::m3loader_template.end());
    // Bytes 260 to 275 are the sixteen sound registers. Each gets a value of its own, 4 to 19, so
    // that a swapped or shifted register shows.
    for (std::size_t i = 260; i < 276; ++i)
        l[i] = static_cast<std::uint8_t>(i);
    bytes exact(l.begin(), l.begin() + 277);
    bytes bad_end = l;
    bad_end[276] = 0x0A;
    // In order: the full loader, the shortest usable one, one that lacks byte 276, one with the
    // wrong value there, and an empty file.
    return {l, exact, bytes(l.begin(), l.begin() + 276), bad_end, {}};
}

std::vector<bytes> sna_files() {
    std::vector<bytes> out = {fx::random_sna(1), fx::random_sna(2)};
    // SP 0x3FFF, the highest address that still lies in ROM, so -sm warns and keeps the PC of the
    // template.
    bytes rom_stack = out[0];
    rom_stack[23] = 0xFF;
    rom_stack[24] = 0x3F;
    out.push_back(rom_stack);
    // SP 0xFFFF: the low byte of the stacked PC is the last byte of RAM and the high byte is past
    // the end of the file.
    bytes top = out[1];
    top[23] = top[24] = 0xFF;
    out.push_back(top);
    // A whole header with three bytes of RAM is still converted; the 26 bytes of the next seed are
    // one too few for the header and are refused.
    out.push_back(bytes(out[0].begin(), out[0].begin() + 30));
    out.push_back(bytes(out[0].begin(), out[0].begin() + 26));
    return out;
}

// Emulator snapshots of every kind the readers take, and some cut short.
std::vector<bytes> snapshots() {
    const m3snap::machine m48 = sf::random_machine(7, false);
    m3snap::machine m128 = sf::random_machine(8, true);
    m128.port_1ffd = 0x04;
    std::vector<bytes> out = {sf::z80_v1(m48, false),
                              sf::z80_v1(m48, true),
                              sf::z80_v23(m48, 23, 0),
                              sf::z80_v23(m128, 23, 3),
                              sf::z80_v23(m48, 54, 0),
                              sf::z80_v23(m128, 54, 4),
                              sf::z80_v23(m128, 55, 7),
                              sf::sna(m48),
                              sf::sna(m128)};
    // The low three bits of 0x15 page in bank 5, which the 48K part of a .SNA already holds at
    // 0x4000. This is the case where the format stores a bank twice and the file has the larger of
    // the two 128K sizes.
    m128.port_7ffd = 0x15;
    out.push_back(sf::sna(m128));
    // The indices count in the list above: a version 1 file and the 128K files with additional
    // headers of 23 and 54 bytes. Each copy is complete before push_back can move the vector, so
    // reading from out is sound here.
    for (std::size_t k : {1u, 3u, 5u})
        out.push_back(bytes(out[k].begin(), out[k].end() - 100));
    return out;
}

// .SZX files of the machines the reader takes, with chunks it skips or reads the paged ROM
// flag from, and some cut short.
std::vector<bytes> szx_files() {
    const m3snap::machine m48 = sf::random_machine(9, false);
    m3snap::machine m128 = sf::random_machine(10, true);
    m128.port_1ffd = 0x04;
    // The 16K machine is put together chunk by chunk, as it has a single RAM page, number 5.
    const bytes head16 =
        fx::join(fx::join(szx::header(szx::id_16k, 0), szx::z80r(m48)), szx::spcr(m48));
    std::vector<bytes> out = {
        szx::file(m48, szx::id_48k),
        szx::file(m48, szx::id_48k, false, 1),
        szx::file(m128, szx::id_128k, true, 4, szx::halted_flag),
        szx::file(m128, szx::id_plus3, false),
        szx::file(m128, szx::id_pentagon, true, 2),
        fx::join(head16, szx::ramp(5, sf::bank_bytes(m48, 5), true)),
        fx::join(fx::join(szx::file(m48, szx::id_48k), szx::chunk("IF1", {4, 0, 1})),
                 szx::chunk("ROM", {0, 0, 0, 0, 0, 0})),
        fx::join(szx::file(m128, szx::id_128k), szx::chunk("MFCE", {1, 1})),
    };
    // Picks the first 48K and the first 128K file by their places in the list above.
    for (std::size_t k : {0u, 2u})
        out.push_back(bytes(out[k].begin(), out[k].end() - 100));
    return out;
}

// Packs an argument vector into one seed with a zero byte between arguments, since no argument can
// contain one: m3snap and -h become "m3snap", 0, "-h". The first argument must not be empty, or
// the separator after it is left out.
bytes command_line(std::initializer_list<std::string> args) {
    bytes b;
    for (const std::string& a : args) {
        if (!b.empty()) b.push_back(0);
        b.insert(b.end(), a.begin(), a.end());
    }
    return b;
}

// Besides ordinary calls there are ones at the edges of the syntax: an unknown routine, a routine
// in capitals with border 8 and an argument too many, -C with -ms, the source named as its own
// target, and disk images named alone or with a file inside them.
std::vector<bytes> command_lines() {
    return {command_line({"m3snap"}),
            command_line({"m3snap", "-h"}),
            command_line({"m3snap", "-ms", "m3gamec", "game.sna", "-B3"}),
            command_line({"m3snap", "-mz", "big", "out.z80", "-b7", "-L"}),
            command_line({"m3snap", "-mz", "m3gamec", "l"}),
            command_line({"m3snap", "-sm", "game.sna", "m3game", "-L"}),
            command_line({"m3snap", "-sm", "h", "game.sna"}),
            command_line({"m3snap", "-ms", "d", "x"}),
            command_line({"m3snap", "-ms", "m3gamec", "d"}),
            command_line({"m3snap", "-xx", "a", "b", "-q"}),
            command_line({"m3snap", "-MS", "m3gamec", "x", "-B8", "extra"}),
            command_line({"m3snap", "-zm", "game.z80", "m3new", "-C"}),
            command_line({"m3snap", "-zm", "game.z80", "m3game", "-L", "-B2"}),
            command_line({"m3snap", "-zm", "game.z80", "game.z80"}),
            command_line({"m3snap", "-zm", "big", "x"}),
            command_line({"m3snap", "-ms", "m3gamec", "x", "-C"}),
            command_line({"m3snap", "-ms", "m3gamec", "new.dsk:out.sna"}),
            command_line({"m3snap", "-mz", "new.dsk:m3gamec", "x.dsk:l.z80"}),
            command_line({"m3snap", "-sm", "game.sna", "a.DSK:m3game"}),
            command_line({"m3snap", "-sm", "h", "games.dsk:m0gamepc"}),
            command_line({"m3snap", "-i", "m3game", "m3gamec", "big", "game.sna", "game.z80"}),
            command_line({"m3snap", "-I", "games.dsk", "games.dsk:m3gamec", "games.dsk:x"}),
            command_line({"m3snap", "-i", "d", "l", "h", "none", "none.dsk:a"}),
            command_line({"m3snap", "-i"}),
            command_line({"m3snap", "-zd", "game.z80", "game.sna", "games.dsk", "-C"}),
            command_line({"m3snap", "-zd", "game.sna", "new.dsk"}),
            command_line({"m3snap", "-dz", "games.dsk", "out"}),
            command_line({"m3snap", "-p", "game.z80", "games.dsk", "shot.png"}),
            command_line({"m3snap", "--help"}),
            command_line({"m3snap", "--version"})};
}

// Disk images: blank and with files, in the standard and the extended form, with +3 and
// CPC data sector numbers.
std::vector<bytes> disk_images() {
    // One disk is filled step by step and serialised at several points, so each image holds what
    // was written up to then. The blank one must stay first in out, as the CPC image is made from
    // it.
    m3snap::disk_image disk = m3snap::disk_image::blank("seed.dsk");
    std::vector<bytes> out{disk.serialised()};
    bytes loader(361, 0);
    const std::string signature = "PLUS3DOS\x1A\x01";
    std::copy(signature.begin(), signature.end(), loader.begin());
    // The +3DOS header holds the file length low byte first, its own 128 bytes included: 361 is
    // 0x69, 0x01.
    loader[11] = 361 & 0xFF;
    loader[12] = 361 >> 8;
    // The checksum in byte 127 is the sum of the 127 bytes before it modulo 256, so it has to be
    // taken after the signature and the length are in place.
    unsigned sum = 0;
    for (std::size_t i = 0; i < 127; ++i)
        sum += loader[i];
    loader[127] = static_cast<std::uint8_t>(sum);
    disk.write(0, m3snap::plus3_name_of("m3game", "seed.dsk"), loader);
    disk.write(0, m3snap::plus3_name_of("m3gamec", "seed.dsk"), fx::mixed_bytes(41000, 8));
    out.push_back(disk.serialised());

    constexpr std::size_t tracks = 40;
    // A track information block of 256 bytes and nine sectors of 512: 256 + 4608 = 4864.
    constexpr std::size_t track_size = 4864;
    bytes extended = disk.serialised();
    const std::string disk_info = "EXTENDED CPC DSK File\r\nDisk-Info\r\n";
    std::copy(disk_info.begin(), disk_info.end(), extended.begin());
    // The extended form has no common track size at 0x32. It lists a size for each track from 0x34
    // on, in units of 256 bytes: 4864 / 256 = 19.
    extended[0x32] = extended[0x33] = 0;
    std::fill_n(extended.begin() + 0x34, tracks, std::uint8_t{track_size / 256});
    bytes cpc_data = out[0];
    for (std::size_t t = 0; t < tracks; ++t) {
        for (std::size_t s = 0; s < 9; ++s) {
            // The sector list starts 0x18 bytes into the track block, with eight bytes for each
            // sector: track 1, sector 2 is at 256 + 4864 + 24 + 16 = 5160.
            const std::size_t entry = 256 + t * track_size + 0x18 + 8 * s;
            // High byte of the sector's data length, which the extended form keeps in bytes 6 and
            // 7 of the entry: 512 gives 2.
            extended[entry + 7] = 512 >> 8;
            // Sector numbers 1 to 9 become 0xC1 to 0xC9, the numbers of the CPC data format.
            cpc_data[entry + 2] = static_cast<std::uint8_t>(cpc_data[entry + 2] | 0xC0);
        }
    }
    out.push_back(extended);
    out.push_back(cpc_data);

    // Files of other user areas, a LocoScript group entry, a track of 256-byte sectors
    // and an image that ends after track 29: what reading passes over.
    disk.write(3, m3snap::plus3_name_of("m3game", "seed.dsk"), loader);
    // The file in area 3 above shares its name with the one in area 0, so only the user number
    // tells them apart; this one is in area 15, the highest of the sixteen.
    disk.write(15, m3snap::plus3_name_of("a[7F]", "seed.dsk"), fx::mixed_bytes(3000, 9));
    bytes damaged = disk.serialised();
    // Past the disk header, the whole of track 0 and the information block of track 1: 256 + 4864
    // + 256 = 5376. Entries are 32 bytes long, so entry 20 is at 6016.
    constexpr std::size_t directory = 256 + track_size + 256;
    // Padded to eleven characters, the eight of a name and the three of its extension, to fill
    // bytes 1 to 11 of the entry.
    const std::string group = "GROUP1     ";
    damaged[directory + 32 * 20] = 0;
    std::copy(group.begin(), group.end(), damaged.begin() + directory + 32 * 20 + 1);
    // Ordinary CP/M extent numbers stop at 31, so 32 sets this entry apart from those of files.
    // The 19 bytes after it are zero: no records and no blocks.
    damaged[directory + 32 * 20 + 12] = 32;
    std::fill_n(damaged.begin() + directory + 32 * 20 + 13, 19, std::uint8_t{0});
    // The sector size code of track 20; code n means 128 << n bytes, so 1 is 256.
    damaged[256 + 20 * track_size + 0x14] = 1;
    out.push_back(damaged);
    damaged.resize(256 + 30 * track_size);
    // The track count in the disk header is brought down with the length, so the two agree. The
    // changes made above stay in this image as well.
    damaged[0x30] = 30;
    out.push_back(damaged);
    return out;
}

// Archives of every shape the readers take, and a few they refuse.
std::vector<bytes> archives() {
    // Two files and a directory, which a ZIP archive stores as an empty entry whose name ends in a
    // slash.
    const std::vector<af::zip_entry> entries{{"games/a.z80", fx::mixed_bytes(3000, 8), true},
                                             {"b.sna", fx::mixed_bytes(500, 9), false},
                                             {"games/", {}, false}};
    std::vector<bytes> out;
    for (const af::zip_shape shape :
         {af::zip_shape::plain, af::zip_shape::data_descriptor, af::zip_shape::zip64})
        out.push_back(af::zip_file(entries, shape));
    // Method 12 is bzip2 in the ZIP format. It goes into both headers, so that they agree
    // whichever one is read. The central directory starts at 30 + 5 + 100: local header, name and
    // data. That sum holds only for the five-letter name, the 100 bytes and the plain shape used
    // here.
    bytes bzip2 = af::zip_file({{"c.z80", fx::mixed_bytes(100, 10), false}}, af::zip_shape::plain);
    bzip2[8] = 12;                 // method, in the local header
    bzip2[30 + 5 + 100 + 10] = 12; // and in the central directory
    out.push_back(bzip2);
    out.push_back(af::zip_file({{"z.z80", bytes(20000, 0), true}}, af::zip_shape::plain));
    out.push_back(af::gzip_member(fx::mixed_bytes(3000, 11), false));
    out.push_back(af::gzip_member(fx::mixed_bytes(3000, 12), true));
    // Two members back to back, which the gzip format takes as one stream holding 1, 2, 3, 4.
    out.push_back(fx::join(af::gzip_member({1, 2, 3}, true), af::gzip_member({4}, false)));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    seed_writer put{argv[1]};
    // The -mz target gets each data file once alone and once with each loader, 14 x 5 seeds here
    // and 10 x 5 for 128K.
    for (const bytes& d : data_files_48k()) {
        put("ms", d);
        put("mz48", d);
        put("m3_reader", d);
        for (const bytes& l : loaders())
            put("mz48_loader", with_loader(l, d));
    }
    for (const bytes& d : data_files_128k()) {
        // -ms refuses 128K data files, so these seeds lead to its refusal.
        put("ms", d);
        put("mz128", d);
        put("m3_reader", d);
        for (const bytes& l : loaders())
            put("mz128_loader", with_loader(l, d));
    }
    // Both menus, and titles, for the menu and the names built on the M3 reader.
    put("m3_reader", m3snap::disk_menu(std::vector<std::string>{"MANICMI", "HQ.BAS"}));
    put("m3_reader",
        m3snap::disk_menu({{{"MANICMI", "Manic \"Miner\""}, {"BOULDE3", "Boulder Dash III"}},
                           "games-2.dsk",
                           2,
                           3}));
    // The M3 reader target also takes its whole input as a title, so bare text is a seed of its
    // own. All three are longer than the seven characters of a disk name, and the first has
    // letters outside ASCII.
    for (const std::string title : {"M\u00e4nic M\u00efner", "Tiny Demo Number 10", "Rambo XX"})
        put("m3_reader", bytes(title.begin(), title.end()));
    for (const bytes& s : sna_files())
        put("sm", s);
    for (const bytes& s : snapshots()) {
        put("snapshot_reader", s);
        put("zm", s);
    }
    // Goes to the snapshot readers as well, since read_snapshot hands on any file with the .SZX
    // signature.
    for (const bytes& s : szx_files()) {
        put("szx", s);
        put("snapshot_reader", s);
        put("zm", s);
        put("info", s);
    }
    for (const bytes& c : command_lines())
        put("cli", c);
    // Only the RAM behind the 27-byte header is passed on. The size test skips the 26-byte file,
    // where begin() + 27 would lie past the end.
    for (const bytes& s : sna_files())
        if (s.size() > 27) put("m3_encode", bytes(s.begin() + 27, s.end()));
    // The bytes 37 ED CB, which also end the hand-made blocks above, stand here as plain memory:
    // twice behind a zero and once directly behind themselves.
    put("m3_encode", {0x00, 0x37, 0xED, 0xCB, 0x00, 0x37, 0xED, 0xCB, 0x37, 0xED, 0xCB});
    for (const bytes& d : disk_images())
        put("dsk", d);
    for (const bytes& d : disk_images())
        put("info", d);
    for (const bytes& d : data_files_48k())
        put("info", d);
    for (const bytes& d : data_files_128k())
        put("info", d);
    for (const bytes& l : loaders())
        put("info", l);
    for (const bytes& s : snapshots())
        put("info", s);
    for (const bytes& a : archives())
        put("archive", a);
    return 0;
}

// Writes the inputs of the whole-process comparison into one directory, all holding the
// same memory: a 48K .SNA, its M3 data file raw and compressed, a 128K M3 snapshot with
// all five extra pages compressed (data file and loader file), the 128K .SNA of the same
// memory for the peer converter, .Z80 files of the 48K and the 128K machine, and two +3
// disk images: games.dsk holds the 48K and the 128K M3 snapshot, disk.dsk the 48K one and
// a text file, with room left for a conversion to write into. For -p: busy.sna, a 48K .SNA
// whose screen is random bytes (every cell a different attribute, every pixel byte
// different: the most a screen's PNG has to hold), and shots/shot0000.sna to
// shots/shot0999.sna, each with a random screen of its own.
//
// With --sources, N snapshot files for a collection run instead, each with memory of its
// own, of one mix: raw (48K .Z80 version 1 files, uncompressed: three to an image),
// small (48K .Z80 files compressed, their memory empty but for 1 KB: about thirty to an
// image) or any (48K and 128K .SNA, raw and compressed 48K .Z80, 128K .Z80, in turn).
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dsk/disk.hpp"
#include "dsk/name.hpp"
#include "fixtures.hpp"
#include "m3/loader.hpp"
#include "snapshot_files.hpp"

namespace {

constexpr std::uint32_t seed = 48;

fx::bytes memory_48k() {
    fx::bytes m = fx::mixed_bytes(49152, seed);
    // A stacked PC at SP = 0xFF00.
    m[0xFF00 - 0x4000] = 0x00;
    m[0xFF01 - 0x4000] = 0x80;
    return m;
}

std::array<std::uint8_t, 27> sna_header() {
    std::array<std::uint8_t, 27> h{};
    const fx::bytes r = fx::random_bytes(27, seed);
    std::copy(r.begin(), r.end(), h.begin());
    h[19] = 4;    // IFF2 set
    h[23] = 0x00; // SP = 0xFF00
    h[24] = 0xFF;
    h[25] = 1; // interrupt mode 1
    h[26] = 2; // border
    return h;
}

fx::m3_snapshot snapshot_48k(const fx::bytes& mem, bool compressed) {
    fx::m3_snapshot s;
    s.memory = mem;
    s.random_registers(seed);
    s.set_word(100, 0xFF00);
    s.compress_main = compressed;
    s.compress_screen = compressed;
    return s;
}

// Banks 1, 3, 4, 6 and 7.
std::array<fx::bytes, 5> extra_banks() {
    std::array<fx::bytes, 5> banks;
    for (std::size_t k = 0; k < banks.size(); ++k)
        banks[k] = fx::mixed_bytes(16384, seed + 1 + static_cast<std::uint32_t>(k));
    return banks;
}

// 128K .SNA: the 48K part with bank 0 paged in, PC, port 0x7FFD, TR-DOS flag, then banks
// 1, 3, 4, 6 and 7.
fx::bytes sna_128k(const fx::bytes& mem, const std::array<fx::bytes, 5>& banks) {
    fx::bytes out = fx::sna_file(sna_header(), mem);
    out.insert(out.end(), {0x00, 0x80, 0x10, 0x00});
    for (const fx::bytes& b : banks)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A machine holding `mem` at 0x4000 and, when given, the extra banks 1, 3, 4, 6 and 7, with
// the PC to be pushed where the .SNA files hold it.
m3snap::machine machine_of(const fx::bytes& mem, const std::array<fx::bytes, 5>* banks) {
    m3snap::machine m = sf::random_machine(seed, banks != nullptr);
    m.sp = 0xFF02;
    m.pc = 0x8000;
    m.im = 1;
    m.iff1 = m.iff2;
    m.border = 0;
    constexpr std::array<std::size_t, 3> low = {5, 2, 0};
    for (std::size_t k = 0; k < low.size(); ++k)
        std::copy_n(mem.begin() + static_cast<std::ptrdiff_t>(k * 16384), 16384,
                    m.ram[low[k]].begin());
    if (banks) {
        constexpr std::array<std::size_t, 5> extra = {1, 3, 4, 6, 7};
        for (std::size_t k = 0; k < extra.size(); ++k)
            std::copy((*banks)[k].begin(), (*banks)[k].end(), m.ram[extra[k]].begin());
        m.port_7ffd = 0x10;
        m.sound_select = 0;
    }
    return m;
}

// `mem` with its first 6912 bytes, the screen, random.
fx::bytes with_random_screen(fx::bytes mem, std::uint32_t screen_seed) {
    const fx::bytes screen = fx::random_bytes(6912, screen_seed);
    std::copy(screen.begin(), screen.end(), mem.begin());
    return mem;
}

using named_file = std::pair<std::string, fx::bytes>;

// A blank +3 disk image with `files` written onto it in order.
void write_image(const fx::fs::path& path, const std::vector<named_file>& files) {
    m3snap::disk_image disk = m3snap::disk_image::blank(path.string());
    for (const auto& [name, contents] : files)
        disk.write(0, *m3snap::to_plus3_name(name), contents);
    fx::write_file(path, disk.serialised());
}

// A machine whose state every conversion takes whole, without a warning: SP 0xFF02,
// interrupt mode 1, border 0, sound register 0 selected.
m3snap::machine plain_machine(std::uint32_t s, bool is_128k) {
    m3snap::machine m = sf::random_machine(s, is_128k);
    m.sp = 0xFF02;
    m.im = 1;
    m.iff1 = m.iff2;
    m.border = 0;
    m.sound_select = 0;
    return m;
}

// A compressed 48K .Z80 file whose memory is empty but for 1 KB at 0x8000.
fx::bytes small_source(std::uint32_t s) {
    m3snap::machine m = plain_machine(s, false);
    for (m3snap::bank& b : m.ram)
        std::fill(b.begin(), b.end(), std::uint8_t{0});
    const fx::bytes some = fx::random_bytes(1024, s);
    std::copy(some.begin(), some.end(), m.ram[2].begin());
    return sf::z80_v1(m, true);
}

std::pair<fx::bytes, const char*> source_of(const std::string& mix, std::uint32_t i) {
    const std::uint32_t s = i + 1;
    if (mix == "raw") return {sf::z80_v1(plain_machine(s, false), false), "z80"};
    if (mix == "small") return {small_source(s), "z80"};
    switch (i % 5) {
    case 0:
        return {sf::sna(plain_machine(s, false)), "sna"};
    case 1:
        return {sf::z80_v1(plain_machine(s, false), false), "z80"};
    case 2:
        return {small_source(s), "z80"};
    case 3:
        return {sf::z80_v23(plain_machine(s, true), 54, 4), "z80"};
    default:
        return {sf::sna(plain_machine(s, true)), "sna"};
    }
}

int write_sources(const char* count, const std::string& mix, const fx::fs::path& dir) {
    if (mix != "raw" && mix != "small" && mix != "any") {
        std::fputs("m3snap_mkinputs: the mix is raw, small or any\n", stderr);
        return 2;
    }
    const auto n = static_cast<std::uint32_t>(std::stoul(count));
    fx::fs::create_directories(dir);
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto [bytes, extension] = source_of(mix, i);
        char name[32];
        std::snprintf(name, sizeof name, "s%05u.%s", i, extension);
        fx::write_file(dir / name, bytes);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--sources")
        return write_sources(argv[2], argv[3], argv[4]);
    if (argc != 2) {
        std::fputs("usage: m3snap_mkinputs DIR | m3snap_mkinputs --sources N raw|small|any DIR\n",
                   stderr);
        return 2;
    }
    const fx::fs::path dir = argv[1];
    const fx::bytes mem = memory_48k();
    fx::write_file(dir / "game48.sna", fx::sna_file(sna_header(), mem));
    fx::write_file(dir / "m3rawc", snapshot_48k(mem, false).data_file());
    fx::write_file(dir / "m3zipc", snapshot_48k(mem, true).data_file());

    const std::array<fx::bytes, 5> banks = extra_banks();
    fx::m3_snapshot big = snapshot_48k(mem, true);
    big.is_128k = true;
    for (std::size_t k = 0; k < banks.size(); ++k) {
        big.pages[k] = banks[k];
        big.compress_page[k] = true;
    }
    fx::write_file(dir / "m3bigc", big.data_file());
    fx::bytes loader(m3snap::m3loader_template.begin(), m3snap::m3loader_template.end());
    for (std::size_t i = 0; i < 16; ++i)
        loader[m3snap::loader_field::sound + i] = static_cast<std::uint8_t>(i * 17);
    fx::write_file(dir / "m3big", loader);
    const named_file game_loader{"m3game", fx::m3_loader("M3GAMEC")};
    const named_file game_data{"m3gamec", snapshot_48k(mem, true).data_file()};
    write_image(dir / "games.dsk",
                {game_loader, game_data, {"m3big", loader}, {"m3bigc", big.data_file()}});
    write_image(dir / "disk.dsk",
                {game_loader, game_data, {"notes.txt", fx::random_bytes(5000, seed)}});
    fx::write_file(dir / "game128.sna", sna_128k(mem, banks));
    fx::write_file(dir / "game48.z80", sf::z80_v23(machine_of(mem, nullptr), 54, 0));
    fx::write_file(dir / "busy.sna", fx::sna_file(sna_header(), with_random_screen(mem, seed)));
    fx::fs::create_directories(dir / "shots");
    for (std::uint32_t i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "shot%04u.sna", i);
        fx::write_file(dir / "shots" / name,
                       fx::sna_file(sna_header(), with_random_screen(mem, seed + 100 + i)));
    }
    fx::write_file(dir / "game128.z80", sf::z80_v23(machine_of(mem, &banks), 54, 4));
    return 0;
}

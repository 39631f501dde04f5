// The .SZX reader against libspectrum and snapconv of fuse-emulator-utils: .Z80 and .SNA
// files of the tests' own writer converted by snapconv into .SZX read as the machine our
// reader of the source gives, and as libspectrum reads the .SZX; and an .SZX stored as an
// M3 snapshot comes back through -mz as libspectrum's machine of the .SZX, changed only
// where a warning says so.
#include <gtest/gtest.h>

#include <libspectrum.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "libspectrum_files.hpp"
#include "libspectrum_state.hpp"
#include "m3/writer.hpp"
#include "convert/identify.hpp"
#include "snapshot_files.hpp"
#include "szx_files.hpp"

namespace {

using fx::bytes;
using m3snap::machine;

struct source_case {
    std::string what;
    bool is_128k;
    std::function<bytes(const machine&)> write;
    std::string extension;
    std::string szx_model; // the machine the .SZX names when not plain
};

const std::vector<source_case>& source_cases() {
    static const std::vector<source_case> cases{
        {".Z80 version 1", false, [](const machine& m) { return sf::z80_v1(m, true); }, ".z80", ""},
        {".Z80 version 2 48K", false, [](const machine& m) { return sf::z80_v23(m, 23, 0); },
         ".z80", ""},
        {".Z80 version 3 128K", true, [](const machine& m) { return sf::z80_v23(m, 54, 4); },
         ".z80", ""},
        {".Z80 +3, 55-byte header", true, [](const machine& m) { return sf::z80_v23(m, 55, 7); },
         ".z80", "Spectrum +3"},
        {".Z80 Pentagon", true, [](const machine& m) { return sf::z80_v23(m, 54, 9); }, ".z80",
         "Pentagon 128K"},
        {".SNA 48K", false, [](const machine& m) { return sf::sna(m); }, ".sna", ""},
        // libspectrum takes a 128K .SNA for a Pentagon.
        {".SNA 128K", true, [](const machine& m) { return sf::sna(m); }, ".sna", "Pentagon 128K"},
    };
    return cases;
}

machine source_machine(const source_case& c, std::uint32_t seed) {
    machine m = sf::random_machine(seed, c.is_128k);
    if (c.szx_model == "Spectrum +3")
        m.port_1ffd = static_cast<std::uint8_t>(seed & 1 ? 0x04 : 0x0C);
    if (c.extension == ".sna") m = lsf::as_sna_keeps(m);
    if (c.extension == ".sna" && c.is_128k)
        m.port_7ffd = static_cast<std::uint8_t>((m.port_7ffd & ~7u) | seed % 8);
    return m;
}

// `source` converted by snapconv with `option` into game.szx in `dir`.
fx::fs::path szx_by_snapconv(const fx::fs::path& source, const std::string& option,
                             const fx::temp_dir& dir) {
    const fx::fs::path out = dir / "game.szx";
    const std::string command =
        "snapconv " + option + "'" + source.string() + "' '" + out.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("snapconv failed: " + command);
    return out;
}

// What libspectrum reads of an .SZX file beyond its machine_state.
struct szx_extras {
    std::uint8_t sound_select = 0;
    bool halted = false;
    std::uint8_t port_7ffd = 0, port_1ffd = 0;
};

szx_extras libspectrum_extras(const fx::fs::path& file) {
    ls::start_libspectrum();
    const bytes content = fx::read_file(file);
    ls::snap_handle h;
    if (libspectrum_snap_read(h.snap, content.data(), content.size(), LIBSPECTRUM_ID_UNKNOWN,
                              file.string().c_str()) != LIBSPECTRUM_ERROR_NONE)
        throw std::runtime_error("libspectrum refuses " + file.string());
    return {libspectrum_snap_out_ay_registerport(h.snap), libspectrum_snap_halted(h.snap) != 0,
            libspectrum_snap_out_128_memoryport(h.snap),
            libspectrum_snap_out_plus3_memoryport(h.snap)};
}

TEST(InteropSzx, SnapconvFilesReadAsTheirSourceAndAsLibspectrumReadsThem) {
    for (const source_case& c : source_cases())
        for (const std::string option : {"", "-n "})
            for (std::uint32_t seed = 1; seed <= 3; ++seed) {
                SCOPED_TRACE(c.what + ", snapconv " + option + "seed " + std::to_string(seed));
                const machine m = source_machine(c, 5000 * seed + 3);
                fx::temp_dir dir;
                const fx::fs::path source = dir / ("source" + c.extension);
                fx::write_file(source, c.write(m));
                const fx::fs::path szx_path = szx_by_snapconv(source, option, dir);
                const machine ours = m3snap::read_snapshot(fx::read_file(source), "source").state;
                const m3snap::snapshot_read r =
                    m3snap::read_snapshot(fx::read_file(szx_path), "game.szx");
                EXPECT_EQ(r.format, ".SZX version 1.5");
                EXPECT_TRUE(r.warnings.empty());
                EXPECT_EQ(ls::mismatch(lsf::state_of(ours), lsf::state_of(r.state)), "");
                // A .SNA has no sound chip: snapconv gives the .SZX libspectrum's register 14.
                if (c.extension != ".sna") {
                    EXPECT_EQ(r.state.sound_select, ours.sound_select);
                }
                EXPECT_EQ(r.state.port_1ffd, ours.port_1ffd);
                EXPECT_EQ(r.state.other_model, c.szx_model);

                // The libspectrum state names the 48K and 128K alone and keeps the paging
                // of those; the other machines' paging is compared apart.
                ls::machine_state theirs = ls::read_snapshot(szx_path);
                const szx_extras x = libspectrum_extras(szx_path);
                if (c.is_128k) {
                    theirs.machine = ls::model::k128;
                    theirs.paging = x.port_7ffd;
                }
                EXPECT_EQ(ls::mismatch(theirs, lsf::state_of(r.state)), "");
                // A 48K .SZX has no AY chunk, where libspectrum selects register 14.
                if (c.is_128k) {
                    EXPECT_EQ(x.sound_select, r.state.sound_select);
                }
                if (r.state.port_1ffd) {
                    EXPECT_EQ(x.port_1ffd, *r.state.port_1ffd);
                }
            }
}

// The bank that holds `address` (0x4000 on) in a state as libspectrum describes it.
std::uint8_t& byte_at(ls::machine_state& s, std::uint16_t address) {
    const int slot = address >> 14;
    const int bank = slot == 1   ? 5
                     : slot == 2 ? 2
                                 : (s.machine == ls::model::k48 ? 0 : s.paging & 7);
    return s.banks[bank][address & 0x3FFFu];
}

// The state that -mz gives of the M3 snapshot of `s`: the PC pushed below SP, both IFFs
// as IFF2, interrupt mode 0 as 1, border 0, a plain 48K or 128K machine.
ls::machine_state through_m3(ls::machine_state s) {
    const auto sp = static_cast<std::uint16_t>(s.sp - 2);
    if (s.machine != ls::model::k48) s.machine = ls::model::k128;
    byte_at(s, sp) = static_cast<std::uint8_t>(s.pc);
    byte_at(s, static_cast<std::uint16_t>(sp + 1)) = static_cast<std::uint8_t>(s.pc >> 8);
    s.iff1 = s.iff2;
    if (s.im == 0) s.im = 1;
    s.border = 0;
    if (s.machine == ls::model::k48) s.sound = {};
    return s;
}

// The warnings that each change of through_m3() and what else libspectrum reads of the
// file call for, in the order the program gives them.
std::vector<std::string> expected_warnings(const ls::machine_state& s, const szx_extras& x,
                                           const std::string& model) {
    std::vector<std::string> w;
    if (x.halted) w.push_back("The CPU is halted; the M3 snapshot starts it running.");
    if (!model.empty())
        w.push_back("The snapshot is of a " + model + "; the M3 snapshot is of a Spectrum 128K.");
    if (s.im == 0) w.push_back("Interrupt mode 0 is stored as interrupt mode 1.");
    if (s.iff1 != s.iff2)
        w.push_back("IFF1 is " + std::to_string(s.iff1) + " and IFF2 is " + std::to_string(s.iff2) +
                    "; both are restored as IFF2.");
    if (s.border != 0)
        w.push_back("The border colour " + std::to_string(s.border) + " is not stored.");
    if (s.machine != ls::model::k48 && x.sound_select != 0)
        w.push_back("The selected sound register " + std::to_string(x.sound_select) +
                    " is not stored; register 0 is selected.");
    return w;
}

struct szx_source {
    std::string what;
    std::function<fx::fs::path(const fx::temp_dir&, std::uint32_t)> write;
    std::string model;
};

const std::vector<szx_source>& szx_sources() {
    static const std::vector<szx_source> cases{
        {"snapconv of a 48K .Z80",
         [](const fx::temp_dir& dir, std::uint32_t seed) {
             fx::write_file(dir / "in.z80", sf::z80_v1(sf::random_machine(seed, false), true));
             return szx_by_snapconv(dir / "in.z80", "", dir);
         },
         ""},
        {"snapconv of a 128K .Z80",
         [](const fx::temp_dir& dir, std::uint32_t seed) {
             fx::write_file(dir / "in.z80", sf::z80_v23(sf::random_machine(seed, true), 54, 4));
             return szx_by_snapconv(dir / "in.z80", "", dir);
         },
         ""},
        {"snapconv of a 48K .SNA, raw",
         [](const fx::temp_dir& dir, std::uint32_t seed) {
             fx::write_file(dir / "in.sna", sf::sna(sf::random_machine(seed, false)));
             return szx_by_snapconv(dir / "in.sna", "-n ", dir);
         },
         ""},
        {"snapconv of a 128K .SNA",
         [](const fx::temp_dir& dir, std::uint32_t seed) {
             machine m = sf::random_machine(seed, true);
             m.port_7ffd &= 0x18; // bank 0 at 0xC000
             fx::write_file(dir / "in.sna", sf::sna(m));
             return szx_by_snapconv(dir / "in.sna", "", dir);
         },
         "Pentagon 128K"},
        {"own 128K, halted",
         [](const fx::temp_dir& dir, std::uint32_t seed) {
             fx::write_file(dir / "game.szx", szx::file(sf::random_machine(seed, true),
                                                        szx::id_128k, true, 4, szx::halted_flag));
             return dir / "game.szx";
         },
         ""},
    };
    return cases;
}

// Files whose creator chunk names an old or a new libspectrum: A, F, A' and F' as
// libspectrum itself reads them.
TEST(InteropSzx, CreatorVersionsSwapAAndFAsLibspectrumDoes) {
    ls::start_libspectrum();
    const machine m = sf::random_machine(77, false);
    for (const std::string custom :
         {"libspectrum: 0.5.0", "libspectrum: 0.4.9\n", "libspectrum: 0.5.1", "libspectrum: 1.5.0",
          "gcrypt: 1.2.0\nlibspectrum: 0.3.1", "Fuse"}) {
        SCOPED_TRACE(custom);
        const bytes f = fx::join(fx::join(szx::header(szx::id_48k), szx::crtr(custom)),
                                 fx::join(fx::join(szx::z80r(m), szx::spcr(m)), szx::pages(m, true)));
        ls::snap_handle h;
        ASSERT_EQ(libspectrum_snap_read(h.snap, f.data(), f.size(), LIBSPECTRUM_ID_UNKNOWN,
                                        "game.szx"),
                  LIBSPECTRUM_ERROR_NONE);
        const machine ours = m3snap::read_snapshot(f, "game.szx").state;
        EXPECT_EQ(ours.af, libspectrum_snap_a(h.snap) << 8 | libspectrum_snap_f(h.snap));
        EXPECT_EQ(ours.af_alt, libspectrum_snap_a_(h.snap) << 8 | libspectrum_snap_f_(h.snap));
    }
}

TEST(InteropSzx, StoredAsM3ItComesBackChangedOnlyWhereAWarningSays) {
    for (const szx_source& c : szx_sources())
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(c.what + ", seed " + std::to_string(seed));
            fx::temp_dir dir;
            const fx::fs::path szx_path = c.write(dir, 7000 * seed + 5);
            const ls::machine_state theirs = ls::read_snapshot(szx_path);
            if (theirs.sp < 0x4002) continue; // no room for the PC below SP in the RAM
            m3snap::snapshot_read r = m3snap::read_snapshot(fx::read_file(szx_path), "game.szx");
            std::vector<std::string> warnings = r.warnings;
            for (const std::string& w : m3snap::lost_state(r.state))
                warnings.push_back(w);
            EXPECT_EQ(warnings, expected_warnings(theirs, libspectrum_extras(szx_path), c.model));
            const m3snap::m3_files files = m3snap::write_m3(r.state, {}, "m3gamec", "game.szx");
            fx::write_file(dir / "m3gamec", files.data);
            fx::write_file(dir / "m3game", files.loader);
            const fx::run_result back = fx::run_m3snap({"-mz", "m3gamec", "back.z80"}, dir.path());
            ASSERT_EQ(back.status, 0) << back.err;
            EXPECT_EQ(ls::mismatch(through_m3(theirs), ls::read_snapshot(dir / "back.z80")), "");
        }
}

} // namespace

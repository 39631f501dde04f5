// -zm judged by libspectrum: random 48K and 128K machines written as .Z80 files of every
// version and as .SNA files, by libspectrum, by snapconv and by the tests' own writer, go
// through -zm and back through -mz, and libspectrum reads the result as the source machine
// but for the two stack bytes that the PC is pushed into.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "libspectrum_files.hpp"
#include "libspectrum_state.hpp"
#include "m3_machines.hpp"
#include "snapshot_files.hpp"

namespace {

using fx::bytes;
using m3snap::machine;
using args = std::vector<std::string>;

// What the first file made of the machine keeps of it: everything (.Z80), or what a 48K
// .SNA keeps (the PC on the stack, IFF2 alone, no sound chip) or a 128K one (no sound chip).
enum class kind { z80, sna48, sna128 };

struct source_case {
    std::string what;
    bool is_128k;
    kind format;
    std::function<bytes(const machine&, const fx::temp_dir&)> write;
};

// `file` converted by snapconv into the format of `to` ("x.sna", "x.z80").
bytes by_snapconv(const bytes& file, const std::string& from, const std::string& to,
                  const fx::temp_dir& dir) {
    fx::write_file(dir / from, file);
    const std::string cmd =
        "snapconv '" + (dir / from).string() + "' '" + (dir / to).string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("snapconv failed: " + cmd);
    return fx::read_file(dir / to);
}

const std::vector<source_case>& source_cases() {
    using lsf::libspectrum_file;
    static const std::vector<source_case> cases = {
        {"libspectrum .Z80 48K", false, kind::z80,
         [](const machine& m, const fx::temp_dir&) {
             return libspectrum_file(m, LIBSPECTRUM_ID_SNAPSHOT_Z80, 0);
         }},
        {"libspectrum .Z80 48K raw", false, kind::z80,
         [](const machine& m, const fx::temp_dir&) {
             return libspectrum_file(m, LIBSPECTRUM_ID_SNAPSHOT_Z80,
                                     LIBSPECTRUM_FLAG_SNAPSHOT_NO_COMPRESSION);
         }},
        {"libspectrum .Z80 128K", true, kind::z80,
         [](const machine& m, const fx::temp_dir&) {
             return libspectrum_file(m, LIBSPECTRUM_ID_SNAPSHOT_Z80,
                                     LIBSPECTRUM_FLAG_SNAPSHOT_ALWAYS_COMPRESS);
         }},
        {"libspectrum .Z80 128K raw", true, kind::z80,
         [](const machine& m, const fx::temp_dir&) {
             return libspectrum_file(m, LIBSPECTRUM_ID_SNAPSHOT_Z80,
                                     LIBSPECTRUM_FLAG_SNAPSHOT_NO_COMPRESSION);
         }},
        {"libspectrum .SNA 48K", false, kind::sna48,
         [](const machine& m, const fx::temp_dir&) {
             return libspectrum_file(m, LIBSPECTRUM_ID_SNAPSHOT_SNA, 0);
         }},
        {"libspectrum .SNA 128K", true, kind::sna128,
         [](const machine& m, const fx::temp_dir&) {
             return libspectrum_file(m, LIBSPECTRUM_ID_SNAPSHOT_SNA, 0);
         }},
        {"snapconv .SNA 128K", true, kind::sna128,
         [](const machine& m, const fx::temp_dir& dir) {
             return by_snapconv(libspectrum_file(m, LIBSPECTRUM_ID_SNAPSHOT_Z80, 0), "in.z80",
                                "out.sna", dir);
         }},
        {"snapconv .Z80 from version 1", false, kind::z80,
         [](const machine& m, const fx::temp_dir& dir) {
             return by_snapconv(sf::z80_v1(m, true), "in.z80", "out.z80", dir);
         }},
        {"snapconv .Z80 48K from .SNA", false, kind::sna48,
         [](const machine& m, const fx::temp_dir& dir) {
             return by_snapconv(sf::sna(lsf::with_pc_pushed(m)), "in.sna", "out.z80", dir);
         }},
        {"own .Z80 version 1 raw", false, kind::z80,
         [](const machine& m, const fx::temp_dir&) { return sf::z80_v1(m, false); }},
        {"own .Z80 version 1 compressed", false, kind::z80,
         [](const machine& m, const fx::temp_dir&) { return sf::z80_v1(m, true); }},
        {"own .Z80 version 2 48K", false, kind::z80,
         [](const machine& m, const fx::temp_dir&) { return sf::z80_v23(m, 23, 0); }},
        {"own .Z80 version 2 128K", true, kind::z80,
         [](const machine& m, const fx::temp_dir&) { return sf::z80_v23(m, 23, 3); }},
        {"own .Z80 version 3 128K", true, kind::z80,
         [](const machine& m, const fx::temp_dir&) { return sf::z80_v23(m, 54, 4); }},
        {"own .Z80 version 3 128K, 55-byte header", true, kind::z80,
         [](const machine& m, const fx::temp_dir&) { return sf::z80_v23(m, 55, 4); }},
        {"own .SNA 128K", true, kind::sna128,
         [](const machine& m, const fx::temp_dir&) { return sf::sna(m); }},
    };
    return cases;
}

// The source machine for a case: what its format keeps of a machine M3 holds whole, every
// bank paged at 0xC000 in turn.
machine source_machine(const source_case& c, std::uint32_t seed) {
    machine m = sf::storable_machine(seed, c.is_128k);
    if (c.is_128k) m.port_7ffd = static_cast<std::uint8_t>((m.port_7ffd & 0x18u) | seed % 8);
    if (c.format != kind::z80) m = lsf::as_sna_keeps(m);
    return m;
}

// What libspectrum should read from the -mz file: the source with the PC pushed below SP
// (a 48K .SNA has it there already), interrupts as IFF2 says, border 0, the paging with
// the lock bit when `locked`, and for a 128K .SNA, which holds no sound chip state, the
// loader's own sound registers: 0xFF in registers 7 and 14.
ls::machine_state expected(const source_case& c, const machine& m, bool locked) {
    machine want = c.format == kind::sna48 ? lsf::with_pc_pushed(m) : sf::with_pc_pushed(m);
    if (c.format == kind::sna128) {
        want.sound = {};
        want.sound[7] = want.sound[14] = 0xFF;
    }
    want.iff1 = want.iff2;
    want.border = 0;
    if (locked) want.port_7ffd = static_cast<std::uint8_t>(want.port_7ffd | 0x20);
    return lsf::state_of(want);
}

TEST(InteropZm, SourcesComeBackAsTheirMachine) {
    for (const source_case& c : source_cases())
        for (const args& options : {args{}, args{"-C"}, args{"-C", "-L"}})
            for (std::uint32_t seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(c.what + " " + ::testing::PrintToString(options) + ", seed " +
                             std::to_string(seed));
                const machine m = source_machine(c, 3000 * seed + 11);
                fx::temp_dir dir;
                fx::write_file(dir / "game", c.write(m, dir));
                args zm = {"-zm", "game", "m3game"};
                zm.insert(zm.end(), options.begin(), options.end());
                const fx::run_result z = fx::run_m3snap(zm, dir.path());
                ASSERT_EQ(z.status, 0) << z.err;
                EXPECT_EQ(z.err, "");
                const fx::run_result back =
                    fx::run_m3snap({"-mz", "m3gamec", "back.z80"}, dir.path());
                ASSERT_EQ(back.status, 0) << back.err;
                const bool locked = options.size() == 2;
                EXPECT_EQ(ls::mismatch(expected(c, m, locked), ls::read_snapshot(dir / "back.z80")),
                          "");
            }
}

// State the M3 snapshot cannot keep is named, and only that state comes back changed.
TEST(InteropZm, LostStateIsNamedAndIsAllThatChanges) {
    machine m = sf::storable_machine(77, true);
    m.im = 0;
    m.border = 5;
    m.iff1 = true;
    m.iff2 = false;
    m.sound_select = 9;
    fx::temp_dir dir;
    fx::write_file(dir / "game.z80", lsf::libspectrum_file(m, LIBSPECTRUM_ID_SNAPSHOT_Z80, 0));
    const fx::run_result z = fx::run_m3snap({"-zm", "game.z80", "m3game"}, dir.path());
    ASSERT_EQ(z.status, 0) << z.err;
    EXPECT_EQ(z.err, "Warning: Interrupt mode 0 is stored as interrupt mode 1.\n"
                     "Warning: IFF1 is 1 and IFF2 is 0; both are restored as IFF2.\n"
                     "Warning: The border colour 5 is not stored.\n"
                     "Warning: The selected sound register 9 is not stored; register 0 is "
                     "selected.\n");
    ASSERT_EQ(fx::run_m3snap({"-mz", "m3gamec", "back.z80"}, dir.path()).status, 0);
    machine want = sf::with_pc_pushed(m);
    want.im = 1;
    want.border = 0;
    want.iff1 = false;
    EXPECT_EQ(ls::mismatch(lsf::state_of(want), ls::read_snapshot(dir / "back.z80")), "");
}

} // namespace

// The snapshot readers against libspectrum: random 48K and 128K machines written by
// libspectrum as .Z80 and .SNA files read back as the same machine; the files of the tests'
// own writer (every .Z80 version, both .SNA sizes) read alike by libspectrum and by us; and
// those files converted by snapconv of fuse-emulator-utils read as their machine.
#include <gtest/gtest.h>

#include <libspectrum.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "errors/errors.hpp"
#include "fixtures.hpp"
#include "libspectrum_files.hpp"
#include "libspectrum_state.hpp"
#include "convert/identify.hpp"
#include "snapshot_files.hpp"

namespace {

using fx::bytes;
using lsf::as_sna_keeps;
using lsf::libspectrum_file;
using lsf::state_of;
using lsf::with_pc_pushed;
using m3snap::machine;

struct libspectrum_case {
    const char* what;
    bool is_128k;
    libspectrum_id_t type;
    int flags;
    const char* format;
};

TEST(InteropSnapshotReaders, LibspectrumFilesReadAsTheirMachine) {
    const std::vector<libspectrum_case> cases{
        {".Z80 48K", false, LIBSPECTRUM_ID_SNAPSHOT_Z80, 0, ".Z80 version 3"},
        {".Z80 48K raw", false, LIBSPECTRUM_ID_SNAPSHOT_Z80,
         LIBSPECTRUM_FLAG_SNAPSHOT_NO_COMPRESSION, ".Z80 version 3"},
        {".Z80 48K all compressed", false, LIBSPECTRUM_ID_SNAPSHOT_Z80,
         LIBSPECTRUM_FLAG_SNAPSHOT_ALWAYS_COMPRESS, ".Z80 version 3"},
        {".Z80 128K", true, LIBSPECTRUM_ID_SNAPSHOT_Z80, 0, ".Z80 version 3"},
        {".Z80 128K raw", true, LIBSPECTRUM_ID_SNAPSHOT_Z80,
         LIBSPECTRUM_FLAG_SNAPSHOT_NO_COMPRESSION, ".Z80 version 3"},
        {".Z80 128K all compressed", true, LIBSPECTRUM_ID_SNAPSHOT_Z80,
         LIBSPECTRUM_FLAG_SNAPSHOT_ALWAYS_COMPRESS, ".Z80 version 3"},
        {".SNA 48K", false, LIBSPECTRUM_ID_SNAPSHOT_SNA, 0, ".SNA 48K"},
        {".SNA 128K", true, LIBSPECTRUM_ID_SNAPSHOT_SNA, 0, ".SNA 128K"},
    };
    for (const libspectrum_case& c : cases) {
        for (std::uint32_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
            const bool sna = c.type == LIBSPECTRUM_ID_SNAPSHOT_SNA;
            machine m = sf::random_machine(1000 * seed, c.is_128k);
            if (sna) m = as_sna_keeps(m);
            // Every bank at 0xC000 in turn, 2 and 5 (stored twice in a .SNA) included.
            if (c.is_128k) m.port_7ffd = static_cast<std::uint8_t>((m.port_7ffd & ~7u) | seed % 8);
            const bytes file = libspectrum_file(m, c.type, c.flags);
            const m3snap::snapshot_read r = m3snap::read_snapshot(file, "game");
            EXPECT_EQ(r.format, c.format);
            EXPECT_TRUE(r.warnings.empty());
            EXPECT_EQ(r.state.sound_select, m.sound_select);
            const machine want = sna && !c.is_128k ? with_pc_pushed(m) : m;
            EXPECT_EQ(ls::mismatch(state_of(want), state_of(r.state)), "");
        }
    }
}

struct own_case {
    const char* what;
    bool is_128k;
    std::function<bytes(const machine&)> write;
    const char* extension;
};

const std::vector<own_case>& own_cases() {
    static const std::vector<own_case> cases{
        {".Z80 version 1 raw", false, [](const machine& m) { return sf::z80_v1(m, false); },
         ".z80"},
        {".Z80 version 1 compressed", false, [](const machine& m) { return sf::z80_v1(m, true); },
         ".z80"},
        {".Z80 version 2 48K", false, [](const machine& m) { return sf::z80_v23(m, 23, 0); },
         ".z80"},
        {".Z80 version 2 128K", true, [](const machine& m) { return sf::z80_v23(m, 23, 3); },
         ".z80"},
        {".Z80 version 3 48K", false, [](const machine& m) { return sf::z80_v23(m, 54, 0); },
         ".z80"},
        {".Z80 version 3 128K", true, [](const machine& m) { return sf::z80_v23(m, 54, 4); },
         ".z80"},
        {".Z80 version 3 128K, 55-byte header", true,
         [](const machine& m) { return sf::z80_v23(m, 55, 4); }, ".z80"},
        {".SNA 48K", false, [](const machine& m) { return sf::sna(m); }, ".sna"},
        {".SNA 128K", true, [](const machine& m) { return sf::sna(m); }, ".sna"},
    };
    return cases;
}

machine own_machine(const own_case& c, std::uint32_t seed) {
    machine m = sf::random_machine(seed, c.is_128k);
    if (std::string(c.extension) != ".sna") return m;
    m = as_sna_keeps(m);
    if (c.is_128k)
        m.port_7ffd = static_cast<std::uint8_t>((m.port_7ffd & ~7u) | seed % 8);
    else
        m = with_pc_pushed(m);
    return m;
}

TEST(InteropSnapshotReaders, OwnWriterFilesReadAlikeByLibspectrumAndByUs) {
    for (const own_case& c : own_cases()) {
        for (std::uint32_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
            const machine m = own_machine(c, 2000 * seed + 7);
            const bytes file = c.write(m);
            fx::temp_dir dir;
            const fx::fs::path path = dir / (std::string("game") + c.extension);
            fx::write_file(path, file);
            ls::machine_state by_libspectrum = state_of(m);
            if (std::string(c.extension) == ".sna" && c.is_128k)
                by_libspectrum.machine = ls::model::pentagon;
            EXPECT_EQ(ls::mismatch(by_libspectrum, ls::read_snapshot(path)), "") << "libspectrum";
            EXPECT_EQ(
                ls::mismatch(state_of(m), state_of(m3snap::read_snapshot(file, "game").state)), "")
                << "m3snap";
        }
    }
}

// What a file that snapconv writes of `m` holds: a .SNA keeps what it can, and a 48K one has
// the PC pushed unless the source had it there already.
machine after_snapconv(const machine& m, const std::string& extension) {
    if (extension != ".sna") return m;
    const machine kept = as_sna_keeps(m);
    return kept.is_128k || kept.pc_on_stack ? kept : with_pc_pushed(kept);
}

TEST(InteropSnapshotReaders, SnapconvOutputReadsAsItsSourcesMachine) {
    const std::vector<std::pair<std::string, std::string>> outputs{
        {"", ".z80"}, {"-n ", ".z80"}, {"-c ", ".z80"}, {"", ".sna"}};
    for (const own_case& c : own_cases()) {
        for (std::uint32_t seed = 1; seed <= 2; ++seed) {
            const machine m = own_machine(c, 3000 * seed + 11);
            fx::temp_dir dir;
            const fx::fs::path source = dir / (std::string("source") + c.extension);
            fx::write_file(source, c.write(m));
            for (const auto& [option, extension] : outputs) {
                SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed) +
                             ", snapconv " + option + "to " + extension);
                const fx::fs::path out = dir / ("out" + extension);
                const std::string command = "snapconv " + option + "'" + source.string() + "' '" +
                                            out.string() + "' >/dev/null 2>&1";
                ASSERT_EQ(std::system(command.c_str()), 0) << command;
                const m3snap::snapshot_read r =
                    m3snap::read_snapshot(fx::read_file(out), out.string());
                EXPECT_EQ(ls::mismatch(state_of(after_snapconv(m, extension)), state_of(r.state)),
                          "");
                fx::fs::remove(out);
            }
        }
    }
}

// A .Z80 file of the tests' writer with one header byte or one byte anywhere set at random,
// or cut short at random.
bytes mutated_z80(std::uint32_t seed) {
    std::mt19937 gen(seed);
    const own_case& c = own_cases()[gen() % 7];
    bytes f = c.write(own_machine(c, seed));
    switch (gen() % 3) {
    case 0:
        f[gen() % 87] = static_cast<std::uint8_t>(gen());
        break;
    case 1:
        f[gen() % f.size()] = static_cast<std::uint8_t>(gen());
        break;
    default:
        f.resize(gen() % f.size());
    }
    return f;
}

// The readers and libspectrum refuse different damaged files (the readers: blocks of the
// wrong size, missing pages, interrupt mode 3; libspectrum: a compressed version 1 file
// without its end marker); what both read, they read alike.
TEST(InteropSnapshotReaders, MutatedFilesThatBothReadReadAlike) {
    for (std::uint32_t seed = 1; seed <= 600; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const bytes file = mutated_z80(seed);
        fx::temp_dir dir;
        fx::write_file(dir / "game.z80", file);
        ls::machine_state theirs;
        try {
            theirs = ls::read_snapshot(dir / "game.z80");
        } catch (const std::runtime_error&) {
            continue;
        }
        if (theirs.machine == ls::model::other) continue; // +2, +3, Pentagon, 16K ...
        machine ours;
        try {
            ours = m3snap::read_snapshot(file, "game.z80").state;
        } catch (const m3snap::failure&) {
            continue;
        }
        // libspectrum gives a 48K machine no sound chip.
        if (!ours.is_128k) ours.sound = {};
        EXPECT_EQ(ls::mismatch(state_of(ours), theirs), "");
    }
}

} // namespace

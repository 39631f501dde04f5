// The M3 reader and the .SNA and .Z80 writers of a machine give, for a whole M3 snapshot,
// the very files that -ms and -mz stream from it.
#include <gtest/gtest.h>

#include <optional>

#include "convert/conversions.hpp"
#include "m3/reader.hpp"
#include "m3/writer.hpp"
#include "m3_machines.hpp"
#include "sna/sna_writer.hpp"
#include "z80/z80_writer.hpp"

namespace {

using m3snap::machine;

// The two files of one M3 snapshot, kept in memory; the tests here write nothing to disk
// themselves.
struct snapshot {
    fx::bytes data;
    fx::bytes loader;
};

// Every snapshot in these tests is made by the writer, so a test compares two readings of the same
// bytes.
snapshot m3_of(const machine& m, bool compress) {
    const m3snap::m3_files f = m3snap::write_m3(m, {false, compress}, "m3gamec", "game");
    return {f.data, f.loader};
}

// Wraps bytes as the named source that the conversion functions take in place of a file on disk.
m3snap::source_file source(const std::string& name, const fx::bytes& b) {
    return {name, b, true, false};
}

// Each snapshot goes two ways, through m3cz80 and through a machine that is read and written
// again. Both ways get the loader file, since the sound registers of a 128K machine come from it.
TEST(MachinePaths, Z80FromTheMachineIsWhatMzWrites) {
    for (const bool is_128k : {false, true})
        for (const bool compress : {false, true})
            for (std::uint32_t seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(::testing::Message() << is_128k << compress << seed);
                const snapshot s = m3_of(sf::storable_machine(seed, is_128k), compress);
                const m3snap::conversion_result r =
                    m3snap::m3cz80(source("m3gamec", s.data), source("m3game", s.loader),
                                   "game.z80", {});
                // Fatal, because a failed conversion may have no file for the at(0) below.
                ASSERT_FALSE(r.error.has_value());
                const machine m = m3snap::read_m3(s.data, s.loader, "m3gamec");
                EXPECT_EQ(fx::hex(m3snap::write_z80(m)), fx::hex(r.files.at(0).bytes));
            }
}

// Uses 48K machines alone, as the conversion to .SNA refuses 128K snapshots. No loader is passed
// to the reader, so the data file has to supply all that a .SNA holds.
TEST(MachinePaths, SnaFromTheMachineIsWhatMsWrites) {
    for (const bool compress : {false, true})
        for (std::uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(::testing::Message() << compress << seed);
            const snapshot s = m3_of(sf::storable_machine(seed, false), compress);
            const m3snap::conversion_result r =
                m3snap::m3csna(source("m3gamec", s.data), "game.sna", {});
            ASSERT_FALSE(r.error.has_value());
            const machine m = m3snap::read_m3(s.data, std::nullopt, "m3gamec");
            EXPECT_EQ(fx::hex(m3snap::write_sna(m)), fx::hex(r.files.at(0).bytes));
        }
}

// The machine read back is the one stored, but for the two stack bytes the PC is pushed
// into; a 128K one keeps its sound registers only with its loader file.
TEST(MachinePaths, M3ReaderGivesTheStoredMachine) {
    for (const bool is_128k : {false, true}) {
        SCOPED_TRACE(is_128k);
        const machine stored = sf::storable_machine(7, is_128k);
        const snapshot s = m3_of(stored, true);
        // The stored machine is adjusted before comparing because the writer puts the PC on the
        // stack, overwriting two bytes of RAM.
        sf::expect_same_machine(m3snap::read_m3(s.data, s.loader, "m3gamec"),
                                sf::with_pc_pushed(stored));
        if (is_128k) {
            // Without the loader the sound registers read as sixteen zeros, and reading still
            // succeeds.
            EXPECT_EQ(m3snap::read_m3(s.data, std::nullopt, "m3gamec").sound,
                      (std::array<std::uint8_t, 16>{}));
        }
    }
}

TEST(MachinePaths, M3ReaderRefusesWhatMzRefuses) {
    // Left uncompressed on purpose: a raw extra page that lacks a byte is refused, whereas a
    // compressed one reads bytes past the end of the file as 0xFF.
    const snapshot s = m3_of(sf::storable_machine(8, true), false);
    // The first two cuts end inside the 211-byte header; the last removes one byte from the end of
    // the last page.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{100}, s.data.size() - 1}) {
        SCOPED_TRACE(cut);
        const fx::bytes part(s.data.begin(), s.data.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(fx::fatal_line([&] { m3snap::read_m3(part, std::nullopt, "m3gamec"); }),
                  "Read error or not a 48k M3 datafile: m3gamec\n");
    }
}

} // namespace

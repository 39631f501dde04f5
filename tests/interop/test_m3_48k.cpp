// 48K M3 data files with raw and compressed main and screen blocks: libspectrum reads the
// .SNA from -ms and the .Z80 from -mz as the snapshot's registers and memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fixtures.hpp"
#include "libspectrum_state.hpp"
#include "snapshot_cases.hpp"

namespace {

using cases::conversion;

struct mix {
    bool compress_main, compress_screen;
};

// Converts `s` with -ms and -mz and reads both results with libspectrum.
void check_both_conversions(const fx::m3_snapshot& s, std::uint8_t border, bool command_line) {
    fx::temp_dir dir;
    fx::write_file(dir / "m3gamec", s.data_file());
    for (const conversion& c : {conversion{"-ms", "m3gamec", "game.sna", border},
                                conversion{"-mz", "m3gamec", "game.z80", border}}) {
        const fx::run_result r = cases::convert(c, dir, command_line);
        ASSERT_EQ(r.status, 0) << c.option << ": " << r.err;
        EXPECT_EQ(r.err + r.out, "") << c.option;
        EXPECT_EQ(ls::mismatch(cases::m3_state(s, border), ls::read_snapshot(dir / c.destination)),
                  "")
            << c.option;
    }
}

TEST(InteropM3_48K, SnaAndZ80HoldTheSnapshotForEveryBlockMix) {
    std::uint32_t seed = 100;
    for (const mix m : {mix{false, false}, mix{false, true}, mix{true, false}, mix{true, true}}) {
        for (int n = 0; n < 4; ++n, ++seed) {
            SCOPED_TRACE("main " + std::to_string(m.compress_main) + ", screen " +
                         std::to_string(m.compress_screen) + ", seed " + std::to_string(seed));
            fx::m3_snapshot s = cases::random_m3(seed);
            s.compress_main = m.compress_main;
            s.compress_screen = m.compress_screen;
            check_both_conversions(s, static_cast<std::uint8_t>(seed % 8), n == 0);
        }
    }
}

} // namespace

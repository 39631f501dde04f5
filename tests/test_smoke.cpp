// Fixture sanity: what the test builders make is what the program reads.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "sna/sna.hpp"

// Both compress flags are set, so the packed blocks of the data file must expand back to the same
// memory. A .SNA is 27 header bytes plus 49152 of RAM, 49179 in all.
TEST(Fixtures, CompressedDataFileConvertsToItsMemory) {
    fx::temp_dir dir;
    fx::m3_snapshot s;
    s.memory = fx::mixed_bytes(49152, 7);
    s.compress_main = s.compress_screen = true;
    fx::write_file(dir / "m3gamec", s.data_file());
    ASSERT_EQ(fx::convert_in_process(m3snap::m3csna, (dir / "m3gamec").string(),
                                     (dir / "game.sna").string()),
              "");
    const fx::bytes sna = fx::read_file(dir / "game.sna");
    ASSERT_EQ(sna.size(), 49179u);
    EXPECT_TRUE(std::equal(s.memory.begin(), s.memory.end(), sna.begin() + 27));
}

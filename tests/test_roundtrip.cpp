// .SNA to M3 and back: a complete .SNA whose IFF2 byte holds only bit 2, whose interrupt
// mode is 1 or 2 and whose border the second conversion sets comes back byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "sna/sna.hpp"

namespace {

TEST(RoundTrip, SnaThroughM3ComesBackUnchanged) {
    fx::temp_dir dir;
    const std::string sna = (dir / "game.sna").string();
    const std::string loader = (dir / "m3game").string();
    const std::string back = (dir / "back.sna").string();
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        SCOPED_TRACE(seed);
        const fx::bytes source = fx::random_sna(seed);
        fx::write_file(sna, source);
        ASSERT_EQ(fx::convert_in_process(m3snap::conversion::sm, sna, loader), "");
        ASSERT_EQ(fx::convert_in_process(m3snap::conversion::ms, loader + "c", back, source[26]), "");
        EXPECT_TRUE(fx::read_file(back) == source);
    }
}

TEST(RoundTrip, CommandLineRoundTripWithBorderOption) {
    fx::temp_dir dir;
    const fx::bytes source = fx::random_sna(77);
    fx::write_file(dir / "game.sna", source);
    const std::string border = "-B" + std::to_string(source[26]);
    ASSERT_EQ(fx::run_m3snap({"-sm", "game.sna", "m3game", "-L"}, dir.path()).status, 0);
    const fx::run_result r = fx::run_m3snap({"-ms", "m3gamec", "back.sna", border}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fx::read_file(dir / "back.sna") == source);
}

} // namespace

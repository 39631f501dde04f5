// M3 snapshots as sources of -zm and -zd: a loose data file or loader (the other found
// beside it), either inside an image, and for -zd a whole image standing for every M3
// snapshot on it. The machine state comes through unchanged: -mz and -dz of the result
// give the same .Z80 files as of the original, the loader's sound registers included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "m3_machines.hpp"
#include "snapshot_files.hpp"

namespace {

using args = std::vector<std::string>;

struct m3_sources : ::testing::Test {
    fx::temp_dir dir;
    void SetUp() override {
        fx::write_file(dir / "small.z80", sf::z80_v23(sf::storable_machine(31, false), 23, 0));
        fx::write_file(dir / "big.z80", sf::z80_v23(sf::storable_machine(32, true), 54, 4));
        ASSERT_EQ(fx::run_m3snap({"-zd", "small.z80", "big.z80", "games.dsk", "-C"}, dir.path()).status, 0);
        ASSERT_EQ(fx::run_m3snap({"-zm", "big.z80", "m3big"}, dir.path()).status, 0);
    }
    // The .Z80 that -mz makes of the data file `data`.
    fx::bytes mz(const std::string& data) {
        const fx::run_result r = fx::run_m3snap({"-mz", data, "mz.z80"}, dir.path());
        EXPECT_EQ(r.status, 0) << data << ": " << r.err;
        return fx::read_file(dir / "mz.z80");
    }
};

TEST_F(m3_sources, ZmTakesEitherFileOfAnM3SnapshotLooseOrInsideAnImage) {
    struct row {
        std::string source, original_data;
    };
    const std::vector<row> rows = {
        {"m3bigc", "m3bigc"},
        {"m3big", "m3bigc"},
        {"games.dsk:SMALLC", "games.dsk:SMALLC"},
        {"games.dsk:BIG", "games.dsk:BIGC"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.source);
        for (const args& options : {args{}, args{"-C"}}) {
            args a = {"-zm", c.source, "again"};
            a.insert(a.end(), options.begin(), options.end());
            const fx::run_result r = fx::run_m3snap(a, dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(mz("againc"), mz(c.original_data));
        }
    }
}

TEST_F(m3_sources, ALoaderWithoutItsDataFileCannotBeOpened) {
    fx::fs::copy_file(dir / "m3big", dir / "lonely");
    const fx::run_result r = fx::run_m3snap({"-zm", "lonely", "again"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "m3snap: Cannot open lonelyc\n");
    EXPECT_FALSE(fx::fs::exists(dir / "again"));
}

// A friend's disk repacked: every snapshot under its own name, each giving the .Z80 it
// gave before, and found there again however it is given.
TEST_F(m3_sources, ZdTakesADiskImageForEveryM3SnapshotOnIt) {
    const fx::run_result r = fx::run_m3snap({"-zd", "games.dsk", "new.dsk", "-C"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("games.dsk:BIG: new.dsk:BIG, Spectrum 128K, ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\ngames.dsk:SMALL: new.dsk:SMALL, Spectrum 48K, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n2 sources: 2 stored, "), std::string::npos) << r.out;
    ASSERT_EQ(fx::run_m3snap({"-dz", "games.dsk", "old"}, dir.path()).status, 0);
    ASSERT_EQ(fx::run_m3snap({"-dz", "new.dsk", "new"}, dir.path()).status, 0);
    for (const char* f : {"small.z80", "big.z80"})
        EXPECT_EQ(fx::read_file(dir / "new" / f), fx::read_file(dir / "old" / f)) << f;
    // Given again, raw and locked, each is found there already.
    const fx::run_result again = fx::run_m3snap({"-zd", "games.dsk", "new.dsk", "-L"}, dir.path());
    EXPECT_NE(again.out.find("2 sources: 0 stored, 2 already there, "), std::string::npos) << again.out;
}

} // namespace

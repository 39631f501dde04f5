// M3 snapshots inside disk images are paired by the loader's own record of its data file:
// no write may make two loaders share one data file, and -i and -mz find the data file a
// loader names whatever the two are called.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsk/disk.hpp"
#include "dsk/name.hpp"
#include "fixtures.hpp"
#include "m3_machines.hpp"
#include "messages.hpp"

namespace {

using args = std::vector<std::string>;

m3snap::plus3_name name_of(const std::string& n) {
    return *m3snap::to_plus3_name(n);
}

TEST(ImagePairs, NoWriteMakesTwoLoadersShareADataFile) {
    struct row {
        std::string first;  // a snapshot already on the image, or ""
        std::string second; // the loader written next
        std::string reason; // why it is refused
    };
    const std::vector<row> rows = {
        {"chuckie1", "chuckie2", "its data file CHUCKIEC is the data file of the loader CHUCKIE1"},
        {"", "aticatac", "its data file ATICATAC would be the loader itself"},
    };
    for (const std::string sw : {"-zm", "-sm"})
        for (const row& r : rows) {
            SCOPED_TRACE(sw + " " + r.second);
            fx::temp_dir dir;
            fx::write_file(dir / "a.sna", fx::random_sna(1));
            fx::write_file(dir / "b.sna", fx::random_sna(2));
            if (!r.first.empty()) {
                ASSERT_EQ(fx::run_m3snap({sw, "a.sna", "g.dsk:" + r.first}, dir.path()).status, 0);
            }
            const std::vector<std::string> before = dir.files();
            const fx::bytes image = before.size() == 3 ? fx::read_file(dir / "g.dsk") : fx::bytes{};
            const fx::run_result res = fx::run_m3snap({sw, "b.sna", "g.dsk:" + r.second}, dir.path());
            EXPECT_EQ(res.status, 1);
            EXPECT_EQ(res.out, "");
            EXPECT_EQ(res.err, "m3snap: Cannot create g.dsk:" + r.second + ": " + r.reason + "\n");
            EXPECT_EQ(dir.files(), before);
            if (!image.empty()) {
                EXPECT_EQ(fx::read_file(dir / "g.dsk"), image);
            }
        }
}

// Loose files keep their naming rule: the second snapshot replaces the first's data file.
TEST(ImagePairs, LooseFilesKeepTheNamingRule) {
    fx::temp_dir dir;
    fx::write_file(dir / "a.sna", fx::random_sna(1));
    fx::write_file(dir / "b.sna", fx::random_sna(2));
    for (const std::string loader : {"chuckie1", "chuckie2"}) {
        const fx::run_result r = fx::run_m3snap({"-zm", "a.sna", loader}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(dir.files(),
              (std::vector<std::string>{"a.sna", "b.sna", "chuckie1", "chuckie2", "chuckiec"}));
}

// A pair renamed together, and a data file whose name has a type, are still a pair.
TEST(ImagePairs, InfoPairsByTheLoadersRecord) {
    fx::temp_dir dir;
    fx::m3_snapshot s;
    s.memory = fx::mixed_bytes(49152, 3);
    m3snap::disk_image disk = m3snap::disk_image::blank("g.dsk");
    disk.write(0, name_of("HQ"), fx::m3_loader("HQ.C"));
    disk.write(0, name_of("HQ.C"), s.data_file());
    disk.write(0, name_of("RENAMED"), fx::m3_loader("OTHERC"));
    disk.write(0, name_of("OTHERC"), s.data_file());
    fx::write_file(dir / "g.dsk", disk.serialised());
    const fx::run_result r = fx::run_m3snap({"-i", "g.dsk"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("g.dsk: M3 snapshot HQ, data file HQ.C, Spectrum 48K"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("g.dsk: M3 snapshot RENAMED, data file OTHERC, Spectrum 48K"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("without"), std::string::npos) << r.out;
}

// -mz of a data file inside an image takes the 128K sound registers from the loader that
// names it, whatever its name.
TEST(ImagePairs, MzTakesTheSoundOfTheLoaderThatNamesTheDataFile) {
    fx::temp_dir dir;
    const m3snap::machine m = sf::storable_machine(5, true);
    fx::write_file(dir / "ay.z80", sf::z80_v23(m, 54, 4));
    ASSERT_EQ(fx::run_m3snap({"-zm", "ay.z80", "s8.dsk:BIGGAME1"}, dir.path()).status, 0);
    const fx::run_result r = fx::run_m3snap({"-mz", "s8.dsk:BIGGAMEC", "out.z80"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const fx::bytes z80 = fx::read_file(dir / "out.z80");
    EXPECT_EQ(fx::bytes(z80.begin() + 39, z80.begin() + 55), fx::bytes(m.sound.begin(), m.sound.end()));
}

// A loose source that is the very image written into is refused as a destination that is
// the source, and the image stays as it was.
TEST(ImagePairs, TheSourceIsNeverTheImageWrittenInto) {
    for (const args& a : {args{"-mz", "x.dsk", "x.dsk:new.z80"}, args{"-sm", "x.dsk", "x.dsk:m3n"}}) {
        SCOPED_TRACE(::testing::PrintToString(a));
        fx::temp_dir dir;
        const fx::bytes image = m3snap::disk_image::blank("x.dsk").serialised();
        fx::write_file(dir / "x.dsk", image);
        const fx::run_result r = fx::run_m3snap(a, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, msg::cannot_create("m3snap", a[2]));
        EXPECT_EQ(fx::read_file(dir / "x.dsk"), image);
        EXPECT_EQ(dir.files(), std::vector<std::string>{"x.dsk"});
    }
}

} // namespace

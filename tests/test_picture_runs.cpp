// -p through the built program as a user meets it: a slip of the command line (the
// picture's name forgotten) changes no file, and a sheet of many screens comes in pages,
// each a PNG that pngcheck reads, with a summary of what was drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsk/disk.hpp"
#include "fixtures.hpp"

namespace {

using args = std::vector<std::string>;

TEST(PictureRuns, ADestinationThatIsNoPictureIsRefusedAndKept) {
    fx::temp_dir dir;
    fx::write_file(dir / "a.sna", fx::random_sna(1));
    fx::write_file(dir / "b.sna", fx::random_sna(2));
    fx::write_file(dir / "disk.png", m3snap::disk_image::blank("disk.png").serialised());
    struct row {
        args a;
        std::string kept, err;
    };
    const std::vector<row> rows = {
        {{"-p", "a.sna", "b.sna"}, "b.sna", "m3snap: Cannot create b.sna: a picture's name ends in .png\n"},
        {{"-p", "a.sna", "disk.png"}, "disk.png",
         "m3snap: Cannot create disk.png: it is a disk image, not a PNG picture\n"},
        {{"-p", "disk.png", "a.sna", "b.sna"}, "b.sna",
         "m3snap: Cannot create b.sna: a picture's name ends in .png\n"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.a.back());
        const fx::bytes before = fx::read_file(dir / c.kept);
        const fx::run_result r = fx::run_m3snap(c.a, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fx::read_file(dir / c.kept), before);
        EXPECT_EQ(dir.files(), (args{"a.sna", "b.sna", "disk.png"}));
    }
    // A picture there is written over.
    ASSERT_EQ(fx::run_m3snap({"-p", "a.sna", "shot.png"}, dir.path()).status, 0);
    const fx::run_result again = fx::run_m3snap({"-p", "b.sna", "shot.png"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.err;
}

// Twenty screens fill a page of five rows: 25 snapshot files make two pages.
TEST(PictureRuns, ASheetBeyondAPageGoesOnInNumberedPages) {
    fx::temp_dir dir;
    args a = {"-p"};
    for (std::uint32_t i = 0; i < 25; ++i) {
        std::string name("s");
        name.append(std::to_string(100 + i)).append(".sna");
        a.push_back(name);
        fx::write_file(dir / a.back(), fx::random_sna(10 + i));
    }
    a.push_back("sheet.png");
    const fx::run_result r = fx::run_m3snap(a, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "25 files: 25 screens drawn on 2 pages, 0 left out\n");
    for (const char* page : {"sheet.png", "sheet-2.png"}) {
        fx::shell_ok(dir.path(), std::string("pngcheck -q ") + page);
        const fx::bytes png = fx::read_file(dir / page);
        const std::uint32_t height = std::uint32_t{png[20]} << 24 | std::uint32_t{png[21]} << 16 |
                                     std::uint32_t{png[22]} << 8 | png[23];
        EXPECT_LE(height, 1080u) << page;
    }
    EXPECT_FALSE(fx::fs::exists(dir / "sheet-3.png"));
}

} // namespace

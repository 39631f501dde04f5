// Collections through the built program: -zd puts snapshot files onto a series of +3 disk
// images, read back by cpmtools, with a menu that listbasic lists; -dz takes them out again
// as .Z80 files; -p draws their screens.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dsk/disk.hpp"
#include "dsk/name.hpp"
#include "fixtures.hpp"
#include "io/image_lock.hpp"
#include "m3/reader.hpp"
#include "m3_machines.hpp"
#include "messages.hpp"

namespace {

using args = std::vector<std::string>;
using m3snap::disk_image;

// The image is built from the file's bytes at the moment of the call, so a test must fetch it
// again to see what a later run wrote.
disk_image image_in(const fx::temp_dir& dir, const std::string& name) {
    return disk_image(fx::read_file(dir / name), name);
}

// Both results are dereferenced without a check: the name must be one that +3DOS accepts, and the
// file must already be on the image.
fx::bytes read_on(const disk_image& d, const std::string& name) {
    return *d.read(0, *m3snap::to_plus3_name(name));
}

// The files cpmtools lists on an image, in capitals, and each as cpmcp copies it out.
std::vector<std::string> cpm_names(const fx::temp_dir& dir, const std::string& image) {
    const std::string listing = fx::shell_ok(dir.path(), "cpmls -f pcw -T dsk " + image);
    std::vector<std::string> names;
    std::string line;
    for (const char c : listing) {
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        // cpmls prints a heading that ends in a colon for the user area, and this line and blank
        // ones are not file names. cpmls lists names in small letters, hence the change to
        // capitals.
        if (!line.empty() && line.back() != ':') {
            std::transform(line.begin(), line.end(), line.begin(), ::toupper);
            names.push_back(line);
        }
        line.clear();
    }
    // Sorting makes the result independent of the order of the directory entries, so expected
    // lists are written alphabetically.
    std::sort(names.begin(), names.end());
    return names;
}

// The copy always goes to the same file name, which is removed again so that the next copy starts
// without it. The prefix "0:" picks user area 0.
fx::bytes cpm_copy(const fx::temp_dir& dir, const std::string& image, const std::string& name) {
    fx::shell_ok(dir.path(), "cpmcp -f pcw -T dsk " + image + " 0:" + name + " copied");
    fx::bytes b = fx::read_file(dir / "copied");
    fx::fs::remove(dir / "copied");
    return b;
}

// CP/M counts files in records of 128 bytes, so a copy comes out at a whole number of them, filled
// up here with 0x1A, its end-of-file character. 300 bytes become (300 + 127) / 128 = 3 records, or
// 384 bytes; a length that is already a multiple, zero included, stays as it is.
fx::bytes padded(fx::bytes b) {
    b.resize((b.size() + 127) / 128 * 128, 0x1A);
    return b;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// directory and these five files. The two jet.sna files share a base name on purpose, to force a
// clash on the disk, and broken.z80 is there to be refused.
struct collection : ::testing::Test {
    fx::temp_dir dir;
    void SetUp() override {
        fx::fs::create_directories(dir / "a");
        fx::fs::create_directories(dir / "b");
        fx::write_file(dir / "Manic Miner.z80", sf::z80_v23(sf::storable_machine(1, false), 23, 0));
        fx::write_file(dir / "a" / "jet.sna", fx::random_sna(2));
        fx::write_file(dir / "b" / "jet.sna", fx::random_sna(3));
        fx::write_file(dir / "big128.z80", sf::z80_v23(sf::storable_machine(4, true), 54, 4));
        fx::write_file(dir / "broken.z80", fx::bytes(100, 0xAA));
    }
};

TEST_F(collection, SnapshotsGoOntoOneImageWithTheirNamesAndAMenu) {
    const fx::run_result r = fx::run_m3snap(
        {"-zd", "Manic Miner.z80", "a/jet.sna", "b/jet.sna", "games.dsk", "-C"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // What a snapshot loses is said in lines that begin with its source's name.
    for (std::size_t at = 0; at < r.err.size(); at = r.err.find('\n', at) + 1)
        EXPECT_TRUE(r.err.compare(at, 20, "a/jet.sna: Warning: ") == 0 ||
                    r.err.compare(at, 20, "b/jet.sna: Warning: ") == 0)
            << r.err;
    const std::vector<std::string> lines = {
        "Manic Miner.z80: games.dsk:MANICMI, Spectrum 48K, ",
        "a/jet.sna: games.dsk:JET, Spectrum 48K, ",
        "b/jet.sna: games.dsk:JET2, Spectrum 48K, ",
    };
    std::size_t at = 0;
    for (const std::string& l : lines) {
        SCOPED_TRACE(l);
        at = r.out.find(l, at);
        ASSERT_NE(at, std::string::npos) << r.out;
    }
    EXPECT_EQ(cpm_names(dir, "games.dsk"),
              (std::vector<std::string>{"DISK", "JET", "JET2", "JET2C", "JETC", "MANICMI",
                                        "MANICMIC"}));
    // Every file cpmtools copies out is the file as stored: each data file what -zm writes.
    const disk_image d = image_in(dir, "games.dsk");
    for (const auto& [loader, source] : std::vector<std::pair<std::string, std::string>>{
             {"MANICMI", "Manic Miner.z80"}, {"JET", "a/jet.sna"}, {"JET2", "b/jet.sna"}}) {
        SCOPED_TRACE(loader);
        const fx::bytes data = read_on(d, loader + "C");
        fx::temp_dir ref;
        fx::write_file(ref / "src", fx::read_file(dir / source));
        const fx::run_result z = fx::run_m3snap({"-zm", "src", "zmref", "-C"}, ref.path());
        ASSERT_EQ(z.status, 0) << z.err;
        // The image keeps whole records: the data file and the rest of its last one.
        EXPECT_EQ(data, padded(fx::read_file(ref / "zmrefc")));
        EXPECT_EQ(cpm_copy(dir, "games.dsk", loader + "C"), padded(data));
        EXPECT_EQ(cpm_copy(dir, "games.dsk", loader), padded(read_on(d, loader)));
    }
    // The menu lists the three snapshots by their titles, each with the loader it loads.
    const fx::bytes menu = read_on(d, "DISK");
    const std::string listing = fx::listbasic(
        dir.path(), fx::bytes(menu.begin() + 128, menu.end()), static_cast<std::uint16_t>(menu[18] | menu[19] << 8));
    for (const std::string entry : {"DATA \"MANICMI\",\"Manic Miner\"", "DATA \"JET\",\"jet\"",
                                    "DATA \"JET2\",\"jet\""}) {
        EXPECT_NE(listing.find(entry), std::string::npos) << listing;
    }
    EXPECT_NE(listing.find("LOAD l$"), std::string::npos) << listing;
}

TEST_F(collection, ARepeatedRunAddsOnlyWhatIsMissing) {
    ASSERT_EQ(fx::run_m3snap({"-zd", "a/jet.sna", "games.dsk"}, dir.path()).status, 0);
    const fx::bytes first = fx::read_file(dir / "games.dsk");
    const fx::run_result again = fx::run_m3snap({"-zd", "a/jet.sna", "games.dsk"}, dir.path());
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "a/jet.sna: already on games.dsk:JET\n"
                         "1 source: 0 stored, 1 already there, 0 left out; 0 images written\n");
    EXPECT_EQ(fx::read_file(dir / "games.dsk"), first);
    const fx::run_result more =
        fx::run_m3snap({"-zd", "a/jet.sna", "b/jet.sna", "games.dsk"}, dir.path());
    EXPECT_EQ(more.status, 0);
    EXPECT_EQ(more.out.rfind("a/jet.sna: already on games.dsk:JET\nb/jet.sna: games.dsk:JET2, ", 0),
              0u)
        << more.out;
}

// 48K snapshots stored raw take 49 blocks: three fit on a disk of 173, with the menu.
TEST_F(collection, AFullImageGoesOnToTheNextOfTheSeries) {
    const std::vector<std::string> digits = {"0", "1", "2", "3", "4", "5", "6"};
    args a = {"-zd"};
    for (int i = 0; i < 7; ++i) {
        const std::string name = "s" + digits[static_cast<std::size_t>(i)] + ".sna";
        fx::write_file(dir / name, fx::random_sna(static_cast<std::uint32_t>(10 + i)));
        a.push_back(name);
    }
    a.push_back("games.dsk");
    const fx::run_result r = fx::run_m3snap(a, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 7; ++i) {
        // Three snapshots take 3 * 49 = 147 blocks, and the 26 left of 173 are too few for a
        // fourth. So s0 to s2 go on the first image, s3 to s5 on the second and s6 on the third.
        const std::string image = i < 3 ? "games.dsk" : i < 6 ? "games-2.dsk" : "games-3.dsk";
        const std::string& d = digits[static_cast<std::size_t>(i)];
        const std::string line = "s" + d + ".sna: " + image + ":S" + d;
        EXPECT_NE(r.out.find(line + ", Spectrum 48K, "), std::string::npos) << line << "\n" << r.out;
    }
    // The last image has a menu of its own even with one snapshot, and no further image is made
    // once the sources run out.
    EXPECT_EQ(cpm_names(dir, "games-3.dsk"), (std::vector<std::string>{"DISK", "S6", "S6C"}));
    EXPECT_FALSE(fx::fs::exists(dir / "games-4.dsk"));
}

TEST_F(collection, ADamagedSourceIsLeftOutAndTheRunGoesOn) {
    const fx::run_result r =
        fx::run_m3snap({"-zd", "a/jet.sna", "broken.z80", "missing.z80", "b/jet.sna", "games.dsk"},
                       dir.path());
    EXPECT_EQ(r.status, 1);
    // Each failure begins with its source, as the warnings do.
    EXPECT_NE(r.err.find("broken.z80: Bad snapshot file broken.z80: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nmissing.z80: Cannot open missing.z80\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("4 sources: 2 stored, 0 already there, 2 left out; 1 image written\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(cpm_names(dir, "games.dsk"),
              (std::vector<std::string>{"DISK", "JET", "JET2", "JET2C", "JETC"}));
}

TEST_F(collection, ADamagedImageInTheSeriesStopsTheRunBeforeAnythingIsWritten) {
    ASSERT_EQ(fx::run_m3snap({"-zd", "a/jet.sna", "games.dsk"}, dir.path()).status, 0);
    const fx::bytes first = fx::read_file(dir / "games.dsk");
    // Only games.dsk is named on the command line, and it has room for one more snapshot, yet the
    // bad second image of the series still stops the run with the first image unchanged.
    fx::write_file(dir / "games-2.dsk", fx::bytes(5000, 0xE5));
    const fx::run_result r = fx::run_m3snap({"-zd", "b/jet.sna", "games.dsk"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Bad disk image games-2.dsk: ", 0), 0u) << r.err;
    EXPECT_EQ(fx::read_file(dir / "games.dsk"), first);
}

TEST_F(collection, WarningsNameTheirSourceAndAForeignMenuIsKept) {
    // The image is made through disk_image and not by -zd, so that its DISK is a file the program
    // did not write as a menu.
    disk_image d = disk_image::blank("games.dsk");
    const fx::bytes theirs = fx::m3_loader("SOMEC");
    d.write(0, *m3snap::to_plus3_name("DISK"), theirs);
    fx::write_file(dir / "games.dsk", d.serialised());
    m3snap::machine m = sf::storable_machine(5, false);
    m.border = 3;
    fx::write_file(dir / "border.z80", sf::z80_v23(m, 23, 0));
    const fx::run_result r = fx::run_m3snap({"-zd", "border.z80", "games.dsk"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // The whole of standard error is compared, so the border must be the only thing this machine
    // loses. The note about the menu goes to standard output and leaves the status at 0.
    EXPECT_EQ(r.err, "border.z80: Warning: The border colour 3 is not stored.\n");
    EXPECT_NE(r.out.find("games.dsk: DISK is not a menu of m3snap's and is kept as it is\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_on(image_in(dir, "games.dsk"), "DISK"), theirs);
}

TEST_F(collection, EverySnapshotComesOutAsWhatMzWrites) {
    ASSERT_EQ(
        fx::run_m3snap({"-zd", "Manic Miner.z80", "big128.z80", "games.dsk", "-C"}, dir.path())
            .status,
        0);
    fx::fs::create_directories(dir / "out");
    fx::write_file(dir / "out" / "manicmi.z80", {1, 2, 3});
    const fx::run_result r =
        fx::run_m3snap({"-dz", "games.dsk", "missing.dsk", "out"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "games.dsk:MANICMI: out/manicmi-2.z80\ngames.dsk:BIG128: out/big128.z80\n"
                     "2 images: 2 snapshots written, 0 already there, 0 left out, 1 not read\n");
    EXPECT_EQ(r.err, "missing.dsk: Cannot open missing.dsk\n");
    EXPECT_EQ(fx::read_file(dir / "out" / "manicmi.z80"), (fx::bytes{1, 2, 3}));
    for (const auto& [loader, file] : std::vector<std::pair<std::string, std::string>>{
             {"MANICMI", "manicmi-2.z80"}, {"BIG128", "big128.z80"}}) {
        const fx::run_result mz =
            fx::run_m3snap({"-mz", "games.dsk:" + loader + "C", "ref.z80"}, dir.path());
        ASSERT_EQ(mz.status, 0) << mz.err;
        EXPECT_EQ(fx::read_file(dir / "out" / file), fx::read_file(dir / "ref.z80")) << loader;
    }
}

TEST_F(collection, TheCommandLinesOfTheCollections) {
    struct row {
        args a;
        std::string err;
    };
    // The last argument has to fit the command: -zd wants a name ending in .dsk, so games.img is a
    // syntax error, and -dz and -p want a target after the sources. The options differ too, with
    // -B refused by -zd and -C by -dz.
    const std::vector<row> rows = {
        {{"-zd", "a/jet.sna"}, msg::invalid_syntax("m3snap")},
        {{"-zd", "a/jet.sna", "games.img"}, msg::invalid_syntax("m3snap")},
        {{"-zd", "a/jet.sna", "games.dsk", "-B2"}, "m3snap: Invalid option: -B2\n"},
        {{"-dz", "games.dsk"}, msg::invalid_syntax("m3snap")},
        {{"-dz", "games.dsk", "out", "-C"}, "m3snap: Invalid option: -C\n"},
        {{"-p", "a/jet.sna"}, msg::invalid_syntax("m3snap")},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(::testing::PrintToString(c.a));
        const fx::run_result r = fx::run_m3snap(c.a, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // The long form prints the same text as -h, but on standard output.
    const fx::run_result help = fx::run_m3snap({"--help"}, dir.path());
    const fx::run_result h = fx::run_m3snap({"-h"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, h.err);
    EXPECT_EQ(help.err, "");
    const fx::run_result version = fx::run_m3snap({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "m3snap 2.00\n");
    EXPECT_EQ(version.err, "");
}

// The PNG of a snapshot file's screen, and a sheet of a disk's snapshots: valid PNGs as
// pngcheck reads them, of the sizes they should be.
TEST_F(collection, PicturesOfAScreenAndOfADisk) {
    ASSERT_EQ(fx::run_m3snap({"-zd", "Manic Miner.z80", "a/jet.sna", "games.dsk"}, dir.path()).status, 0);
    struct row {
        args sources;
        std::uint32_t width, height;
        std::string says; // a sheet ends with its summary
    };
    const std::vector<row> rows = {
        {{"a/jet.sna"}, 256, 192, ""},
        {{"games.dsk:MANICMIC"}, 256, 192, ""},
        {{"games.dsk"}, 0, 0, "1 file: 2 screens drawn on 1 page, 0 left out\n"},
        {{"a/jet.sna", "big128.z80", "games.dsk"}, 0, 0,
         "3 files: 4 screens drawn on 1 page, 0 left out\n"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(::testing::PrintToString(c.sources));
        args a = {"-p"};
        a.insert(a.end(), c.sources.begin(), c.sources.end());
        a.push_back("shot.png");
        const fx::run_result r = fx::run_m3snap(a, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.says);
        EXPECT_EQ(r.err, "");
        fx::shell_ok(dir.path(), "pngcheck -q shot.png");
        const fx::bytes png = fx::read_file(dir / "shot.png");
        const auto word = [&png](std::size_t at) {
            return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
                   std::uint32_t{png[at + 2]} << 8 | png[at + 3];
        };
        if (c.width != 0) {
            EXPECT_EQ(word(16), c.width);
            EXPECT_EQ(word(20), c.height);
        } else {
            EXPECT_GT(word(16), 2 * 256u); // a sheet: screens side by side
            EXPECT_GT(word(20), 192u);
        }
    }
    const fx::run_result bad = fx::run_m3snap({"-p", "broken.z80", "a/jet.sna", "two.png"}, dir.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.rfind("broken.z80: Bad snapshot file broken.z80: ", 0), 0u) << bad.err;
    EXPECT_TRUE(fx::fs::exists(dir / "two.png"));
}

} // namespace

namespace {

// An extended image, formatted by libdsk, is added to as it is: cpmtools reads every file.
TEST(CollectionForms, AnExtendedImageIsAddedToAndReadBackByCpmtools) {
    fx::temp_dir dir;
    // The image exists before the run, so -zd has to add to it in the form it finds.
    fx::shell_ok(dir.path(), "dskform -type edsk -format pcw180 games.dsk");
    fx::write_file(dir / "jet.sna", fx::random_sna(31));
    fx::write_file(dir / "big.z80", sf::z80_v23(sf::storable_machine(32, true), 54, 4));
    const fx::run_result r =
        fx::run_m3snap({"-zd", "jet.sna", "big.z80", "games.dsk", "-C"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string listing = fx::shell_ok(dir.path(), "cpmls -f pcw -T edsk games.dsk");
    // The newline after the name stops "jet" from being found inside "jetc".
    for (const std::string name : {"disk", "jet", "jetc", "big", "bigc"})
        EXPECT_NE(listing.find(name + "\n"), std::string::npos) << listing;
    const disk_image d = image_in(dir, "games.dsk");
    // Adding files must not turn the image into another form, which the -T edsk in the cpmtools
    // calls also relies on.
    EXPECT_EQ(d.form_name(), "extended");
    for (const std::string name : {"JETC", "BIGC", "DISK"}) {
        fx::shell_ok(dir.path(), "cpmcp -f pcw -T edsk games.dsk 0:" + name + " copied");
        EXPECT_EQ(fx::read_file(dir / "copied"), padded(read_on(d, name))) << name;
        fx::fs::remove(dir / "copied");
    }
}

} // namespace

namespace {

// ---- Runs over many sources and images -----------------------------------------------------

// Snapshot files s000.z80, s001.z80, ... of machines an M3 snapshot holds whole, each its
// own by its registers; with `blank` memory all zeros. Each one's loader on an image is
// S000, S001, ...
struct numbered_sources {
    std::vector<std::string> names;
    std::vector<std::string> loaders;
    std::vector<m3snap::machine> machines;
};

numbered_sources put_sources(const fx::temp_dir& dir, std::size_t count, bool is_128k,
                             bool blank) {
    numbered_sources s;
    for (std::size_t i = 0; i < count; ++i) {
        m3snap::machine m = sf::storable_machine(static_cast<std::uint32_t>(100 + i), is_128k);
        if (blank) m.ram = {};
        const std::string digits = std::to_string(1000 + i).substr(1);
        std::string name = "s000.z80";
        std::string loader = "S000";
        name.replace(1, 3, digits);
        loader.replace(1, 3, digits);
        fx::write_file(dir / name, sf::z80_v23(m, 54, is_128k ? 4 : 0));
        s.names.push_back(name);
        s.loaders.push_back(loader);
        s.machines.push_back(m);
    }
    return s;
}

std::string series_name(std::size_t k) {
    if (k == 0) return "games.dsk";
    std::string name = "games-";
    return name.append(std::to_string(k + 1)).append(".dsk");
}

// The names of the files on an image, in capitals, sorted; every one readable.
std::vector<std::string> names_on(const disk_image& d) {
    std::vector<std::string> names;
    for (const m3snap::disk_file& f : d.files()) {
        EXPECT_EQ(f.fault, "") << d.name();
        names.push_back(m3snap::plus3_text(f.name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What a -zd run left: its images, the image each source is on, and the line it says for
// each source, in order.
struct series_held {
    std::size_t images;
    std::vector<std::string> image_of;
    std::string lines;
};

// Checks that the images of the series games.dsk, games-2.dsk, ... hold every source whole,
// its loader and data file once, with a menu and nothing more, and that the folder holds
// the sources and the images alone.
series_held expect_series_holds(const fx::temp_dir& dir, const numbered_sources& s) {
    std::vector<std::string> names;
    std::vector<disk_image> images;
    while (fx::fs::exists(dir / series_name(names.size()))) {
        names.push_back(series_name(names.size()));
        images.push_back(image_in(dir, names.back()));
    }
    std::vector<std::string> files = s.names;
    files.insert(files.end(), names.begin(), names.end());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(dir.files(), files);
    std::vector<std::vector<std::string>> held(images.size(), {"DISK"});
    std::vector<std::string> image_of;
    std::string lines;
    for (std::size_t i = 0; i < s.names.size(); ++i) {
        const std::string& loader = s.loaders[i];
        SCOPED_TRACE(loader);
        std::size_t k = 0;
        while (k < images.size() && !images[k].read(0, *m3snap::to_plus3_name(loader)))
            ++k;
        if (k == images.size()) {
            ADD_FAILURE() << "on no image";
            continue;
        }
        const disk_image& d = images[k];
        const fx::bytes l = read_on(d, loader);
        const fx::bytes data = read_on(d, loader + "C");
        sf::expect_same_machine(m3snap::read_m3(data, l, loader + "C"),
                                sf::with_pc_pushed(s.machines[i]));
        const std::size_t blocks = d.space_for(l.size()).blocks + d.space_for(data.size()).blocks;
        lines += s.names[i] + ": " + names[k] + ":" + loader + ", Spectrum " +
                 (s.machines[i].is_128k ? "128K" : "48K") + ", " +
                 std::to_string(blocks * d.layout().block_size / 1024) + "K\n";
        held[k].push_back(loader);
        held[k].push_back(loader + "C");
        image_of.push_back(names[k]);
    }
    for (std::size_t k = 0; k < images.size(); ++k) {
        std::sort(held[k].begin(), held[k].end());
        EXPECT_EQ(names_on(images[k]), held[k]) << names[k];
    }
    // The summary: every source stored, and each image written.
    lines += std::to_string(s.names.size()) + " sources: " + std::to_string(s.names.size()) +
             " stored, 0 already there, 0 left out; " + std::to_string(images.size()) +
             (images.size() == 1 ? " image" : " images") + " written\n";
    return {images.size(), image_of, lines};
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitized = true;
#else
constexpr bool address_sanitized = false;
#endif
#else
constexpr bool address_sanitized = false;
#endif

// Under a limit on open files lower than the sources or the images of the run: each source
// is closed once it is read, and the run may hold as many images as the hard limit allows.
// Under a limit on address space that leaves room for fewer threads than the run would
// write its images on: those it has write them all.
TEST(CollectionRuns, ARunOverMoreFilesThanItMayOpenStoresEverySource) {
    struct row {
        const char* what;
        decltype(RLIMIT_NOFILE) resource;
        rlim_t soft, hard;
        std::size_t sources;
        bool is_128k;
        bool blank; // and compressed: each file takes a block, 31 snapshots an image
    };
    std::vector<row> rows = {
        {"more sources than the limit", RLIMIT_NOFILE, 64, 64, 100, false, true},
        // A 128K snapshot stored raw takes an image of its own.
        {"more images than the soft limit", RLIMIT_NOFILE, 24, 4096, 30, true, false},
    };
    // Each thread's stack takes 8 MB of the 32. A sanitizer build's own memory alone is
    // larger than that.
    if (!address_sanitized)
        rows.push_back({"fewer threads than images", RLIMIT_AS, 32 << 20, 32 << 20, 7, true, false});
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        fx::temp_dir dir;
        const numbered_sources s = put_sources(dir, c.sources, c.is_128k, c.blank);
        args a = {"-zd"};
        a.insert(a.end(), s.names.begin(), s.names.end());
        a.push_back("games.dsk");
        if (c.blank) a.push_back("-C");
        const rlimit limit{c.soft, c.hard};
        const fx::run_result r = fx::run_m3snap_with(a, dir.path(), [&limit, &c] {
            if (setrlimit(c.resource, &limit) != 0) _exit(125);
        });
        ASSERT_NE(r.status, 125) << "the limit could not be set";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const series_held held = expect_series_holds(dir, s);
        EXPECT_EQ(r.out, held.lines);
        if (c.resource == RLIMIT_NOFILE && c.is_128k) {
            EXPECT_GT(held.images, c.soft);
        }
    }
}

// The run takes the locks of the next new images ahead of its need, without waiting for
// one that another run holds: an image it never comes to costs it nothing, and every lock
// it took goes with the run.
TEST(CollectionRuns, ALockOfALaterImageThatAnotherRunHoldsHoldsNothingUp) {
    fx::temp_dir dir;
    // Three raw 48K snapshots fill an image: four take two.
    const numbered_sources s = put_sources(dir, 4, false, false);
    std::optional<m3snap::image_lock> other =
        m3snap::image_lock::take((dir / series_name(2)).string());
    ASSERT_TRUE(other.has_value());
    args a = {"-zd"};
    a.insert(a.end(), s.names.begin(), s.names.end());
    a.push_back("games.dsk");
    const fx::run_result r = fx::run_m3snap(a, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    other.reset();
    const series_held held = expect_series_holds(dir, s);
    EXPECT_EQ(held.images, 2u);
    EXPECT_EQ(r.out, held.lines);
}

// The names of the files in `folder`, sorted.
std::vector<std::string> files_in(const fx::fs::path& folder) {
    std::vector<std::string> names;
    for (const fx::fs::directory_entry& e : fx::fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// With standard output where nothing can be written, -zd stores every source all the same,
// and -dz takes each out, and then each says that its lines were lost.
TEST(CollectionRuns, LinesThatCannotBeWrittenAreAWriteErrorAfterTheFiles) {
    fx::temp_dir dir;
    const numbered_sources s = put_sources(dir, 3, true, false);
    const auto to_full = [] {
        const int fd = open("/dev/full", O_WRONLY);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(125);
    };
    args zd = {"-zd"};
    zd.insert(zd.end(), s.names.begin(), s.names.end());
    zd.push_back("games.dsk");
    const fx::run_result put = fx::run_m3snap_with(zd, dir.path(), to_full);
    EXPECT_EQ(put.status, 1);
    EXPECT_EQ(put.err, msg::write_error("standard output"));
    const series_held held = expect_series_holds(dir, s);
    ASSERT_EQ(held.image_of.size(), s.names.size());

    fx::temp_dir ref;
    args dz = {"-dz"};
    for (std::size_t k = 0; k < held.images; ++k)
        dz.push_back((dir / series_name(k)).string());
    dz.push_back("out");
    const fx::run_result taken = fx::run_m3snap_with(dz, ref.path(), to_full);
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.err, msg::write_error("standard output"));
    // Each snapshot is out under its loader's name, as -mz writes it: S000 as s000.z80.
    EXPECT_EQ(files_in(ref / "out"), s.names);
    for (std::size_t i = 0; i < s.names.size(); ++i) {
        const std::string image = (dir / held.image_of[i]).string();
        const fx::run_result mz =
            fx::run_m3snap({"-mz", image + ":" + s.loaders[i] + "C", "mz.z80"}, ref.path());
        ASSERT_EQ(mz.status, 0) << mz.err;
        EXPECT_EQ(fx::read_file(ref / "out" / s.names[i]), fx::read_file(ref / "mz.z80"));
    }
    EXPECT_EQ(ref.files(), (std::vector<std::string>{"mz.z80", "out"}));
}

} // namespace

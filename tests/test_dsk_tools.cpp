// +3 disk images against independent tools: cpmtools (cpmls, cpmcp, cpmrm) and libdsk's
// dskform and dskid. Images we write are listed and read back by cpmtools byte for byte;
// images dskform formats and cpmcp fills are read by us as the same files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dsk/container.hpp"
#include "dsk/disk.hpp"
#include "dsk/name.hpp"
#include "fixtures.hpp"

namespace {

using m3snap::disk_image;

// Runs a shell command in `dir`; its standard output, and its status in `status`.
std::string shell(const fx::fs::path& dir, const std::string& command, int& status) {
    const fx::fs::path out = dir / "shell.out";
    status = std::system(
        ("cd '" + dir.string() + "' && " + command + " >'" + out.string() + "' 2>/dev/null")
            .c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string shell_ok(const fx::fs::path& dir, const std::string& command) {
    int status = 0;
    std::string out = shell(dir, command, status);
    EXPECT_EQ(status, 0) << command;
    return out;
}

fx::bytes as_records(fx::bytes contents) {
    contents.resize((contents.size() + 127) / 128 * 128, 0x1A);
    return contents;
}

// A file with a +3DOS header, as a loader file is stored.
fx::bytes plus3dos_file(const fx::bytes& body) {
    fx::bytes h(128, 0);
    const std::string sig = "PLUS3DOS\x1A\x01";
    std::copy(sig.begin(), sig.end(), h.begin());
    h[11] = static_cast<std::uint8_t>(128 + body.size());
    h[12] = static_cast<std::uint8_t>((128 + body.size()) >> 8);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 127; ++i)
        sum += h[i];
    h[127] = static_cast<std::uint8_t>(sum);
    return fx::join(h, body);
}

struct tool_file {
    const char* name;
    fx::bytes contents;
};

std::vector<tool_file> sample_files() {
    return {{"m3game", plus3dos_file(fx::random_bytes(233, 1))},
            {"m3gamec", fx::random_bytes(41000, 2)},
            {"empty", {}},
            {"one.rec", fx::random_bytes(128, 3)},
            {"odd.bin", fx::random_bytes(1000, 4)},
            {"big.dat", fx::random_bytes(70000, 5)}};
}

struct tool_format {
    const char* type;    // libdsk's name for the image form
    const char* diskdef; // cpmtools' and dskform's name for the layout
    const char* dskform;
};

constexpr tool_format formats[] = {
    {"dsk", "pcw", "pcw180"},     {"edsk", "pcw", "pcw180"},     {"dsk", "cpcsys", "cpcsys"},
    {"edsk", "cpcsys", "cpcsys"}, {"dsk", "cpcdata", "cpcdata"}, {"edsk", "cpcdata", "cpcdata"},
};

// A blank disk.dsk in `dir`, formatted by libdsk.
void format_disk(const fx::fs::path& dir, const tool_format& f) {
    shell_ok(dir, std::string("dskform -type ") + f.type + " -format " + f.dskform + " disk.dsk");
}

std::string cpm(const tool_format& f, const std::string& tool) {
    return tool + " -f " + f.diskdef + " -T " + f.type + " disk.dsk";
}

TEST(DiskTools, CpmtoolsReadWhatWeWriteByteForByte) {
    for (const tool_format& f : formats) {
        SCOPED_TRACE(std::string(f.type) + " " + f.diskdef);
        fx::temp_dir dir;
        format_disk(dir.path(), f);
        disk_image disk(fx::read_file(dir / "disk.dsk"), "disk.dsk");
        for (const tool_file& t : sample_files())
            disk.write(m3snap::plus3_name_of(t.name, "disk.dsk"), t.contents);
        fx::write_file(dir / "disk.dsk", disk.serialised());

        const std::string listing = shell_ok(dir.path(), cpm(f, "cpmls"));
        for (const tool_file& t : sample_files()) {
            SCOPED_TRACE(t.name);
            EXPECT_NE(listing.find(t.name), std::string::npos) << listing;
            shell_ok(dir.path(), cpm(f, "cpmcp") + " 0:" + t.name + " out");
            EXPECT_EQ(fx::read_file(dir / "out"), as_records(t.contents));
            fx::fs::remove(dir / "out");
        }
    }
}

TEST(DiskTools, WeReadWhatCpmtoolsWriteAsTheSameFiles) {
    for (const tool_format& f : formats) {
        SCOPED_TRACE(std::string(f.type) + " " + f.diskdef);
        fx::temp_dir dir;
        format_disk(dir.path(), f);
        const std::vector<tool_file> files = sample_files();
        for (const tool_file& t : files) {
            fx::write_file(dir / t.name, t.contents);
            shell_ok(dir.path(), cpm(f, "cpmcp") + " " + t.name + " 0:" + t.name);
        }
        // A deleted file, and a file written into the entries and blocks it left.
        shell_ok(dir.path(), cpm(f, "cpmrm") + " 0:big.dat");
        fx::write_file(dir / "late", fx::random_bytes(30000, 9));
        shell_ok(dir.path(), cpm(f, "cpmcp") + " late 0:late");

        const disk_image disk(fx::read_file(dir / "disk.dsk"), "disk.dsk");
        for (const tool_file& t : files) {
            SCOPED_TRACE(t.name);
            const auto got = disk.read(m3snap::plus3_name_of(t.name, "disk.dsk"));
            if (std::string(t.name) == "big.dat") {
                EXPECT_FALSE(got.has_value());
                continue;
            }
            EXPECT_EQ(got, t.contents);
        }
        EXPECT_EQ(disk.read(m3snap::plus3_name_of("late", "disk.dsk")), fx::random_bytes(30000, 9));
        EXPECT_EQ(disk.files().size(), files.size());
    }
}

TEST(DiskTools, LibdskSeesOurBlankImageAsAStandardPlus3Disk) {
    fx::temp_dir dir;
    fx::write_file(dir / "blank.dsk", m3snap::blank_plus3_image());
    const std::string id = shell_ok(dir.path(), "dskid blank.dsk");
    for (const char* field :
         {"Cylinders:     40", "Heads:          1", "Sectors:        9", "First sector:   1",
          "Sector size:  512", "CP/M:DSM:      0xae", "CP/M:DRM:      0x3f", "CP/M:OFF:      0x01"})
        EXPECT_NE(id.find(field), std::string::npos) << field << "\n" << id;
    shell_ok(dir.path(), "dskform -format pcw180 formatted.dsk");
    EXPECT_EQ(disk_image(fx::read_file(dir / "formatted.dsk"), "formatted.dsk").free_blocks(),
              disk_image::blank("blank.dsk").free_blocks());
}

// The snapshot files the program puts on an image, as cpmtools read them, and the files
// cpmtools put on an image, as the program converts them: the same as loose files.
TEST(DiskTools, SnapshotsOnImagesGoBothWaysThroughCpmtools) {
    const fx::bytes sna = fx::random_sna(12);
    fx::temp_dir loose;
    fx::write_file(loose / "game.sna", sna);
    ASSERT_EQ(fx::run_m3snap({"-sm", "game.sna", "m3game"}, loose.path()).status, 0);
    ASSERT_EQ(fx::run_m3snap({"-ms", "m3gamec", "back.sna"}, loose.path()).status, 0);

    for (const char* type : {"dsk", "edsk"}) {
        SCOPED_TRACE(type);
        const tool_format f{type, "pcw", "pcw180"};
        fx::temp_dir dir;
        fx::write_file(dir / "game.sna", sna);
        if (std::string(type) == "edsk")
            shell_ok(dir.path(), "dskform -type edsk -format pcw180 disk.dsk");
        ASSERT_EQ(fx::run_m3snap({"-sm", "game.sna", "disk.dsk:m3game"}, dir.path()).status, 0);
        const std::string listing = shell_ok(dir.path(), cpm(f, "cpmls"));
        EXPECT_EQ(listing, "0:\nm3game\nm3gamec\n");
        for (const char* name : {"m3game", "m3gamec"}) {
            shell_ok(dir.path(), cpm(f, "cpmcp") + " 0:" + name + " " + name);
            EXPECT_EQ(fx::read_file(dir / name), as_records(fx::read_file(loose / name))) << name;
        }

        fx::temp_dir back;
        shell_ok(back.path(), std::string("dskform -type ") + type + " -format pcw180 disk.dsk");
        for (const char* name : {"m3game", "m3gamec"})
            shell_ok(back.path(), cpm(f, "cpmcp") + " '" + (loose / name).string() + "' 0:" + name);
        ASSERT_EQ(fx::run_m3snap({"-ms", "disk.dsk:m3gamec", "back.sna"}, back.path()).status, 0);
        EXPECT_EQ(fx::read_file(back / "back.sna"), fx::read_file(loose / "back.sna"));
    }
}

// A disk cpmtools filled to the last block, and one with every directory entry in use:
// every file reads back, and a snapshot written there is refused with the image unchanged.
TEST(DiskTools, FullImagesFromCpmtoolsReadAndRefuseMore) {
    struct full_case {
        const char* what;
        std::size_t files;
        std::size_t size;
        const char* reason;
    };
    const full_case cases[] = {
        {"disk full", 2, 86 * 1024, "disk full"},
        {"directory full", 64, 100, "directory full"},
    };
    const tool_format f{"dsk", "pcw", "pcw180"};
    for (const full_case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::temp_dir dir;
        shell_ok(dir.path(), "dskform -format pcw180 disk.dsk");
        for (std::size_t i = 0; i < c.files; ++i) {
            const std::string name = std::to_string(i) + ".f";
            fx::write_file(dir / name, fx::random_bytes(c.size, static_cast<std::uint32_t>(i)));
            shell_ok(dir.path(), cpm(f, "cpmcp") + " " + name + " 0:" + name + " && rm " + name);
        }
        const fx::bytes image = fx::read_file(dir / "disk.dsk");
        const disk_image disk(image, "disk.dsk");
        EXPECT_EQ(disk.files().size(), c.files);
        for (std::size_t i = 0; i < c.files; ++i)
            EXPECT_EQ(disk.read(m3snap::plus3_name_of(std::to_string(i) + ".f", "disk.dsk")),
                      fx::random_bytes(c.size, static_cast<std::uint32_t>(i)));
        fx::write_file(dir / "game.sna", fx::random_sna(1));
        const fx::run_result r = fx::run_m3snap({"-sm", "game.sna", "disk.dsk:m3game"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Bad disk image disk.dsk: ") + c.reason + "\n");
        EXPECT_EQ(fx::read_file(dir / "disk.dsk"), image);
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"disk.dsk", "game.sna", "shell.out"}));
    }
}

} // namespace

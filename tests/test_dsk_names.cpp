// Names inside +3 disk images through the built program: every name -i lists for an image
// opens again as IMAGE:N:NAME, whatever bytes the directory holds, and a name +3DOS cannot
// hold is blamed, not the image.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsk/disk.hpp"
#include "dsk/name.hpp"
#include "fixtures.hpp"

namespace {

using m3snap::disk_image;

TEST(ImageNames, EveryListedFileOpensByTheNameListed) {
    struct stored {
        unsigned user;
        const char* name;
    };
    // The names mix plain text with [XX] codes for bytes such as a space, a quote, '*' and '['
    // itself, and the user areas include 0 and 15, the area number being left out of a listed name
    // for area 0.
    const stored files[] = {{0, "plain.bin"}, {0, "a[7F]"},      {5, "[20].bas"},
                            {5, "it[27]s"},   {15, "[01]x[5B]"}, {3, "say[22].[2A]"}};
    disk_image disk = disk_image::blank("names.dsk");
    for (const stored& f : files)
        disk.write(f.user, m3snap::plus3_name_of(f.name, "names.dsk"), fx::random_bytes(300, 1));
    fx::temp_dir dir;
    fx::write_file(dir / "names.dsk", disk.serialised());

    const fx::run_result listing = fx::run_m3snap({"-i", "names.dsk"}, dir.path());
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::vector<std::string> members; // IMAGE:NAME or IMAGE:N:NAME, as listed
    for (std::size_t at = 0; at < listing.out.size();) {
        const std::size_t end = listing.out.find('\n', at);
        const std::string line = listing.out.substr(at, end - at);
        at = end + 1;
        // Each file holds 300 bytes, which take three records of 128, so the listing gives 384
        // bytes; that text picks out the file lines, and what stands before it is the member name
        // to open again.
        const std::size_t size = line.find(": 384 bytes");
        if (size != std::string::npos) members.push_back(line.substr(0, size));
    }
    // Stops the test if a file is missing from the listing, since the loop below would pass over
    // an empty list without checking anything.
    ASSERT_EQ(members.size(), std::size(files)) << listing.out;
    for (const std::string& m : members) {
        SCOPED_TRACE(m);
        const fx::run_result r = fx::run_m3snap({"-i", m}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // rfind from position 0 can match at the start alone, so this asks that the output begins
        // with the very name that was given.
        EXPECT_EQ(r.out.rfind(m + ": ", 0), 0u) << r.out;
    }
}

TEST(ImageNames, ANameThatPlus3dosCannotHoldIsBlamed) {
    fx::temp_dir dir;
    // The image is a valid blank one, so the name is all that can be wrong in these commands.
    fx::write_file(dir / "names.dsk", m3snap::blank_plus3_image());
    fx::write_file(dir / "game.sna", fx::random_sna(2));
    struct bad_case {
        std::vector<std::string> args;
        std::string err;
    };
    const bad_case cases[] = {
        {{"-i", "names.dsk:a*b"}, "Bad file name a*b in names.dsk: +3DOS names cannot hold '*'\n"},
        {{"-sm", "game.sna", "names.dsk:4:toolongname"},
         "Bad file name toolongname in names.dsk: a +3DOS name has eight characters at most\n"},
        {{"-ms", "names.dsk:[zz]", "x.sna"},
         "Bad file name [zz] in names.dsk: '[' begins a character code [00] to [7F]\n"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const fx::run_result r = fx::run_m3snap(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    // Compared after all three commands, -sm among them, so a refused name must leave the image
    // bytes as they were.
    EXPECT_EQ(fx::read_file(dir / "names.dsk"), m3snap::blank_plus3_image());
}

} // namespace

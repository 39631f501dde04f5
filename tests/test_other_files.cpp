// Files that are no snapshots, told by their contents first and their names second: tapes
// made by fuse-emulator-utils' snap2tzx and tapeconv, archives made by zip and gzip, RAR
// and 7z signatures, a 6,912-byte screen; and every snapshot kind left to the snapshot
// readers whatever its name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_files.hpp"
#include "convert/identify.hpp"
#include "dsk/container.hpp"
#include "dsk/disk.hpp"
#include "fixtures.hpp"
#include "snapshot_files.hpp"
#include "szx_files.hpp"

namespace {

using fx::bytes;
using m3snap::other_kind;

// A .TAP block: length word, flag, data, checksum.
bytes tap_block(std::uint8_t flag, const bytes& data) {
    // The length word counts the flag and the checksum as well as the data: 6,912 bytes of data
    // give 6914, 0x1B02, stored as 02 1B.
    const std::size_t length = data.size() + 2;
    // The sum starts from the flag, so flag, data and checksum XOR to zero in a sound block.
    std::uint8_t check = flag;
    for (std::uint8_t v : data)
        check ^= v;
    const bytes head{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                     flag};
    return fx::join(fx::join(head, data), bytes{check});
}

// Two sound blocks of 21 and 6,916 bytes, 6,937 in all, so the file can't pass for a screen by its
// size. Only the header's type byte is set; the other sixteen stay spaces.
bytes tap_file() {
    bytes header(17, ' ');
    header[0] = 3; // CODE
    return fx::join(tap_block(0x00, header), tap_block(0xFF, fx::random_bytes(6912, 3)));
}

// The tape snap2tzx makes of a snapshot, and the .TAP tapeconv makes of that.
struct tapes {
    bytes tzx, tap;
};

// The static local runs the external tools once, at the first call, and keeps the result for later
// callers, so the reference returned stays good until the program ends.
const tapes& tools_tapes() {
    static const tapes t = [] {
        fx::temp_dir dir;
        fx::write_file(dir / "game.sna", fx::random_sna(4));
        fx::shell_ok(dir.path(), "snap2tzx -o game.tzx game.sna && tapeconv game.tzx game.tap");
        // Both files are read into memory here, while dir is still in scope.
        return tapes{fx::read_file(dir / "game.tzx"), fx::read_file(dir / "game.tap")};
    }();
    return t;
}

// A stored member with a one-letter name costs 100 bytes of ZIP records: 30 + 1 for the local
// header, 46 + 1 for the directory entry and 22 for the end record. The check holds the total to
// 49,179, the size of a 48K .SNA, on which the case that uses it depends.
bytes zip_of_sna_size() {
    const bytes z =
        af::zip_file({{"a", fx::random_bytes(49179 - 100, 5), false}}, af::zip_shape::plain);
    EXPECT_EQ(z.size(), 49179u);
    return z;
}

bytes signature_then(const std::string& signature, std::size_t size) {
    return fx::join(bytes(signature.begin(), signature.end()), fx::random_bytes(size, 6));
}

// The name is set against the bytes in many cases, so that a result shows which of the two
// decided; what only labels a failure.
struct kind_case {
    std::string what;
    bytes file;
    std::string name;
    other_kind kind;
};

TEST(OtherFiles, AreToldByContentsFirstAndNamesSecond) {
    const m3snap::machine m48 = sf::random_machine(7, false);
    const m3snap::machine m128 = sf::random_machine(8, true);
    // Flipping one bit of the last byte spoils the second block's checksum and nothing else, so
    // the contents no longer prove a tape and the name has to decide.
    bytes bad_tap = tap_file();
    bad_tap.back() ^= 1;
    fx::m3_snapshot m3;
    // The .TAP at a .SNA size adds up as 49,169 + 4 bytes for the first block and 2 + 4 for the
    // second, 49,179 in all. The 6,912-byte cases show the order of the rules: a name without an
    // extension leaves the size to make it a screen, a .Z80 name overrules the size, and a .scr
    // name doesn't help a file of 6,913 bytes.
    const std::vector<kind_case> cases{
        {"snap2tzx's tape named .z80", tools_tapes().tzx, "game.z80", other_kind::tape},
        {"tapeconv's .TAP named .z80", tools_tapes().tap, "game.z80", other_kind::tape},
        {"a .TAP of a header and a screen", tap_file(), "x", other_kind::tape},
        {"a .TAP at a .SNA size",
         fx::join(tap_block(0xFF, fx::random_bytes(49179 - 4 - 6, 1)), tap_block(0xFF, {1, 2})),
         "game.sna", other_kind::tape},
        {"a .TAP with a wrong checksum, by its name", bad_tap, "GAME.TAP", other_kind::tape},
        {"a .TZX by its name", fx::random_bytes(300, 2), "game.tzx", other_kind::tape},
        {"RAR 4", signature_then("Rar!\x1A\x07\x00", 100), "game.z80", other_kind::rar},
        {"RAR 5", signature_then("Rar!\x1A\x07\x01\x00", 100), "x", other_kind::rar},
        {"7z", signature_then("7z\xBC\xAF\x27\x1C", 100), "game.z80", other_kind::seven_zip},
        {"a ZIP named .z80",
         af::zip_file({{"a.z80", fx::random_bytes(100, 1), true}}, af::zip_shape::plain),
         "game.z80", other_kind::zip},
        {"a ZIP at a .SNA size", zip_of_sna_size(), "game.sna", other_kind::zip},
        {"a gzip file named .z80", af::gzip_member(fx::random_bytes(100, 1), false), "game.z80",
         other_kind::gzip},
        {"a cut ZIP by its name", {'P', 'K'}, "games.Zip", other_kind::zip},
        {"a cut gzip file by its name", {0x1F}, "game.z80.gz", other_kind::gzip},
        {"a RAR by its name", fx::random_bytes(100, 1), "games.rar", other_kind::rar},
        {"a 7z by its name", fx::random_bytes(100, 1), "games.7z", other_kind::seven_zip},
        {"a .SCR screen", fx::random_bytes(6912, 1), "screen.scr", other_kind::screen},
        {"a screen by its size", fx::random_bytes(6912, 1), "picture", other_kind::screen},
        {"6,912 bytes named .Z80", fx::random_bytes(6912, 1), "game.Z80", other_kind::none},
        {"a .SCR of another size", fx::random_bytes(6913, 1), "screen.scr", other_kind::none},
        {"a 48K .SNA named .tap", sf::sna(m48), "game.tap", other_kind::none},
        {"a 128K .SNA named .zip", sf::sna(m128), "game.zip", other_kind::none},
        {"a .Z80 named .tzx", sf::z80_v1(m48, true), "game.tzx", other_kind::none},
        {"a .Z80", sf::z80_v23(m128, 54, 4), "game.z80", other_kind::none},
        {"an .SZX named .gz", szx::file(m48, szx::id_48k), "game.gz", other_kind::none},
        {"an M3 data file named .rar", m3.data_file(), "m3gamec.rar", other_kind::none},
        {"an M3 loader named .7z", fx::m3_loader("m3gamec"), "m3game.7z", other_kind::none},
        {"a disk image named .zip", m3snap::blank_plus3_image(), "games.zip", other_kind::none},
        {"an empty file", {}, "empty", other_kind::none},
    };
    // The loop goes on after a mismatch, so one run reports each case that fails.
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m3snap::identify_other(c.file, c.name), c.kind);
    }
}

TEST(OtherFiles, EachKindThatIsNotReadSaysWhy) {
    // An empty text means that there is no refusal: ZIP, gzip and screen files give one, and so
    // does none. The texts are compared whole, so a change of wording in the program has to be
    // made here too.
    const struct {
        other_kind kind;
        std::string why;
    } cases[] = {
        {other_kind::tape, "a tape image, not a snapshot: load it in an emulator and save a "
                           "snapshot"},
        {other_kind::rar, "a RAR archive, which is not read: unpack it first"},
        {other_kind::seven_zip, "a 7z archive, which is not read: unpack it first"},
        {other_kind::zip, ""},
        {other_kind::gzip, ""},
        {other_kind::screen, ""},
        {other_kind::none, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m3snap::not_read_because(c.kind), c.why) << static_cast<int>(c.kind);
}

// Blocks of zeros are enough because only the length counts: 6,144 bytes of pixels and 768 of
// attributes. One byte less and one more hold the limit from both sides.
TEST(OtherFiles, AScreenIsExactly6912Bytes) {
    EXPECT_TRUE(m3snap::is_scr(bytes(6912)));
    EXPECT_FALSE(m3snap::is_scr(bytes(6911)));
    EXPECT_FALSE(m3snap::is_scr(bytes(6913)));
    EXPECT_FALSE(m3snap::is_scr(bytes{}));
}

} // namespace

// The sound chip registers of a 128K .Z80 file, taken from the M3 loader file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "messages.hpp"
#include "z80_reader.hpp"

namespace {

const std::string& notice = msg::sound_notice;
const fx::bytes zeros(16, 0);
const fx::bytes regs = fx::random_bytes(16, 91);
const fx::bytes other_regs = fx::random_bytes(16, 92);

// A loader file of `size` bytes whose first BASIC line ends at offset 276 with `end`, the
// sound registers standing just before it.
fx::bytes loader(const fx::bytes& registers, std::size_t size = 361, std::uint8_t end = 0x0D) {
    fx::bytes b = fx::random_bytes(size, 93);
    std::copy(registers.begin(), registers.end(), b.begin() + 260);
    if (size > 276) b[276] = end;
    return b;
}

// A data file whose own bytes 260-276 end in `end`; its main block is raw, so these are
// bytes 49 to 65 of the main block.
fx::bytes data_file(bool is_128k, std::uint8_t end = 0x0C) {
    fx::m3_snapshot s;
    s.is_128k = is_128k;
    s.memory = fx::random_bytes(49152, 94);
    s.memory[8371 + 65] = end;
    return s.data_file();
}

fx::bytes slice(const fx::bytes& b, std::size_t from, std::size_t to) {
    return fx::bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                     b.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST(Sound, RegistersComeFromTheLoaderNamedAfterTheDataFile) {
    using files = std::vector<std::pair<std::string, fx::bytes>>;
    const fx::bytes data128 = data_file(true);
    const fx::bytes data_own_loader = data_file(true, 0x0D);
    struct row {
        std::string name;
        std::string source;
        files present; // the source first
        fx::bytes registers;
        std::string out;
    };
    const std::vector<row> rows = {
        {"lower-case c", "m3gamec", {{"m3gamec", data128}, {"m3game", loader(regs)}}, regs, ""},
        {"DOS path, upper-case C",
         "A:\\SNAPS\\M3GAMEC",
         {{"A:\\SNAPS\\M3GAMEC", data128}, {"A:\\SNAPS\\M3GAME", loader(regs)}},
         regs,
         ""},
        {"only the last c goes",
         "m3gamecc",
         {{"m3gamecc", data128}, {"m3gamec", loader(regs)}, {"m3game", loader(other_regs)}},
         regs,
         ""},
        {"no c: the data file itself, line end in place",
         "game.dat",
         {{"game.dat", data_own_loader}, {"game.da", loader(other_regs)}},
         slice(data_own_loader, 260, 276),
         ""},
        {"no c: the data file itself, no line end",
         "game.dat",
         {{"game.dat", data128}, {"game.da", loader(other_regs)}},
         zeros,
         notice},
        {"loader of exactly 277 bytes",
         "m3gamec",
         {{"m3gamec", data128}, {"m3game", loader(regs, 277)}},
         regs,
         ""},
        {"loader of 276 bytes",
         "m3gamec",
         {{"m3gamec", data128}, {"m3game", loader(regs, 276)}},
         zeros,
         notice},
        {"line end missing",
         "m3gamec",
         {{"m3gamec", data128}, {"m3game", loader(regs, 361, 0x0A)}},
         zeros,
         notice},
        {"loader missing", "m3gamec", {{"m3gamec", data128}}, zeros, notice},
        {"name part cut to seven characters",
         "m3game1c",
         {{"m3game1c", data128}, {"m3game12", loader(regs)}},
         zeros,
         notice},
        {"48K with a loader",
         "m3gamec",
         {{"m3gamec", data_file(false)}, {"m3game", loader(regs)}},
         zeros,
         ""},
        {"48K without a loader", "m3gamec", {{"m3gamec", data_file(false)}}, zeros, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fx::temp_dir dir;
        for (const auto& [name, content] : r.present)
            fx::write_file(dir / name, content);
        const fx::run_result res = fx::run_m3snap({"-mz", r.source, "game.z80"}, dir.path());
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(res.out, r.out);
        const fx::bytes z80 = fx::read_file(dir / "game.z80");
        ASSERT_GE(z80.size(), 55u);
        EXPECT_EQ(z80[38], 0);
        EXPECT_EQ(fx::hex(slice(z80, 39, 55)), fx::hex(r.registers));
        EXPECT_EQ(z80r::blocks(z80).size(), 3u);
        for (const auto& [name, content] : r.present)
            EXPECT_TRUE(fx::read_file(dir / name) == content) << name;
    }
}

} // namespace

namespace {

// With standard output itself the destination, the notice goes to standard error and the
// file holds the .Z80 alone: the same file as -mz into a name of its own.
TEST(Sound, NoticeStaysOutOfADestinationThatIsStandardOutput) {
    fx::temp_dir dir;
    fx::write_file(dir / "lonec", data_file(true));
    const fx::run_result named = fx::run_m3snap({"-mz", "lonec", "named.z80"}, dir.path());
    ASSERT_EQ(named.out, notice);
    const std::string out_file = (dir / "lone.z80").string();
    const fx::run_result piped =
        fx::run_m3snap_with({"-mz", "lonec", "/dev/stdout"}, dir.path(), [&out_file] {
            const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) ::dup2(fd, 1);
        });
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, notice);
    EXPECT_EQ(fx::read_file(dir / "lone.z80"), fx::read_file(dir / "named.z80"));
}

} // namespace

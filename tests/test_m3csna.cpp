// M3 data file to .SNA, run through the built program.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "m3/header.hpp"
#include "m3_layout.hpp"
#include "messages.hpp"

namespace {

using args = std::vector<std::string>;

// Runs the built program with -ms on M3 data files and compares the .SNA it leaves with bytes
// worked out in the test. Sources come from raw_data_file, which lays out raw blocks by hand, or
// from fx::m3_snapshot, which can also compress them. Most tests pass them through convert, then
// call expect_success before looking at header or RAM. The refusal tests run the program
// themselves, because they also check which files remain in the directory. The name in prog is
// handed to the run and to the expected messages, so the two must agree.
const std::string prog = "m3x";
// A 27-byte header plus 49152 bytes of RAM.
constexpr std::size_t sna_size = 49179;

// Stores the low byte first: 40992 is 0xA020 and goes in as 0x20, 0xA0.
void set_word(fx::bytes& b, std::size_t off, std::uint16_t v) {
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A data header from the writer's template with the given block layout.
fx::bytes data_header(std::uint16_t screen_offset, std::uint16_t screen_length) {
    // The template supplies the whole 211-byte header; just the two layout words at 26 and 28 are
    // replaced.
    fx::bytes h(m3snap::m3dtemplate.begin(), m3snap::m3dtemplate.end());
    set_word(h, 26, screen_offset);
    set_word(h, 28, screen_length);
    return h;
}

// A data file with every block raw: header, main, screen, system, 49363 bytes.
fx::bytes raw_data_file(std::uint32_t seed) {
    // The main block takes 211 to 40992, 40781 bytes, so this screen offset marks it as raw; a
    // screen length of 6912, the full screen size, does the same for the screen. The system block
    // fills the remaining 1459 bytes.
    fx::bytes d = data_header(40992, 6912);
    const fx::bytes body = fx::random_bytes(49152, seed);
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

// The .SNA RAM part expected from a raw data file: screen, system, then main; a byte
// the file lacks reads 0xFF.
fx::bytes ram_from_raw(const fx::bytes& d) {
    // Reading through this guard lets the same function give the expected RAM of a truncated file.
    const auto at = [&d](std::size_t o) { return o < d.size() ? d[o] : std::uint8_t{0xFF}; };
    fx::bytes ram;
    // The file puts the main block first although it lies highest in memory, hence the jump back
    // to 211. The ranges hold 6912, 1459 and 40781 bytes, 49152 together.
    for (const auto& [from, to] :
         {std::pair<std::size_t, std::size_t>{40992, 47904}, {47904, 49363}, {211, 40992}})
        for (std::size_t o = from; o < to; ++o)
            ram.push_back(at(o));
    return ram;
}

// Drops the header, so `sna` must hold at least 27 bytes.
fx::bytes ram_of(const fx::bytes& sna) {
    return fx::bytes(sna.begin() + 27, sna.end());
}

struct converted {
    fx::run_result res;
    fx::bytes sna;
};

// Converts `data` (as m3gamec) to game.sna with the given options.
converted convert(const fx::bytes& data, const args& options = {}) {
    fx::temp_dir dir;
    fx::write_file(dir / "m3gamec", data);
    args a = {"-ms", "m3gamec", "game.sna"};
    a.insert(a.end(), options.begin(), options.end());
    converted c{fx::run_m3snap(a, dir.path(), prog), {}};
    // Without an output file `sna` stays empty, which expect_success reports as a wrong size.
    if (fx::fs::exists(dir / "game.sna")) c.sna = fx::read_file(dir / "game.sna");
    return c;
}

void expect_success(const converted& c) {
    EXPECT_EQ(c.res.status, 0);
    EXPECT_EQ(c.res.err, "");
    EXPECT_EQ(c.res.out, "");
    EXPECT_EQ(c.sna.size(), sna_size);
}

TEST(M3csna, RawBlocksAreWrittenInAddressOrder) {
    fx::bytes d = raw_data_file(21);
    // All bits but 0x04 are set, so the model test has to look at that bit alone and not at the
    // whole byte.
    d[32] = 0xFB; // model flags without the 128K bit
    const converted c = convert(d);
    expect_success(c);
    EXPECT_TRUE(ram_of(c.sna) == ram_from_raw(d));
}

TEST(M3csna, EachMixOfRawAndCompressedBlocksConverts) {
    for (const bool screen : {false, true})
        for (const bool main : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "screen " << screen << " main " << main);
            fx::m3_snapshot s;
            s.memory = fx::mixed_bytes(49152, screen ? 31u : 32u);
            s.compress_screen = screen;
            s.compress_main = main;
            const converted c = convert(s.data_file());
            expect_success(c);
            // The memory of m3_snapshot is already in address order, so it needs no reordering as
            // ram_from_raw does.
            EXPECT_TRUE(ram_of(c.sna) == s.memory);
        }
}

namespace reg = m3layout::reg;

TEST(M3csna, HeaderHoldsTheRegistersOfTheDataHeader) {
    fx::bytes d = raw_data_file(22);
    // Gives offsets 74 to 101 the distinct values 0x80 to 0x9B, so that a swapped or shifted
    // register shows up.
    for (std::size_t k = 74; k <= 101; ++k)
        d[k] = static_cast<std::uint8_t>(0x80 + (k - 74));
    // Must follow the loop, which could otherwise overwrite the chosen value.
    d[reg::irq] = 0x45;
    const fx::bytes& h = d;
    fx::bytes want;
    const auto put = [&want, &h](std::initializer_list<std::size_t> offsets) {
        for (const std::size_t off : offsets)
            want.push_back(h[off]);
    };
    // From here the pushes follow the .SNA header order; moving one shifts all bytes after it.
    put({reg::i});
    for (const std::size_t off : {reg::hl_, reg::de_, reg::bc_})
        put({off, off + 1});
    // F goes before A because the pair is stored low byte first, like the words around it.
    put({reg::f_, reg::a_});
    for (const std::size_t off : {reg::hl, reg::de, reg::bc, reg::iy, reg::ix})
        put({off, off + 1});
    want.push_back(0x04); // IFF2 of interrupt byte 0x45
    // SP is expected exactly as the data header has it. The .SNA header has no field for the PC.
    put({reg::r, reg::f, reg::a, reg::sp, reg::sp + 1});
    want.push_back(0x02); // interrupt mode 2 of 0x45
    want.push_back(0x03); // -B3

    const converted c = convert(d, {"-B3"});
    expect_success(c);
    EXPECT_EQ(fx::hex(fx::bytes(c.sna.begin(), c.sna.begin() + 27)), fx::hex(want));
}

// Bit 2 alone decides IFF2 and bit 0 alone picks mode 1 or 2. 0xFA has both clear despite its
// other bits, giving 0 and mode 1; 0x3D has both set, giving 4 and mode 2.
TEST(M3csna, InterruptByteGivesIff2AndInterruptMode) {
    struct row {
        std::uint8_t irq, iff2, im;
    };
    const std::vector<row> rows = {
        {0x40, 0, 1}, {0x41, 0, 2}, {0x44, 4, 1}, {0x45, 4, 2},
        {0x00, 0, 1}, {0xFF, 4, 2}, {0xFA, 0, 1}, {0x3D, 4, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.irq));
        fx::bytes d = raw_data_file(23);
        d[reg::irq] = r.irq;
        const converted c = convert(d);
        expect_success(c);
        EXPECT_EQ(c.sna[19], r.iff2);
        EXPECT_EQ(c.sna[25], r.im);
    }
}

TEST(M3csna, BorderByteComesFromTheOption) {
    struct row {
        args options;
        std::uint8_t border;
    };
    // No option means border 0, the letter may be in either case, the last of two options wins,
    // and only the first digit counts: -B35 gives 3.
    const std::vector<row> rows = {
        {{}, 0}, {{"-B5"}, 5}, {{"-b7", "-L"}, 7}, {{"-B2", "-B6"}, 6}, {{"-B35"}, 3},
    };
    const fx::bytes d = raw_data_file(24);
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.options));
        const converted c = convert(d, r.options);
        expect_success(c);
        EXPECT_EQ(c.sna[26], r.border);
    }
}

TEST(M3csna, RefusedSources) {
    const auto write_data = [](const fx::bytes& d) {
        // Captures the bytes by value, since the setup runs later, when a temporary passed to
        // write_data is gone.
        return [d](const fx::temp_dir& dir) { fx::write_file(dir / "m3gamec", d); };
    };
    fx::m3_snapshot big;
    big.is_128k = true;
    big.pages[0] = fx::bytes(16384, 0x11);
    const fx::bytes raw = raw_data_file(25);
    struct row {
        std::string name;
        std::function<void(const fx::temp_dir&)> setup;
        std::string err;
        std::vector<std::string> files; // left in the directory; any game.sna is empty
    };
    // A missing source leaves no output file at all, while a source that opens but is refused
    // leaves game.sna behind. The short header is 210 bytes, one less than needed.
    const std::vector<row> rows = {
        {"128K snapshot",
         write_data(big.data_file()),
         msg::not_m3_file("m3gamec"),
         {"game.sna", "m3gamec"}},
        {"short header",
         write_data(fx::bytes(raw.begin(), raw.begin() + 210)),
         msg::not_m3_file("m3gamec"),
         {"game.sna", "m3gamec"}},
        {"empty data file", write_data({}), msg::not_m3_file("m3gamec"), {"game.sna", "m3gamec"}},
        {"missing data file", [](const fx::temp_dir&) {}, msg::cannot_open(prog, "m3gamec"), {}},
        {"directory as the source",
         [](const fx::temp_dir& dir) { fx::fs::create_directory(dir / "m3gamec"); },
         msg::not_m3_file("m3gamec"),
         {"game.sna", "m3gamec"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fx::temp_dir dir;
        r.setup(dir);
        const fx::run_result res = fx::run_m3snap({"-ms", "m3gamec", "game.sna"}, dir.path(), prog);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, r.err);
        EXPECT_EQ(res.out, "");
        EXPECT_EQ(dir.files(), r.files);
        // An empty game.sna shows that the refusal came before the .SNA header was written.
        if (fx::fs::exists(dir / "game.sna")) {
            EXPECT_EQ(fx::fs::file_size(dir / "game.sna"), 0u);
        }
    }
}

TEST(M3csna, TruncatedRawFileIsPaddedWith0xFF) {
    const fx::bytes full = raw_data_file(26);
    // The cuts fall in the system block, the screen block and the main block, and right behind the
    // header. A complete header is enough for success.
    for (const std::size_t cut :
         {std::size_t{48500}, std::size_t{45000}, std::size_t{30000}, std::size_t{211}}) {
        SCOPED_TRACE(cut);
        const fx::bytes d(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        const converted c = convert(d);
        expect_success(c);
        EXPECT_TRUE(ram_of(c.sna) == ram_from_raw(d));
    }
}

// Screen block offset 40991: the main block is compressed with stored length 40780,
// here a run record of seven bytes and 40774 literals, the last of which ends the block
// just before the screen block.
TEST(M3csna, ScreenOffsetOneShortMakesTheMainBlockCompressed) {
    fx::bytes literals = fx::random_bytes(40774, 27);
    fx::bytes screen_system = fx::random_bytes(6912 + 1459, 28);
    // The screen bytes are cleared of 0x37 too, because the decoder looks at bytes behind the
    // block and could complete a record with them.
    for (fx::bytes* b : {&literals, &screen_system})
        for (std::uint8_t& x : *b)
            if (x == 0x37) x = 0x36; // no run marker anywhere
    fx::bytes d = data_header(40991, 6912);
    d.reserve(49362);
    // A run record: count 7 low byte first, value 0x5C, then the three marker bytes.
    d.insert(d.end(), {0x07, 0x00, 0x5C, 0x37, 0xED, 0xCB});
    d.insert(d.end(), literals.begin(), literals.end());
    ASSERT_EQ(d.size(), 40991u);
    d.insert(d.end(), screen_system.begin(), screen_system.end());

    // In memory the screen and system come first, then the decoded main block: 7 + 40774 = 40781
    // bytes, its full size.
    fx::bytes want = screen_system;
    want.insert(want.end(), 7, 0x5C);
    want.insert(want.end(), literals.begin(), literals.end());
    const converted c = convert(d);
    expect_success(c);
    EXPECT_TRUE(ram_of(c.sna) == want);
}

// A named pipe cannot be positioned: the source is refused once its header is read,
// before the screen block.
TEST(M3csna, PipeAsTheSourceIsRefused) {
    fx::temp_dir dir;
    const fx::fs::path pipe = dir / "m3gamec";
    // Declared outside the braces so that it outlives the fifo, which is gone before the checks
    // start.
    fx::run_result res;
    {
        const fx::fifo_source fifo(pipe, raw_data_file(29));
        res = fx::run_m3snap({"-ms", "m3gamec", "game.sna"}, dir.path(), prog);
    }
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, msg::not_m3_file("m3gamec"));
    EXPECT_EQ(res.out, "");
    // Refused at the first positioning, before any block: only the header was written.
    EXPECT_EQ(fx::fs::file_size(dir / "game.sna"), 27u);
}

} // namespace

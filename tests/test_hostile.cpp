// Damaged, truncated and crafted input, run through the built program: every run ends with
// its one message and status, leaves exactly the files it should, and never changes its
// source (compared by a hash taken before and after).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "m3_layout.hpp"
#include "messages.hpp"
#include "z80_reader.hpp"

namespace {

using msg::not_m3_file;
using msg::not_sna_file;

const std::string prog = "m3snap";
const std::string& notice = msg::sound_notice;
constexpr std::size_t page_size = 16384;

fx::bytes prefix(const fx::bytes& b, std::size_t n) {
    return fx::bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

fx::bytes with_word(fx::bytes b, std::size_t off, std::uint16_t v) {
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
    return b;
}

fx::bytes run_record(std::uint16_t n, std::uint8_t v) {
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), v, 0x37, 0xED, 0xCB};
}

// Memory without the byte 0x37, so no run marker can form in it: a compressed block laid
// over it decodes as literals only.
fx::bytes markerless_memory() {
    fx::bytes m(49152);
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = static_cast<std::uint8_t>(0x38 + i % 200);
    return m;
}

// A complete 48K data file, every block raw.
fx::bytes data48() {
    fx::m3_snapshot s;
    s.random_registers(41);
    s.memory = markerless_memory();
    return s.data_file();
}

// A 128K data file, all blocks raw, ending behind the system block; the extra pages are
// appended by each case.
fx::bytes data128() {
    fx::m3_snapshot s;
    s.is_128k = true;
    s.memory = markerless_memory();
    return s.data_file();
}

// `data` with one extra page, bank 1, of the given page length and stored bytes.
fx::bytes with_bank1(const fx::bytes& data, std::uint16_t length, const fx::bytes& stored) {
    const m3layout::extra_bank& bank1 = m3layout::extra_banks[0];
    fx::bytes d = with_word(fx::join(data, stored), bank1.length_at, length);
    d[bank1.mask_byte] = bank1.mask_bit;
    return d;
}

std::uint64_t hash_of(const fx::fs::path& p) {
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (std::uint8_t b : fx::read_file(p))
        h = (h ^ b) * 1099511628211ull;
    return h;
}

using sizes = std::map<std::string, std::optional<std::uintmax_t>>; // nullopt: any size
constexpr std::nullopt_t any = std::nullopt;

// One run of the program on prepared files and everything that must follow from it.
struct hostile {
    std::string name;
    std::vector<std::string> args; // switch, source, destination
    std::function<void(const fx::temp_dir&)> setup;
    int status;
    std::string err;
    sizes files; // every entry the directory holds afterwards; a size for regular files
    std::string out = "";
    std::vector<int> z80_pages = {};          // for a .Z80 destination "out": its pages in order
    std::map<int, fx::bytes> z80_memory = {}; // and the memory of some of them
    fx::bytes sna_ram = {};                   // for a .SNA destination "out": all behind its header
};

void check_files(const fx::temp_dir& dir, const sizes& files) {
    std::vector<std::string> names;
    for (const auto& [name, size] : files)
        names.push_back(name);
    EXPECT_EQ(dir.files(), names);
    for (const auto& [name, size] : files) {
        const fx::fs::path p = dir / name;
        if (size && fx::fs::is_regular_file(p)) {
            EXPECT_EQ(fx::fs::file_size(p), *size) << name;
        }
    }
}

void check_z80(const fx::temp_dir& dir, const hostile& h) {
    const std::vector<z80r::block> blocks = z80r::blocks(fx::read_file(dir / "out"));
    EXPECT_EQ(z80r::page_numbers(blocks), h.z80_pages);
    for (const z80r::block& b : blocks) {
        const fx::bytes page = z80r::decode_block(b.data);
        EXPECT_EQ(page.size(), page_size) << "page " << int{b.page};
        const auto expected = h.z80_memory.find(b.page);
        if (expected != h.z80_memory.end()) {
            EXPECT_TRUE(page == expected->second) << "page " << int{b.page};
        }
    }
}

void run_case(const hostile& h) {
    SCOPED_TRACE(h.name);
    fx::temp_dir dir;
    h.setup(dir);
    const fx::fs::path source = dir / h.args[1];
    const bool regular = fx::fs::is_regular_file(source);
    const std::uint64_t before = regular ? hash_of(source) : 0;
    const fx::run_result r = fx::run_m3snap(h.args, dir.path(), prog);
    EXPECT_EQ(r.status, h.status);
    EXPECT_EQ(r.err, h.err);
    EXPECT_EQ(r.out, h.out);
    check_files(dir, h.files);
    if (regular) {
        EXPECT_EQ(hash_of(source), before) << "source changed";
    }
    if (!h.z80_pages.empty()) check_z80(dir, h);
    if (!h.sna_ram.empty()) {
        const fx::bytes sna = fx::read_file(dir / "out");
        EXPECT_TRUE(sna.size() == 27 + h.sna_ram.size() &&
                    std::equal(h.sna_ram.begin(), h.sna_ram.end(), sna.begin() + 27));
    }
}

std::function<void(const fx::temp_dir&)> file(const std::string& name, const fx::bytes& b) {
    return [name, b](const fx::temp_dir& dir) { fx::write_file(dir / name, b); };
}

std::function<void(const fx::temp_dir&)> directory(const std::string& name) {
    return [name](const fx::temp_dir& dir) { fx::fs::create_directory(dir / name); };
}

TEST(Hostile, SourcesThatAreNoSnapshot) {
    const fx::bytes m3 = data48();
    const fx::bytes sna = fx::random_sna(42);
    std::vector<hostile> rows;
    for (const std::string sw : {"-ms", "-mz"}) {
        const sizes left = {{"m3gamec", any}, {"out", 0}};
        rows.push_back({sw + " directory",
                        {sw, "m3gamec", "out"},
                        directory("m3gamec"),
                        1,
                        not_m3_file("m3gamec"),
                        left});
        for (std::size_t n : {0u, 1u, 210u})
            rows.push_back({sw + " " + std::to_string(n) + " bytes",
                            {sw, "m3gamec", "out"},
                            file("m3gamec", prefix(m3, n)),
                            1,
                            not_m3_file("m3gamec"),
                            left});
    }
    const sizes refused = {{"game.sna", any}, {"m3game", 361}, {"m3gamec", 0}};
    rows.push_back({"-sm directory",
                    {"-sm", "game.sna", "m3game"},
                    directory("game.sna"),
                    1,
                    not_sna_file("game.sna"),
                    refused});
    for (std::size_t n : {0u, 1u})
        rows.push_back({"-sm " + std::to_string(n) + " bytes",
                        {"-sm", "game.sna", "m3game"},
                        file("game.sna", prefix(sna, n)),
                        1,
                        not_sna_file("game.sna"),
                        refused});
    // Any .SNA with its 27 header bytes is taken; the missing RAM reads as 0xFF.
    rows.push_back({"-sm 210 bytes",
                    {"-sm", "game.sna", "m3game"},
                    file("game.sna", prefix(sna, 210)),
                    0,
                    "",
                    {{"game.sna", 210}, {"m3game", 361}, {"m3gamec", 49363}}});
    for (const hostile& h : rows)
        run_case(h);
}

// A FIFO delivers the header, and then cannot be positioned: refused at the first seek,
// with what was written before it left in place.
TEST(Hostile, FifoSourceCannotBePositioned) {
    struct row {
        std::string sw;
        std::string src, dest;
        fx::bytes fed;
        std::string err;
        sizes files;
    };
    const std::vector<row> rows = {
        {"-ms", "m3gamec", "out", data48(), not_m3_file("m3gamec"), {{"m3gamec", any}, {"out", 27}}},
        {"-mz", "m3gamec", "out", data48(), not_m3_file("m3gamec"), {{"m3gamec", any}, {"out", 55}}},
        {"-sm",
         "game.sna",
         "m3game",
         fx::random_sna(43),
         not_sna_file("game.sna"),
         {{"game.sna", any}, {"m3game", 361}, {"m3gamec", 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.sw);
        fx::temp_dir dir;
        fx::run_result res;
        {
            fx::fifo_source fifo(dir / r.src, r.fed);
            res = fx::run_m3snap({r.sw, r.src, r.dest}, dir.path(), prog);
        }
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, r.err);
        EXPECT_EQ(res.out, "");
        check_files(dir, r.files);
    }
}

// Block fields that no writer makes. The main block's stored length is the screen block
// offset - 211 (modulo 65536), the system block lies at offset + length (modulo 65536), and
// over memory without a run marker every stored byte decodes as one literal, the bytes
// past the end of the file as 0xFF; so the .SNA size tells how much each block gave.
TEST(Hostile, CraftedScreenBlockFields) {
    const fx::bytes m3 = data48();
    struct row {
        std::string name;
        std::size_t field;
        std::uint16_t value;
        std::size_t screen, main; // bytes decoded
    };
    const std::vector<row> rows = {
        {"screen block offset 100", 26, 100, 6912, 65425},
        {"screen block offset 0", 26, 0, 6912, 65325},
        {"screen block length 0", 28, 0, 0, 40781},
        {"screen block length 65535", 28, 65535, 65535, 40781},
    };
    for (const row& r : rows) {
        const fx::bytes data = with_word(m3, r.field, r.value);
        const auto src = file("m3gamec", data);
        const std::vector<std::string> ms = {"-ms", "m3gamec", "out"};
        const std::vector<std::string> mz = {"-mz", "m3gamec", "out"};
        run_case({"-ms " + r.name,
                  ms,
                  src,
                  0,
                  "",
                  {{"m3gamec", data.size()}, {"out", 27 + r.screen + 1459 + r.main}}});
        run_case({"-mz " + r.name,
                  mz,
                  src,
                  0,
                  "",
                  {{"m3gamec", data.size()}, {"out", any}},
                  "",
                  {8, 4, 5}});
    }
}

// The longest run a record can hold, in the main block, the screen block and every extra
// page: the .SNA grows to hold it all, the .Z80 pages keep what fits in their memory.
TEST(Hostile, RunRecordsOf65535BytesInEveryBlock) {
    const fx::bytes header = with_word(with_word(prefix(data48(), 211), 26, 217), 28, 6);
    const fx::bytes blocks48 =
        fx::join(fx::join(run_record(65535, 0x41), run_record(65535, 0x42)), fx::bytes(1459, 0x43));
    const fx::bytes m3 = fx::join(header, blocks48);
    fx::bytes ram(65535, 0x42);
    ram.insert(ram.end(), 1459, 0x43);
    ram.insert(ram.end(), 65535, 0x41);
    fx::bytes screen_page(page_size, 0x42);
    std::fill(screen_page.begin() + 6912, screen_page.begin() + 8371, 0x43);
    const fx::bytes all42(page_size, 0x42);
    run_case({"-ms",
              {"-ms", "m3gamec", "out"},
              file("m3gamec", m3),
              0,
              "",
              {{"m3gamec", m3.size()}, {"out", 27 + ram.size()}},
              "",
              {},
              {},
              ram});
    run_case({"-mz 48K",
              {"-mz", "m3gamec", "out"},
              file("m3gamec", m3),
              0,
              "",
              {{"m3gamec", m3.size()}, {"out", any}},
              "",
              {8, 4, 5},
              {{8, screen_page}, {4, all42}, {5, all42}}});

    // Each extra page: the 8-byte block whose stream is FF FF v 37 ED CB.
    fx::bytes m128 = header;
    m128[32] |= 0x04;
    m128[56] = 0x0F;
    m128[57] = 0x08;
    m128 = fx::join(m128, blocks48);
    std::map<int, fx::bytes> memory = {{8, screen_page}, {5, all42}, {3, all42}};
    std::uint8_t v = 0x50;
    for (const m3layout::extra_bank& e : m3layout::extra_banks) {
        m128 = with_word(m128, e.length_at, 8);
        m128 = fx::join(m128, {0x08, 0x00, v, 0x37, 0xED, 0xCB, 0xFF, 0xFF});
        memory[e.z80_page] = fx::bytes(page_size, v++);
    }
    run_case({"-mz 128K",
              {"-mz", "m3gamec", "out"},
              file("m3gamec", m128),
              0,
              "",
              {{"m3gamec", m128.size()}, {"out", any}},
              notice,
              {8, 5, 3, 4, 6, 7, 9, 10},
              memory});
}

// Extra pages are found one behind the other with nothing to tell where they lie: a raw
// page must be there in full and a compressed one must begin with its own length, while
// a compressed page cut short reads on as 0xFF.
TEST(Hostile, ExtraPagesThatEndEarlyOrLieAboutTheirLength) {
    const fx::bytes base = data128();
    const fx::bytes compressed = fx::m3_page_block(fx::mixed_bytes(page_size, 45));
    fx::bytes every_bit = base;
    every_bit[56] = 0xFF;
    every_bit[57] = 0xFF;
    const auto all_pages = [&every_bit](std::uint16_t length) {
        fx::bytes d = every_bit;
        for (const m3layout::extra_bank& e : m3layout::extra_banks)
            d = with_word(d, e.length_at, length);
        return d;
    };
    struct row {
        std::string name;
        fx::bytes data;
        bool converts;
    };
    const std::vector<row> rows = {
        {"page length 0", with_bank1(base, 0, {0x00, 0x00}), true},
        {"page length 1", with_bank1(base, 1, {0x01, 0x00}), true},
        {"page length 2", with_bank1(base, 2, {0x02, 0x00}), true},
        {"page length 3", with_bank1(base, 3, {0x03, 0x00, 0x7E}), true},
        {"page length 65535 over the end of the file", with_bank1(base, 65535, {0xFF, 0xFF}), true},
        {"length bytes differ from the page length", with_bank1(base, 8, {0x09, 0x00}), false},
        {"cut inside a raw page", with_bank1(base, 16384, fx::bytes(10000, 0x5A)), false},
        {"cut inside a compressed page",
         with_bank1(base, static_cast<std::uint16_t>(compressed.size()),
                    prefix(compressed, compressed.size() / 2)),
         true},
        {"every mask bit, raw pages, empty tail", all_pages(16384), false},
        {"every mask bit, compressed pages, empty tail", all_pages(65535), true},
    };
    for (const row& r : rows) {
        hostile h{r.name,
                  {"-mz", "m3gamec", "out"},
                  file("m3gamec", r.data),
                  0,
                  "",
                  {{"m3gamec", r.data.size()}, {"out", any}},
                  notice,
                  {8, 5, 3}};
        if (!r.converts) {
            h.status = 1;
            h.err = not_m3_file("m3gamec");
        } else if (r.data[57] == 0xFF) {
            h.z80_pages = {8, 5, 3, 4, 6, 7, 9, 10};
            for (const m3layout::extra_bank& e : m3layout::extra_banks)
                h.z80_memory[e.z80_page] = fx::bytes(page_size, 0xFF);
        } else {
            h.z80_pages.push_back(4);
        }
        run_case(h);
    }
}

} // namespace

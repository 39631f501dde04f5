// The M3 writer: a machine state stored as a data file and a loader file, read back by the
// program's own M3 reader (-mz) and .Z80 reader; the 48K .SNA written exactly as -sm
// writes it; the refusals and the named lost state.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "fixtures.hpp"
#include "m3/header.hpp"
#include "m3/loader.hpp"
#include "m3/writer.hpp"
#include "m3_machines.hpp"
#include "convert/identify.hpp"
#include "sna/sna.hpp"
#include "z80/z80.hpp"

namespace {

using fx::bytes;

// Reads a little-endian word: bytes 0x13, 0x40 give 0x4013. The caller keeps off + 1 inside the
// buffer.
unsigned le16(const bytes& b, std::size_t off) {
    return b[off] | unsigned{b[off + 1]} << 8;
}

// Each test gets a fresh object and so an empty directory of its own. write() has to run before
// read_back(), which finds the data file through that directory.
class Writer : public ::testing::Test {
  protected:
    // Writes the M3 snapshot of `m` as m3game and m3gamec.
    m3snap::m3_files write(const m3snap::machine& m, const m3snap::m3_options& o) {
        // The data file name goes into the loader, so it has to match the name the data is stored
        // under below. The last argument is the source name that error lines quote.
        m3snap::m3_files f = m3snap::write_m3(m, o, "m3gamec", "game.z80");
        fx::write_file(dir_ / "m3game", f.loader);
        fx::write_file(dir_ / "m3gamec", f.data);
        return f;
    }
    // The M3 snapshot converted with -mz and read back as a .Z80 file.
    m3snap::machine read_back() {
        const std::string z80 = (dir_ / "back.z80").string();
        // An empty string means that the conversion ended without an error line.
        EXPECT_EQ(fx::convert_in_process(m3snap::conversion::mz, (dir_ / "m3gamec").string(), z80), "");
        const bytes b = fx::read_file(z80);
        return m3snap::read_snapshot(b, "back.z80").state;
    }

    fx::temp_dir dir_;
};

TEST_F(Writer, MachinesComeBackThroughTheM3Reader) {
    for (const bool is_128k : {false, true})
        for (const bool compress : {false, true})
            for (std::uint32_t seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE((is_128k ? "128K" : "48K") + std::string(compress ? " -C" : "") +
                             " seed " + std::to_string(seed));
                const m3snap::machine m = sf::storable_machine(seed, is_128k);
                // The options are the paging lock first and compression second.
                write(m, {false, compress});
                // Storing moves the PC onto the stack, so the expected machine is the original
                // with that push applied.
                sf::expect_same_machine(read_back(), sf::with_pc_pushed(m));
            }
}

TEST_F(Writer, HeaderAndLoaderFields) {
    m3snap::machine m = sf::storable_machine(9, true);
    // 0x13 has the lock bit 0x20 clear. The lock option must add it, which makes the stored paging
    // byte 0x13 | 0x20 = 0x33.
    m.port_7ffd = 0x13;
    const m3snap::m3_files f = write(m, {true, false});
    const bytes& d = f.data;
    // 49,363 is 1,459 fixed bytes plus the raw blocks of 40,992 and 6,912 bytes. The five further
    // pages of a 128K machine follow it.
    ASSERT_EQ(d.size(), 49363u + 5 * 16384u);
    EXPECT_EQ(d[32], 0x04); // 128K
    EXPECT_EQ(d[92], 0x33); // paging byte with the lock bit
    EXPECT_EQ(d[56], 0x0F); // banks 1, 3, 4, 6
    EXPECT_EQ(d[57], 0x08); // bank 7
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_EQ(le16(d, 58 + 2 * k), 16384u); // raw pages
    EXPECT_EQ(le16(d, 26), 40992u);
    EXPECT_EQ(le16(d, 28), 6912u);
    EXPECT_EQ(le16(d, 74), m.pc);
    // The stored SP is two lower because the PC has been pushed.
    EXPECT_EQ(le16(d, 100), static_cast<unsigned>(m.sp - 2));
    // The extra pages stand in rising bank order: bank 1 directly after the first 49,363 bytes,
    // bank 7 at the end.
    EXPECT_EQ(bytes(d.begin() + 49363, d.begin() + 49363 + 16384),
              bytes(m.ram[1].begin(), m.ram[1].end()));
    EXPECT_EQ(bytes(d.end() - 16384, d.end()), bytes(m.ram[7].begin(), m.ram[7].end()));

    const bytes& l = f.loader;
    ASSERT_EQ(l.size(), 361u);
    EXPECT_EQ(bytes(l.begin() + 260, l.begin() + 276), bytes(m.sound.begin(), m.sound.end()));
    // The name field is 9 bytes long, and the 7 letters are filled up with 0xFF.
    const bytes name = {'m', '3', 'g', 'a', 'm', 'e', 'c', 0xFF, 0xFF};
    EXPECT_EQ(bytes(l.begin() + 233, l.begin() + 242), name);
    // Outside the name and the sound registers the loader must equal the template. That includes
    // the screen offset at 242, which changes when the blocks are compressed.
    for (std::size_t i = 0; i < 361; ++i)
        if ((i < 233 || i >= 242) && (i < 260 || i >= 276)) {
            EXPECT_EQ(l[i], m3snap::m3loader_template[i]) << "loader byte " << i;
        }
}

TEST_F(Writer, FortyEightKKeepsTheTemplateSoundRegistersAndPaging) {
    m3snap::machine m = sf::storable_machine(3, false);
    // A value that would show up in the loader if the writer copied the sound registers of a 48K
    // machine.
    m.sound.fill(0x55);
    const m3snap::m3_files f = write(m, {false, false});
    EXPECT_EQ(f.data.size(), 49363u);
    EXPECT_EQ(f.data[32], 0);
    EXPECT_EQ(f.data[92], 0x10);
    bytes loader(m3snap::m3loader_template.begin(), m3snap::m3loader_template.end());
    const bytes name = {'m', '3', 'g', 'a', 'm', 'e', 'c', 0xFF, 0xFF};
    std::copy(name.begin(), name.end(), loader.begin() + 233);
    // Comparing the whole loader shows that the name is the one field a raw 48K snapshot fills in.
    EXPECT_EQ(f.loader, loader);
}

// Compressed blocks: the stored lengths in the header and the loader's screen offset.
TEST_F(Writer, CompressedLayout) {
    m3snap::machine m = sf::storable_machine(5, true);
    for (auto& b : m.ram)
        b.fill(0);
    m.ram[6] = {}; // one page of noise stays raw
    // Random bytes do not shrink, so bank 6 must keep the length 16384, the mark of a raw page,
    // while its neighbours are compressed.
    const bytes noise = fx::random_bytes(16384, 2);
    std::copy(noise.begin(), noise.end(), m.ram[6].begin());
    const m3snap::m3_files f = write(m, {false, true});
    const bytes& d = f.data;
    EXPECT_LT(le16(d, 26), 40992u);
    EXPECT_LT(le16(d, 28), 6912u);
    // The screen block follows the first block, so the loader has to know that block's stored
    // length to find it.
    EXPECT_EQ(le16(f.loader, 242), le16(d, 26));
    EXPECT_EQ(le16(d, 64), 16384u); // bank 6
    for (const std::size_t k : {0u, 1u, 2u, 4u})
        EXPECT_LT(le16(d, 58 + 2 * k), 16384u) << "page " << k;
    // The 1,459 bytes are what remains of a raw 48K file without its blocks: 49,363 - 40,992 -
    // 6,912. With the stored lengths added, the sum leaves no room for a gap or an overlap.
    std::size_t size = le16(d, 26) + le16(d, 28) + 1459u;
    for (std::size_t k = 0; k < 5; ++k)
        size += le16(d, 58 + 2 * k);
    EXPECT_EQ(d.size(), size);
    sf::expect_same_machine(read_back(), sf::with_pc_pushed(m));
}

// The PC goes into whichever bank is paged where SP - 2 and SP - 1 fall.
TEST_F(Writer, PushedPcLandsInThePagedBank) {
    m3snap::machine m = sf::storable_machine(7, true);
    m.port_7ffd = 3;
    // The push puts the low byte 0x5A at 0xBFFF, the last byte of bank 2, and the high byte 0xA5
    // at 0xC000, the first byte of bank 3, which is paged there. Bank 0 must stay untouched.
    m.sp = 0xC001;
    m.pc = 0xA55A;
    const m3snap::m3_files f = write(m, {false, false});
    const m3snap::machine back = read_back();
    EXPECT_EQ(back.ram[2][16383], 0x5A);
    EXPECT_EQ(back.ram[3][0], 0xA5);
    EXPECT_EQ(back.ram[0][0], m.ram[0][0]);
    EXPECT_EQ(le16(f.data, 100), 0xBFFFu);
}

TEST(WriterRefusal, StackThatWouldPushThePcIntoTheRom) {
    struct sp_case {
        std::uint16_t sp;
        bool refused;
    };
    // Both bytes at SP - 2 and SP - 1 must be in RAM, with addresses wrapping at 64K. 0x4001 puts
    // one at 0x3FFF and 0x0001 puts one at 0x0000, so both are refused; 0x0000 uses 0xFFFE and
    // 0xFFFF and is accepted.
    const sp_case cases[] = {{0x4001, true},  {0x4000, true},  {0x0001, true}, {0x2000, true},
                             {0x0000, false}, {0x4002, false}, {0xFFFF, false}};
    for (const sp_case& c : cases) {
        m3snap::machine m = sf::storable_machine(1, false);
        m.sp = c.sp;
        const std::string line =
            fx::fatal_line([&] { m3snap::write_m3(m, {}, "m3gamec", "game.z80"); });
        if (c.refused) {
            char sp[8];
            std::snprintf(sp, sizeof sp, "0x%04X", c.sp);
            EXPECT_EQ(line, "Cannot store game.z80 as an M3 snapshot: SP is " + std::string(sp) +
                                ", so the PC would be pushed into the ROM\n");
        } else {
            EXPECT_EQ(line, "") << c.sp;
        }
    }
}

TEST(WriterRefusal, AllRamPaging) {
    m3snap::machine m = sf::storable_machine(1, true);
    // Bit 0 selects the all-RAM paging: 0x04 is accepted, while 0x01 and 0x07 are refused whatever
    // their other bits.
    for (const unsigned port : {0x00u, 0x04u, 0x01u, 0x07u}) {
        m.port_1ffd = static_cast<std::uint8_t>(port);
        const std::string line =
            fx::fatal_line([&] { m3snap::write_m3(m, {}, "m3gamec", "game.z80"); });
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", port);
        EXPECT_EQ(line, (port & 1) == 0
                            ? ""
                            : "Cannot store game.z80 as an M3 snapshot: port 0x1FFD is " +
                                  std::string(text) + ", the all-RAM paging\n");
    }
}

// A 48K .SNA goes into the data file exactly as -sm writes it, SP in the ROM included. SP
// 0xFFFF leaves the PC's high byte at 0x0000, in the ROM: -sm takes the byte past the end
// of the file for it, and the writer keeps the template's PC, as for any stack in the ROM.
TEST_F(Writer, FortyEightKSnaAsTheSmConversionWritesIt) {
    for (std::uint32_t seed = 1; seed <= 3; ++seed)
        for (const std::uint16_t sp : {std::uint16_t{0x3FFF}, std::uint16_t{0x4000},
                                       std::uint16_t{0x8123}, std::uint16_t{0xFFFF}})
            for (const bool lock : {false, true}) {
                bytes sna = fx::random_sna(seed);
                // Bytes 23 and 24 of the .SNA header hold SP, low byte first.
                sna[23] = static_cast<std::uint8_t>(sp);
                sna[24] = static_cast<std::uint8_t>(sp >> 8);
                fx::write_file(dir_ / "game.sna", sna);
                ASSERT_EQ(fx::convert_in_process(m3snap::conversion::sm, (dir_ / "game.sna").string(),
                                                 (dir_ / "sm").string(), 0, lock ? 0x20 : 0),
                          "");
                const m3snap::snapshot_read r = m3snap::read_snapshot(sna, "game.sna");
                // The data name must be "smc", the name -sm gives its data file next to "sm", or
                // the two loaders would differ in the name field.
                const m3snap::m3_files f = m3snap::write_m3(r.state, {lock, false}, "smc", "x");
                bytes expected = fx::read_file(dir_ / "smc");
                // Memory starts at offset 27, so the PC's low byte at 0xFFFF is the file's last,
                // 49178, and the high byte would be at 49179. The two PC bytes at 74 are therefore
                // taken from the template in the expected data.
                if (sp == 0xFFFF)
                    std::copy_n(m3snap::m3dtemplate.begin() + 74, 2, expected.begin() + 74);
                EXPECT_EQ(f.data, expected) << sp;
                EXPECT_EQ(f.loader, fx::read_file(dir_ / "sm")) << sp;
                const std::vector<std::string> lost = m3snap::lost_state(r.state);
                // A 48K .SNA has its PC on the stack already and nothing is pushed, so 0x4000
                // counts as RAM here although a push from it is refused.
                EXPECT_EQ(std::count(lost.begin(), lost.end(), "Stack pointer is in the ROM."),
                          sp < 0x4000 || sp == 0xFFFF ? 1 : 0);
            }
}

TEST(LostState, OneSentenceForEachPartNotRestored) {
    struct lost_case {
        std::function<void(m3snap::machine&)> change;
        std::vector<std::string> lost;
    };
    // The first row changes nothing and loses nothing, which shows that the sentences of the later
    // rows come from their changes.
    const lost_case cases[] = {
        {[](m3snap::machine&) {}, {}},
        {[](m3snap::machine& m) { m.im = 0; }, {"Interrupt mode 0 is stored as interrupt mode 1."}},
        {[](m3snap::machine& m) { m.iff1 = true, m.iff2 = false; },
         {"IFF1 is 1 and IFF2 is 0; both are restored as IFF2."}},
        {[](m3snap::machine& m) { m.border = 5; }, {"The border colour 5 is not stored."}},
        {[](m3snap::machine& m) {
             // The byte at 0x1B67 of bank 5, address 0x5B67, settles what the loader puts in the
             // port. With 0x00 there it becomes 0x04 and 0x0C is lost; with 0x08 in the next row
             // nothing is.
             m.port_1ffd = 0x0C;
             m.ram[5][0x1B67] = 0x00;
         },
         {"Port 0x1FFD holds 0x0C; the loader sets it to 0x04."}},
        {[](m3snap::machine& m) {
             m.port_1ffd = 0x0C;
             m.ram[5][0x1B67] = 0x08;
         },
         {}},
        {[](m3snap::machine& m) { m.sound_select = 14; },
         {"The selected sound register 14 is not stored; register 0 is selected."}},
        {[](m3snap::machine& m) { m.interface_rom_paged = true; },
         {"An interface ROM is paged in; the M3 snapshot starts with the Spectrum ROM."}},
        {[](m3snap::machine& m) { m.other_model = "Spectrum +2A"; },
         {"The snapshot is of a Spectrum +2A; the M3 snapshot is of a Spectrum 128K."}},
        {[](m3snap::machine& m) {
             // The sentences come in a fixed order with the model first, not in the order of these
             // changes.
             m.im = 0;
             m.border = 1;
             m.other_model = "Pentagon 128K";
         },
         {"The snapshot is of a Pentagon 128K; the M3 snapshot is of a Spectrum 128K.",
          "Interrupt mode 0 is stored as interrupt mode 1.", "The border colour 1 is not stored."}},
    };
    for (const lost_case& c : cases) {
        m3snap::machine m = sf::storable_machine(2, true);
        c.change(m);
        EXPECT_EQ(m3snap::lost_state(m), c.lost);
    }
    // For a 48K machine the selected sound register gives no sentence, and the model sentence
    // names a Spectrum 48K as the target.
    m3snap::machine m48 = sf::storable_machine(2, false);
    m48.sound_select = 3; // no sound chip to lose it from
    m48.other_model = "Spectrum 16K";
    EXPECT_EQ(m3snap::lost_state(m48),
              std::vector<std::string>{
                  "The snapshot is of a Spectrum 16K; the M3 snapshot is of a Spectrum 48K."});
}

} // namespace

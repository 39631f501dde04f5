// The 55-byte .Z80 version 2 header built from the M3 data header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "m3/header.hpp"
#include "m3_layout.hpp"
#include "messages.hpp"
#include "convert/register_maps.hpp"

namespace {

using header = std::array<std::uint8_t, 211>;

// Words are stored low byte first: the bytes 0xEF, 0xBE give 0xBEEF.
std::uint16_t word(const header& h, std::size_t off) {
    return static_cast<std::uint16_t>(h[off] | h[off + 1] << 8);
}

void put_word(fx::bytes& b, std::size_t off, std::uint16_t v) {
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

namespace m3reg = m3layout::reg;

// .Z80 header bytes 0-37 for a data header, field by field as the version 2 layout has them.
fx::bytes expected_header(const header& h, std::uint8_t border) {
    // Bytes that are not assigned below stay zero and are compared as such: 6, 7, 31, 36 and 37.
    // The SP at byte 8 is the stored one plus 2, since the M3 snapshot keeps the PC on the stack
    // and the .Z80 header has its own field for it.
    fx::bytes z(38, 0);
    z[0] = h[m3reg::a];
    z[1] = h[m3reg::f];
    put_word(z, 2, word(h, m3reg::bc));
    put_word(z, 4, word(h, m3reg::hl));
    // bytes 6-7: PC of version 1, zero
    put_word(z, 8, static_cast<std::uint16_t>(word(h, m3reg::sp) + 2));
    z[10] = h[m3reg::i];
    z[11] = h[m3reg::r];
    // Bit 7 of R goes to bit 0 and the border to bits 1 to 3. R 0x85 with border 3 gives 1 | 6 =
    // 0x07.
    z[12] = static_cast<std::uint8_t>((h[m3reg::r] >> 7) | border << 1);
    put_word(z, 13, word(h, m3reg::de));
    put_word(z, 15, word(h, m3reg::bc_));
    put_word(z, 17, word(h, m3reg::de_));
    put_word(z, 19, word(h, m3reg::hl_));
    z[21] = h[m3reg::a_];
    z[22] = h[m3reg::f_];
    // IY comes before IX in the .Z80 header.
    put_word(z, 23, word(h, m3reg::iy));
    put_word(z, 25, word(h, m3reg::ix));
    // Both interrupt flip-flops come from bit 2 of the one interrupt byte, so they are equal in
    // the file. The value is 4 or 0, and a .Z80 reader takes any value but zero as enabled.
    z[27] = h[m3reg::irq] & 4;
    z[28] = h[m3reg::irq] & 4;
    // Bit 0 of the same byte chooses between interrupt modes 1 and 2, so 0x45 gives mode 2 with
    // interrupts enabled.
    z[29] = static_cast<std::uint8_t>(1 + (h[m3reg::irq] & 1));
    z[30] = 23;
    put_word(z, 32, word(h, m3reg::pc));
    // Bit 2 of data header byte 32 marks a 128K machine, which is hardware mode 3 in a version 2
    // file.
    z[34] = (h[32] & 4) ? 3 : 0;
    z[35] = h[m3reg::paging];
    return z;
}

// Bytes 0-37 of the header built for `h`.
fx::bytes built_header(const header& h, std::uint8_t border) {
    const m3snap::z80_header z = m3snap::z80_header_of(h, border);
    // The header goes on to byte 54; the bytes from 38 are checked through the conversion in
    // ConversionWritesTheHeaderFirst.
    return fx::bytes(z.begin(), z.begin() + 38);
}

TEST(ZHeader, RegistersGoToTheirFields) {
    for (std::uint32_t seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        fx::m3_snapshot s;
        s.random_registers(seed);
        // Set after the random fill, which could otherwise overwrite it. Seeds 4 to 7 and 12 to 15
        // give a 128K machine, the other eight a 48K one, and the border takes each colour twice.
        s.header[32] = static_cast<std::uint8_t>(seed & 4);
        const auto border = static_cast<std::uint8_t>(seed % 8);
        EXPECT_EQ(fx::hex(built_header(s.header, border)),
                  fx::hex(expected_header(s.header, border)));
    }
}

TEST(ZHeader, EdgeCases) {
    struct row {
        std::string name;
        std::function<void(header&)> setup;
        std::uint8_t border;
        // A row lists just the bytes it is about; the others are not compared.
        std::vector<std::pair<std::size_t, std::uint8_t>> bytes; // offset, value
    };
    const auto set = [](std::size_t off, std::uint8_t v) {
        return [off, v](header& h) { h[off] = v; };
    };
    // These values test the carry of SP + 2: 0x12FE becomes 0x1300, so the high byte must change
    // too, and 0xFFFE wraps to 0x0000.
    const auto set_sp = [](std::uint16_t sp) {
        return [sp](header& h) {
            h[m3reg::sp] = static_cast<std::uint8_t>(sp);
            h[m3reg::sp + 1] = static_cast<std::uint8_t>(sp >> 8);
        };
    };
    const std::vector<row> rows = {
        {"SP FFFE", set_sp(0xFFFE), 0, {{8, 0x00}, {9, 0x00}}},
        {"SP FFFF", set_sp(0xFFFF), 0, {{8, 0x01}, {9, 0x00}}},
        {"SP low byte FD", set_sp(0x12FD), 0, {{8, 0xFF}, {9, 0x12}}},
        {"SP low byte FE", set_sp(0x12FE), 0, {{8, 0x00}, {9, 0x13}}},
        {"SP low byte FF", set_sp(0x12FF), 0, {{8, 0x01}, {9, 0x13}}},
        {"interrupt byte 45", set(m3reg::irq, 0x45), 0, {{27, 4}, {28, 4}, {29, 2}}},
        {"interrupt byte 40", set(m3reg::irq, 0x40), 0, {{27, 0}, {28, 0}, {29, 1}}},
        {"interrupt byte FF", set(m3reg::irq, 0xFF), 0, {{27, 4}, {28, 4}, {29, 2}}},
        {"interrupt byte FA", set(m3reg::irq, 0xFA), 0, {{27, 0}, {28, 0}, {29, 1}}},
        {"R 85, border 3", set(m3reg::r, 0x85), 3, {{11, 0x85}, {12, 0x07}}},
        {"R 05, no border", set(m3reg::r, 0x05), 0, {{11, 0x05}, {12, 0x00}}},
        {"R FF, border 7", set(m3reg::r, 0xFF), 7, {{11, 0xFF}, {12, 0x0F}}},
        {"PC",
         [](header& h) {
             h[m3reg::pc] = 0xEF;
             h[m3reg::pc + 1] = 0xBE;
         },
         0,
         {{6, 0}, {7, 0}, {32, 0xEF}, {33, 0xBE}}},
        {"48K", set(m3reg::paging, 0x37), 0, {{34, 0}, {35, 0x37}, {36, 0}, {37, 0}}},
        {"only bit 2 of the model flags counts", set(32, 0xFB), 0, {{34, 0}}},
        {"128K",
         [](header& h) {
             h[32] = 0x04;
             h[m3reg::paging] = 0x17;
         },
         0,
         {{34, 3}, {35, 0x17}, {36, 0}, {37, 0}}},
        {"additional header length", [](header&) {}, 0, {{30, 23}, {31, 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new copy of the template for each row, so the changes of one row do not reach the
        // next.
        header h = m3snap::m3dtemplate;
        r.setup(h);
        const fx::bytes z = built_header(h, r.border);
        for (const auto& [off, value] : r.bytes)
            EXPECT_EQ(z[off], value) << "byte " << off;
    }
}

// The whole header as the -mz conversion writes it, bytes 38-54 included.
TEST(ZHeader, ConversionWritesTheHeaderFirst) {
    struct row {
        std::string name;
        bool is_128k;
        std::string option;
        std::uint8_t border;
        std::string out;
    };
    // The 128K row has no loader file beside m3gamec, and the conversion says so on standard
    // output while still ending with status 0. The border option is given once in each letter
    // case.
    const std::vector<row> rows = {
        {"48K", false, "-B5", 5, ""},
        {"128K without loader file", true, "-b2", 2, msg::sound_notice},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fx::m3_snapshot s;
        s.random_registers(77);
        s.is_128k = r.is_128k;
        fx::temp_dir dir;
        const fx::bytes data = s.data_file();
        fx::write_file(dir / "m3gamec", data);
        const fx::run_result res =
            fx::run_m3snap({"-mz", "m3gamec", "game.z80", r.option}, dir.path());
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(res.out, r.out);
        const fx::bytes z80 = fx::read_file(dir / "game.z80");
        // Stops the test before the first 55 bytes are copied from a file that is too short.
        ASSERT_GE(z80.size(), 55u);
        header h;
        std::copy_n(data.begin(), 211, h.begin());
        fx::bytes want = expected_header(h, r.border);
        // Bytes 38 to 54 are wanted as zero, since resize fills the 17 new bytes with it.
        want.resize(55, 0);
        EXPECT_EQ(fx::hex(fx::bytes(z80.begin(), z80.begin() + 55), 55), fx::hex(want, 55));
    }
}

// Data header byte 0 only stands in for the flags byte while the registers are mapped.
TEST(ZHeader, FirstDataHeaderByteNeverReachesTheFile) {
    fx::bytes outputs[2];
    for (const std::uint8_t first : std::initializer_list<std::uint8_t>{0x00, 0xFF}) {
        fx::m3_snapshot s;
        s.random_registers(78);
        s.header[0] = first;
        fx::temp_dir dir;
        fx::write_file(dir / "m3gamec", s.data_file());
        const fx::run_result res = fx::run_m3snap({"-mz", "m3gamec", "game.z80"}, dir.path());
        ASSERT_EQ(res.status, 0);
        // The lowest bit of the value picks the slot: 0x00 goes to outputs[0] and 0xFF to
        // outputs[1].
        outputs[first & 1] = fx::read_file(dir / "game.z80");
    }
    EXPECT_TRUE(outputs[0] == outputs[1]);
    // Two empty files would also be equal, so the comparison above means something only together
    // with this check.
    EXPECT_FALSE(outputs[0].empty());
}

} // namespace

// A 48K .SNA through an M3 snapshot: libspectrum reads the .Z80 that -mz makes of it as
// exactly the machine it reads from the .SNA itself, and -ms gives the .SNA back.
//
// libspectrum takes a .SNA's PC from the stack and reports SP + 2; the .Z80 holds the same
// state in its header, so the two reads compare like with like. It refuses a .SNA whose SP
// is 0xFFFF, where the stacked PC's high byte would lie at 0x0000, in ROM; the seeded cases
// keep SP at most 0xFFFE, and SP = 0xFFFF is checked on its own against the bytes m3snap
// is meant to write.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "fixtures.hpp"
#include "libspectrum_state.hpp"
#include "snapshot_cases.hpp"

namespace {

using cases::conversion;

void set_sp(fx::bytes& sna, std::uint16_t sp) {
    sna[23] = static_cast<std::uint8_t>(sp);
    sna[24] = static_cast<std::uint8_t>(sp >> 8);
}

std::uint16_t sp_of(const fx::bytes& sna) {
    return static_cast<std::uint16_t>(sna[23] | sna[24] << 8);
}

// A random complete .SNA whose stacked PC lies in RAM. The first seeds put the stack at
// the ends of RAM and across the 16K page boundaries.
fx::bytes loadable_sna(std::uint32_t seed) {
    static constexpr std::uint16_t edges[] = {0x4000, 0x7FFF, 0xBFFF, 0xFFFE};
    fx::bytes sna = fx::random_sna(seed);
    if (seed < std::size(edges))
        set_sp(sna, edges[seed]);
    else if (sp_of(sna) == 0xFFFF)
        set_sp(sna, 0xFFFE);
    return sna;
}

// -sm, then -mz and -ms with the .SNA's border; checks both results.
void check_through_m3(const fx::bytes& sna, bool command_line) {
    fx::temp_dir dir;
    fx::write_file(dir / "game.sna", sna);
    const std::uint8_t border = sna[26];
    for (const conversion& c :
         {conversion{"-sm", "game.sna", "m3game"}, conversion{"-mz", "m3gamec", "game.z80", border},
          conversion{"-ms", "m3gamec", "back.sna", border}}) {
        const fx::run_result r = cases::convert(c, dir, command_line);
        ASSERT_EQ(r.status, 0) << c.option << ": " << r.err;
        EXPECT_EQ(r.err + r.out, "") << c.option;
    }
    EXPECT_EQ(
        ls::mismatch(ls::read_snapshot(dir / "game.sna"), ls::read_snapshot(dir / "game.z80")), "");
    EXPECT_TRUE(fx::read_file(dir / "back.sna") == sna);
}

TEST(InteropSna, Z80FromTheM3SnapshotIsTheSnaMachine) {
    for (std::uint32_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        check_through_m3(loadable_sna(seed), false);
    }
}

TEST(InteropSna, Z80FromTheM3SnapshotIsTheSnaMachineOnTheCommandLine) {
    check_through_m3(loadable_sna(1001), true);
}

std::uint16_t word(const fx::bytes& b, std::size_t off) {
    return static_cast<std::uint16_t>(b[off] | b[off + 1] << 8);
}

fx::bytes ram_page(const fx::bytes& sna, std::size_t k) {
    const auto first = sna.begin() + 27 + static_cast<std::ptrdiff_t>(k * 0x4000);
    return fx::bytes(first, first + 0x4000);
}

// The machine in a .SNA file, read from its header and RAM as the format lays them out,
// with the PC and SP given.
ls::machine_state sna_state(const fx::bytes& sna, std::uint16_t pc, std::uint16_t sp) {
    ls::machine_state st;
    st.machine = ls::model::k48;
    st.pc = pc;
    st.sp = sp;
    st.i = sna[0];
    st.hl_ = word(sna, 1);
    st.de_ = word(sna, 3);
    st.bc_ = word(sna, 5);
    st.af_ = static_cast<std::uint16_t>(sna[8] << 8 | sna[7]);
    st.hl = word(sna, 9);
    st.de = word(sna, 11);
    st.bc = word(sna, 13);
    st.iy = word(sna, 15);
    st.ix = word(sna, 17);
    st.iff1 = st.iff2 = (sna[19] >> 2) & 1;
    st.r = sna[20];
    st.af = static_cast<std::uint16_t>(sna[22] << 8 | sna[21]);
    st.im = sna[25];
    st.border = sna[26];
    st.banks = {{5, ram_page(sna, 0)}, {2, ram_page(sna, 1)}, {0, ram_page(sna, 2)}};
    return st;
}

// With SP = 0xFFFF the PC's low byte is the last RAM byte and its high byte lies beyond
// the .SNA file, so -sm stores 0xFF there; the .Z80 then holds SP = 0x0001.
TEST(InteropSna, StackPointerFFFFGivesTheLastRamByteAndFF) {
    fx::bytes sna = fx::random_sna(2002);
    set_sp(sna, 0xFFFF);
    fx::temp_dir dir;
    fx::write_file(dir / "game.sna", sna);
    for (const conversion& c : {conversion{"-sm", "game.sna", "m3game"},
                                conversion{"-mz", "m3gamec", "game.z80", sna[26]},
                                conversion{"-ms", "m3gamec", "back.sna", sna[26]}})
        ASSERT_EQ(cases::convert(c, dir, false).err, "") << c.option;
    const auto pc = static_cast<std::uint16_t>(0xFF00 | sna.back());
    EXPECT_EQ(ls::mismatch(sna_state(sna, pc, 0x0001), ls::read_snapshot(dir / "game.z80")), "");
    EXPECT_TRUE(fx::read_file(dir / "back.sna") == sna);
}

} // namespace

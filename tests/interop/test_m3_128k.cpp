// 128K M3 data files, for every set of extra pages: libspectrum reads the .Z80 from -mz as a
// 128K machine with the snapshot's registers, paging byte and banks, and the sound
// registers of the loader file, or zeros, with the notice, when there is no loader file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>

#include "fixtures.hpp"
#include "libspectrum_state.hpp"
#include "m3_layout.hpp"
#include "messages.hpp"
#include "snapshot_cases.hpp"

namespace {

const std::string& notice = msg::sound_notice;

// A 128K snapshot holding the extra pages whose bits are set in `mask` (bit k: the bank
// m3layout::extra_banks[k]), each page and block raw or compressed at random. -mz takes the PC
// from the data header, not from the stack, so SP may be anything here; the first masks
// put it at the ends of its range, where SP + 2 wraps.
fx::m3_snapshot snapshot_128k(unsigned mask, std::uint32_t seed) {
    static constexpr std::uint16_t edges[] = {0x0000, 0x3FFF, 0xFFFE, 0xFFFF};
    std::mt19937 gen(seed);
    fx::m3_snapshot s = cases::random_m3(seed);
    s.is_128k = true;
    s.set_word(m3layout::reg::sp,
               mask < std::size(edges) ? edges[mask] : static_cast<std::uint16_t>(gen()));
    s.compress_main = gen() & 1;
    s.compress_screen = gen() & 1;
    for (std::size_t k = 0; k < s.pages.size(); ++k) {
        if ((mask >> k & 1) == 0) continue;
        s.pages[k] = fx::mixed_bytes(0x4000, seed * 8 + static_cast<std::uint32_t>(k));
        s.compress_page[k] = gen() & 1;
    }
    return s;
}

cases::sound_registers random_sound(std::uint32_t seed) {
    const fx::bytes b = fx::random_bytes(16, seed);
    cases::sound_registers r{};
    std::copy(b.begin(), b.end(), r.begin());
    return r;
}

TEST(InteropM3_128K, Z80HoldsEveryPageSetWithTheLoadersSoundRegisters) {
    for (unsigned mask = 0; mask < 32; ++mask) {
        SCOPED_TRACE("page mask " + std::to_string(mask));
        const std::uint32_t seed = 300 + mask;
        const fx::m3_snapshot s = snapshot_128k(mask, seed);
        const cases::sound_registers sound = random_sound(seed);
        const auto border = static_cast<std::uint8_t>(mask % 8);
        fx::temp_dir dir;
        fx::write_file(dir / "m3gamec", s.data_file());
        fx::write_file(dir / "m3game", cases::loader_file(sound));
        const fx::run_result r = cases::convert({"-mz", "m3gamec", "game.z80", border}, dir, false);
        ASSERT_EQ(r.err, "");
        EXPECT_EQ(
            ls::mismatch(cases::m3_state(s, border, sound), ls::read_snapshot(dir / "game.z80")),
            "");
    }
}

TEST(InteropM3_128K, Z80WithoutLoaderHasSilentSoundRegistersAndTheNotice) {
    for (unsigned mask = 0; mask < 32; ++mask) {
        SCOPED_TRACE("page mask " + std::to_string(mask));
        const std::uint32_t seed = 400 + mask;
        const fx::m3_snapshot s = snapshot_128k(mask, seed);
        const auto border = static_cast<std::uint8_t>(7 - mask % 8);
        fx::temp_dir dir;
        fx::write_file(dir / "m3gamec", s.data_file());
        const fx::run_result r = cases::convert({"-mz", "m3gamec", "game.z80", border}, dir, true);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, notice);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ls::mismatch(cases::m3_state(s, border), ls::read_snapshot(dir / "game.z80")),
                  "");
    }
}

} // namespace

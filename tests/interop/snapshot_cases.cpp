/*
 * Supplies interop tests with seeded M3 snapshots, the state a converted file should show, and one
 * way to run a conversion. The expected state is worked out from the snapshot's own header and
 * memory, not from converter output, so the two can be checked against each other. Both ways of
 * running yield the same result type.
 */
#include "snapshot_cases.hpp"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "m3/loader.hpp"
#include "m3_layout.hpp"
#include "sna/sna.hpp"
#include "z80/z80.hpp"

namespace cases {

namespace {

namespace reg = m3layout::reg;

std::uint16_t pair(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>(high << 8 | low);
}

// Memory starts at address 0x4000, so k = 1 covers 0x8000 to 0xBFFF.
fx::bytes third(const fx::bytes& memory, std::size_t k) {
    const auto first = memory.begin() + static_cast<std::ptrdiff_t>(k * 0x4000);
    return fx::bytes(first, first + 0x4000);
}

m3snap::conversion routine_of(const std::string& option) {
    if (option == "-ms") return m3snap::conversion::ms;
    if (option == "-sm") return m3snap::conversion::sm;
    if (option == "-mz") return m3snap::conversion::mz;
    throw std::invalid_argument("no conversion " + option);
}

} // namespace

fx::m3_snapshot random_m3(std::uint32_t seed) {
    std::mt19937 gen(seed);
    fx::m3_snapshot s;
    s.random_registers(seed);
    s.memory = fx::mixed_bytes(49152, seed ^ 0x3C3C3C3Cu);
    // The remainder is at most 0xBFFE, so SP ends at 0xFFFE and the PC's high byte still fits in
    // the last byte of memory.
    const auto sp = static_cast<std::uint16_t>(0x4000 + gen() % 0xBFFF);
    s.set_word(reg::sp, sp);
    s.memory[sp - 0x4000u] = s.header[reg::pc];
    s.memory[sp - 0x4000u + 1] = s.header[reg::pc + 1];
    return s;
}

ls::machine_state m3_state(const fx::m3_snapshot& s, std::uint8_t border,
                           const sound_registers& sound) {
    const auto& h = s.header;
    ls::machine_state st;
    st.machine = s.is_128k ? ls::model::k128 : ls::model::k48;
    st.pc = s.word(reg::pc);
    st.iy = s.word(reg::iy);
    st.ix = s.word(reg::ix);
    st.bc_ = s.word(reg::bc_);
    st.de_ = s.word(reg::de_);
    st.hl_ = s.word(reg::hl_);
    st.af_ = pair(h[reg::a_], h[reg::f_]);
    st.bc = s.word(reg::bc);
    st.de = s.word(reg::de);
    st.r = h[reg::r];
    st.i = h[reg::i];
    st.hl = s.word(reg::hl);
    st.af = pair(h[reg::a], h[reg::f]);
    // The cast wraps at 16 bits: a stored 0xFFFF becomes 0x0001.
    st.sp = static_cast<std::uint16_t>(s.word(reg::sp) + 2);
    // Bit 2 sets both flip-flops and bit 0 picks interrupt mode 1 or 2: 0x05 means enabled, mode
    // 2.
    st.iff1 = st.iff2 = (h[reg::irq] >> 2) & 1;
    st.im = static_cast<std::uint8_t>(1 + (h[reg::irq] & 1));
    st.border = border;
    st.sound = sound;
    st.banks = {{5, third(s.memory, 0)}, {2, third(s.memory, 1)}, {0, third(s.memory, 2)}};
    if (!s.is_128k) return st;
    st.paging = h[reg::paging];
    // Pages the snapshot lacks stay out of the map and are expected to be absent.
    for (std::size_t k = 0; k < s.pages.size(); ++k)
        if (s.pages[k]) st.banks[m3layout::extra_banks[k].bank] = *s.pages[k];
    return st;
}

fx::bytes loader_file(const sound_registers& sound) {
    fx::bytes b(m3snap::m3loader_template.begin(), m3snap::m3loader_template.end());
    // Overwrites 16 bytes in place, offsets 260 to 275, leaving the file's length unchanged.
    std::copy(sound.begin(), sound.end(), b.begin() + 260);
    return b;
}

fx::run_result convert(const conversion& c, const fx::temp_dir& dir, bool command_line) {
    if (command_line) {
        std::vector<std::string> args{c.option, c.source, c.destination};
        if (c.option != "-sm") args.push_back("-B" + std::to_string(c.border));
        return fx::run_m3snap(args, dir.path());
    }
    fx::run_result r;
    r.err = fx::convert_in_process(routine_of(c.option), (dir / c.source).string(),
                                   (dir / c.destination).string(), c.border);
    // An empty message stands for success, so callers can check status in either mode.
    r.status = r.err.empty() ? 0 : 1;
    return r;
}

} // namespace cases

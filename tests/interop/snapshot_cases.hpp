// Shared pieces of the interop cases: M3 snapshots with random machine state, the state
// that such a snapshot holds, and running a conversion in process or through the program.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "fixtures.hpp"
#include "libspectrum_state.hpp"

namespace cases {

using sound_registers = std::array<std::uint8_t, 16>;

// An M3 snapshot with random registers and memory, SP from 0x4000 to 0xFFFE and the PC
// also on the stack, where a .SNA file keeps it. 48K, all blocks raw.
fx::m3_snapshot random_m3(std::uint32_t seed);

// The machine state that `s` holds, read from its register block and memory as the M3
// format defines them, after the stacked PC is popped: SP + 2. `border` is the colour
// that the conversion is told, `sound` the sound registers that the .Z80 file should get.
ls::machine_state m3_state(const fx::m3_snapshot& s, std::uint8_t border,
                           const sound_registers& sound = {});

// A loader file as m3snap writes it, holding `sound` as its sound registers.
fx::bytes loader_file(const sound_registers& sound);

struct conversion {
    std::string option; // "-ms", "-sm" or "-mz"
    std::string source, destination;
    std::uint8_t border = 0;
};

// Runs `c` in `dir`: through the built program when `command_line`, else in process.
// Returns the run's result; in process, `err` holds the fatal message if any and `out`
// stays empty.
fx::run_result convert(const conversion& c, const fx::temp_dir& dir, bool command_line);

} // namespace cases

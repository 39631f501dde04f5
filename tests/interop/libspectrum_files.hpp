// Snapshot files written by libspectrum from a machine state, and the state libspectrum is
// expected to read from a file of a machine.
#pragma once

#include <libspectrum.h>

#include "fixtures.hpp"
#include "libspectrum_state.hpp"
#include "machine/machine.hpp"

namespace lsf {

using fx::bytes;
using m3snap::machine;

// The PC pushed on the stack, as a 48K .SNA file keeps it.
machine with_pc_pushed(machine m);
// What a .SNA file keeps of a machine: IFF2 alone, no sound chip.
machine as_sna_keeps(machine m);
// The state as libspectrum describes it, the stacked PC popped.
ls::machine_state state_of(const machine& m);
// The file libspectrum writes of `m`.
bytes libspectrum_file(const machine& m, libspectrum_id_t type, int flags);

} // namespace lsf

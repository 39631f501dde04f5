// An M3 snapshot read into a machine state, through the same decoders -ms and -mz use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "m3/header.hpp"
#include "machine/machine.hpp"

namespace m3snap {

// The machine of the data file `data` (every byte of it), with for a 128K snapshot the
// sound chip registers of `loader`, its loader file, when that holds them. The PC is the
// data header's, popped off the stack as a .Z80 holds it; the border is 0. A data file the
// decoders cannot read is reported with not_m3_file under `name`.
machine read_m3(std::span<const std::uint8_t> data,
                std::optional<std::span<const std::uint8_t>> loader, std::string_view name);

// The registers of the data header `h` in `m`, through the register table: the PC popped
// off the stack as a .Z80 holds it (SP two higher), IFF1 and IFF2 both from IFF2, and the
// paging byte as port 0x7FFD. Nothing else of `m` changes.
void take_registers(const m3dheader& h, machine& m);

// The sound chip registers of a loader file; nothing when it does not hold its first line.
std::optional<std::array<std::uint8_t, 16>> loader_sound(std::span<const std::uint8_t> loader);

} // namespace m3snap

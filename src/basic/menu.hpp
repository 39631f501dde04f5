// The DISK file that m3snap writes onto a +3 disk of M3 snapshots: the BASIC program the
// +3 runs when "Loader" is picked from its menu. It lists the snapshots, numbered, and
// loads the loader file whose number is typed; the loader starts itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace m3snap {

// The +3DOS name of the menu file: the +3 menu's "Loader" runs the program of this name.
inline constexpr std::string_view disk_menu_name = "DISK";

// The most loaders one menu lists: its lines, ten apart, stay within line 9999.
inline constexpr std::size_t menu_capacity = 498;

// The whole DISK file, +3DOS header included, of the menu of `loaders`: +3DOS file names
// such as "MANICMI" or "HQ.BAS" (printable characters, at most 12), at most
// menu_capacity of them, listed in the order given.
std::vector<std::uint8_t> disk_menu(const std::vector<std::string>& loaders);

// True when `file` is a DISK file that disk_menu wrote: a +3DOS BASIC program whose
// first line is the menu's own REM line.
bool is_own_menu(std::span<const std::uint8_t> file);

} // namespace m3snap

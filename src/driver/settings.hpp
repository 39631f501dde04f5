// Settings and file names fixed by the command line for the one conversion of a run.
#pragma once

#include <cstdint>

namespace m3snap {

inline constexpr std::uint8_t lock_bit = 0x20;

extern std::uint8_t border;  // border colour 0-7, option -Bn
extern std::uint8_t lock;    // 0 or lock_bit, option -L
extern const char* infile;   // source file name, as typed
extern const char* outfile;  // destination file name, as typed
extern const char* progname; // argument 0, as the system passed it

} // namespace m3snap

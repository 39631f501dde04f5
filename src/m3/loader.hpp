// The loader file of an M3 snapshot: a +3DOS header and a two-line BASIC program that
// clears memory to 24543, prints "M3 LOADING" and calls the machine code in its REM line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace m3snap {

inline constexpr std::size_t loader_size = 361;
using loader_image = std::array<std::uint8_t, loader_size>;

// The loader file as -sm writes it, but for the data file's name in the name field.
extern const loader_image m3loader_template;

namespace loader_field {
inline constexpr std::size_t name_field = 233; // nine bytes: data file name, 0xFF filled
inline constexpr std::size_t name_field_size = 9;
inline constexpr std::size_t screen_offset = 242;
inline constexpr std::size_t entry = 258;
inline constexpr std::size_t sound = 260; // sound chip registers 0-15
inline constexpr std::size_t line1_end = 276;
} // namespace loader_field

// The loader file up to the end of its first line, which holds the sound registers.
inline constexpr std::size_t loader_sound_part = loader_field::line1_end + 1;

inline constexpr std::uint16_t loader_entry = 0x0071;
inline constexpr std::uint8_t end_of_line = 0x0D;

} // namespace m3snap

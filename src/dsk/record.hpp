// The CP/M record: the 128 bytes in which a +3DOS directory counts a file's length, so
// that a file's last record is filled up behind its end.
#pragma once

#include <cstddef>

namespace m3snap {

inline constexpr std::size_t record_size = 128;

} // namespace m3snap

// A picture as a PNG file: 8-bit indexed colour with `palette` as its PLTE, no interlace,
// its rows deflated as they are (filter type 0).
#pragma once

#include <cstdint>
#include <vector>

#include "picture/picture.hpp"

namespace m3snap {

std::vector<std::uint8_t> png_of(const picture& p);

} // namespace m3snap

// Pictures as PNG files: 4-bit indexed colour with `palette` as its PLTE, no interlace,
// rows behind filter type 0, deflated at a level chosen for speed (bench/README.md has
// the measurements).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bytes/zlib.hpp"
#include "picture/picture.hpp"

namespace m3snap {

// A PNG made row by row, so that only its compressed rows are held: rows of palette
// indices `width` long go in top first, and `finish` gives the whole file, as high as
// the rows that went in.
class png_rows {
  public:
    explicit png_rows(std::size_t width);
    void add(std::span<const std::uint8_t> row);
    std::vector<std::uint8_t> finish();

  private:
    std::size_t width_;
    std::size_t height_ = 0;
    std::vector<std::uint8_t> packed_; // the filter byte, then two pixels to a byte
    std::vector<std::uint8_t> deflated_;
    deflater deflater_;
};

std::vector<std::uint8_t> png_of(const picture& p);

} // namespace m3snap

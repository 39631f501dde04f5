#include <cstring>

#include "m3/image.hpp"
#include "z80/z80.hpp"

namespace m3snap {

namespace {

constexpr std::uint8_t ed = 0xED;
constexpr std::size_t max_run = 255;

// Compresses the 16K page at `page` into image2 and returns the compressed length.
// Runs of five or more equal bytes, and of two or more 0xED, become ED ED n b; a single
// 0xED is written as it is and the byte after it is copied without starting a run.
std::size_t compress_page(const std::uint8_t* page) {
    std::uint8_t* out = image2.data();
    std::size_t i = 0;
    const std::size_t size = 16384;
    while (i < size) {
        const std::uint8_t b = page[i];
        std::size_t n = 1;
        while (n < max_run && i + n < size && page[i + n] == b)
            ++n;
        i += n;
        if (n >= 5 || (b == ed && n >= 2)) {
            *out++ = ed;
            *out++ = ed;
            *out++ = static_cast<std::uint8_t>(n);
            *out++ = b;
        } else {
            std::memset(out, b, n);
            out += n;
            if (b == ed && i < size) *out++ = page[i++];
        }
    }
    return static_cast<std::size_t>(out - image2.data());
}

} // namespace

void write_image(std::uint16_t page, std::uint16_t offset, stream& file) {
    const std::size_t length = compress_page(image.data() + offset);
    file.put(static_cast<std::uint8_t>(length));
    file.put(static_cast<std::uint8_t>(length >> 8));
    file.put(static_cast<std::uint8_t>(page));
    for (std::size_t k = 0; k < length; ++k)
        file.put(image2[k]);
}

} // namespace m3snap

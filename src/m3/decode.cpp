#include "m3/decode.hpp"

namespace m3snap {

namespace {

struct stream_sink {
    stream& dst;
    void literal(std::uint8_t b) { dst.put(b); }
    void run(std::uint8_t v, std::uint16_t n) {
        for (; n > 0; --n)
            dst.put(v);
    }
};

} // namespace

void m3dcomp(stream& src, stream& dst, std::uint16_t stored) {
    m3window w;
    w.fill(src);
    stream_sink sink{dst};
    m3decode(src, w, stored, sink);
}

} // namespace m3snap

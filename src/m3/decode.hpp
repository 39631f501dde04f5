// The run-length scheme of M3 data files. A block is a sequence of items: a run record
// of six bytes n-low, n-high, v, 0x37, 0xED, 0xCB (the byte v, n times) or a literal
// byte. The decoder looks six bytes ahead; an item is a run record exactly when the
// last three bytes of that window are the marker 0x37 0xED 0xCB. The window reads on
// past the block, and past the end of the file as 0xFF.
#pragma once

#include <cstdint>

#include "driver/file.hpp"

namespace m3snap {

// Six look-ahead bytes w0..w5, held in the low 48 bits with w0 lowest.
class m3window {
  public:
    // Shifts the window down by one byte and takes `b` as the new w5.
    void push(std::uint8_t b) { bits_ = (bits_ >> 8) | (std::uint64_t{b} << 40); }
    void fill(stream& src) {
        for (int i = 0; i < 6; ++i)
            push(src.get());
    }
    bool at_run() const { return (bits_ >> 24) == 0xCBED37; }
    std::uint8_t front() const { return static_cast<std::uint8_t>(bits_); }
    std::uint16_t run_count() const { return static_cast<std::uint16_t>(bits_); }
    std::uint8_t run_value() const { return static_cast<std::uint8_t>(bits_ >> 16); }

  private:
    std::uint64_t bits_ = 0;
};

// Decodes items from a filled window until `stored` stored bytes are used up: a literal
// uses one, a run record six; a record recognised with fewer than six left ends the
// block. The sink takes literal(b) and run(v, n).
template <class Sink> void m3decode(stream& src, m3window& w, std::uint32_t stored, Sink& sink) {
    while (stored > 0) {
        if (w.at_run()) {
            sink.run(w.run_value(), w.run_count());
            w.fill(src);
            stored = stored < 6 ? 0 : stored - 6;
        } else {
            sink.literal(w.front());
            w.push(src.get());
            --stored;
        }
    }
}

// Expands one compressed main or screen block from `src`, positioned at its first stored
// byte, onto the end of `dst`. Leaves `src` six bytes past the last stored byte used.
void m3dcomp(stream& src, stream& dst, std::uint16_t stored);

} // namespace m3snap

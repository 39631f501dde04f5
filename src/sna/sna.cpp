#include "sna/sna.hpp"

namespace m3snap {

std::array<std::uint8_t, snahdr_size> snahdr;

const std::array<std::uint8_t, smmap_size> smmap = {
    95,               // I
    84,  85,  82, 83, // HL', DE'
    80,  81,  86, 87, // BC', F', A'
    96,  97,  90, 91, // HL, DE
    88,  89,          // BC
    76,  77,  78, 79, // IY, IX
    94,               // interrupt byte, IFF2 in bit 2
    93,  98,  99,     // R, F, A
    100, 101,         // SP
};

} // namespace m3snap

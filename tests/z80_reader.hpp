// A plain reader of .Z80 version 2 page blocks, written from the file format alone, to
// check what the page writer and the -mz conversion produce.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fixtures.hpp"

namespace z80r {

inline constexpr std::size_t header_size = 55;

// Expands the compressed data of one page block: ED ED n b stands for n bytes b, every
// other byte for itself.
inline fx::bytes decode_block(const fx::bytes& data) {
    fx::bytes out;
    std::size_t i = 0;
    while (i < data.size()) {
        if (data[i] == 0xED && i + 1 < data.size() && data[i + 1] == 0xED) {
            if (i + 3 >= data.size()) throw std::runtime_error("run code cut short");
            out.insert(out.end(), data[i + 2], data[i + 3]);
            i += 4;
        } else {
            out.push_back(data[i++]);
        }
    }
    return out;
}

struct block {
    std::uint8_t page;
    fx::bytes data; // compressed, as stored
};

// Splits the page blocks that follow the 55-byte header; the file must end exactly after
// the last one.
inline std::vector<block> blocks(const fx::bytes& file) {
    if (file.size() < header_size) throw std::runtime_error("no .Z80 header");
    std::vector<block> out;
    std::size_t at = header_size;
    while (at < file.size()) {
        if (at + 3 > file.size()) throw std::runtime_error("block header cut short");
        const std::size_t length = file[at] | std::size_t{file[at + 1]} << 8;
        if (at + 3 + length > file.size()) throw std::runtime_error("block data cut short");
        const auto first = file.begin() + static_cast<std::ptrdiff_t>(at + 3);
        out.push_back(
            {file[at + 2], fx::bytes(first, first + static_cast<std::ptrdiff_t>(length))});
        at += 3 + length;
    }
    return out;
}

inline std::vector<int> page_numbers(const std::vector<block>& bs) {
    std::vector<int> pages;
    for (const block& b : bs)
        pages.push_back(b.page);
    return pages;
}

} // namespace z80r

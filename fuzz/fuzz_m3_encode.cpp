// The M3 run-length encoder on any memory: each block it stores, followed in the data file
// by any bytes, decodes through the program's own decoders to that memory byte for byte.
#include <algorithm>
#include <span>

#include "harness.hpp"
#include "m3/decode.hpp"
#include "m3/encode.hpp"
#include "m3/header.hpp"
#include "m3/memory.hpp"

namespace {

// The input's first five bytes are what follows the block in the data file (the end of
// the file when the input is shorter); the rest is the memory.
struct split {
    hz::bytes follow;
    hz::bytes memory;
};

split split_input(const std::uint8_t* bytes, std::size_t size) {
    const std::size_t n = std::min<std::size_t>(size, m3snap::m3follow_size);
    return {hz::bytes(bytes, bytes + n), hz::bytes(bytes + n, bytes + size)};
}


hz::bytes joined(hz::bytes a, const hz::bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A main or screen block of any size: the encoding itself, when a length word holds it.
void check_block(const split& in) {
    const hz::bytes raw(in.memory.begin(),
                        in.memory.begin() + static_cast<std::ptrdiff_t>(
                                                std::min<std::size_t>(in.memory.size(), 0xFFFF)));
    const hz::bytes stored = m3snap::m3encode(raw);
    if (stored.size() > 0xFFFF) return;
    const hz::bytes file = joined(stored, in.follow);
    m3snap::m3source src(file, true);
    hz::bytes decoded;
    m3snap::m3dcomp(src, decoded, static_cast<std::uint16_t>(stored.size()));
    hz::require(decoded == raw, "a block decodes to its memory");
}

// An extra page made of the memory, repeated or cut to 16384 bytes, as the writer stores it.
void check_page(const split& in) {
    if (in.memory.empty()) return;
    hz::bytes page(m3snap::bank_size);
    for (std::size_t k = 0; k < page.size(); ++k)
        page[k] = in.memory[k % in.memory.size()];
    m3snap::m3follow follow = m3snap::m3follow_eof;
    std::copy(in.follow.begin(), in.follow.end(), follow.begin());
    const hz::bytes stored = m3snap::m3store_page(page, follow);
    hz::require(stored.size() <= page.size(), "a stored page is never longer than raw");
    hz::require(stored.size() < page.size() || stored == page, "a page of 16384 bytes is raw");
    const hz::bytes file = joined(stored, in.follow);
    m3snap::m3source src(file, true);
    m3snap::m3memory mem;
    mem.fill(0xAA);
    m3snap::build_page_image(src, static_cast<std::uint16_t>(stored.size()), mem, "page");
    hz::require(std::equal(page.begin(), page.end(), mem.begin()),
                "a page decodes to its memory");
    hz::require(src.tell() == static_cast<std::int64_t>(stored.size()),
                "the source is left behind the page");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const split in = split_input(bytes, size);
    check_block(in);
    check_page(in);
    return 0;
}

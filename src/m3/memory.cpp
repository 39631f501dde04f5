/*
 * Rebuilds a snapshot's RAM from the blocks of its data file. A block stored at its raw size is
 * copied as it stands; a shorter one goes through m3decode, which hands literals and runs to a
 * memory_sink. Extra pages have no offset in the header: they are read from where `src` stands, so
 * build_48Kimage, which ends behind the system block, must run first.
 */
#include "m3/memory.hpp"

#include <algorithm>

#include "errors/errors.hpp"
#include "m3/decode.hpp"

namespace m3snap {

namespace {

// Stores decoded bytes into the memory at a running offset, dropping what lies beyond it.
struct memory_sink {
    m3memory& mem;
    std::size_t pos;
    void literals(const std::uint8_t* b, std::size_t n) {
        // Needs `pos` at or below memory_size, which both decoders ensure by capping their start
        // offset: 5 bytes at 49150 end at 49152, so 2 are stored.
        const std::size_t end = std::min(pos + n, memory_size);
        std::copy(b, b + (end - pos), mem.begin() + static_cast<std::ptrdiff_t>(pos));
        pos = end;
    }
    void run(std::uint8_t v, std::uint16_t n) {
        const std::size_t end = std::min(pos + n, memory_size);
        std::fill(mem.begin() + static_cast<std::ptrdiff_t>(pos),
                  mem.begin() + static_cast<std::ptrdiff_t>(end), v);
        pos = end;
    }
};

void seek_or_fail(m3source& src, std::int64_t offset, std::string_view name) {
    if (!src.seek(offset)) not_m3_file(name);
}

} // namespace

void m3dcomp_image(m3source& src, m3memory& mem, std::uint16_t offset, std::uint16_t stored) {
    m3lookahead in(src, std::uint32_t{stored} + m3window_size);
    memory_sink sink{mem, std::min<std::size_t>(offset, memory_size)};
    m3decode(in, stored, sink);
}

void m3dcomp_extra_page(m3source& src, m3memory& mem, std::uint16_t offset, std::uint16_t stored,
                    std::string_view name) {
    const std::int64_t p = src.tell();
    // A braced list is evaluated left to right, so the low byte is read first.
    const std::array<std::uint8_t, 2> length_bytes = {src.get(), src.get()};
    const std::uint16_t length = le16(length_bytes, 0);
    if (p < 0 || length != stored) not_m3_file(name);
    // The window starts with the last two bytes of the block and reads on from its third.
    m3lookahead in(src, std::uint32_t{stored} + m3window_size - 2);
    seek_or_fail(src, p + length - 2, name);
    in.put_next();
    in.put_next();
    seek_or_fail(src, p + 2, name);
    memory_sink sink{mem, std::min<std::size_t>(offset, memory_size)};
    m3decode(in, stored, sink);
    // The decoder reads ahead, so the position is set again for the next page.
    seek_or_fail(src, p + length, name);
}

m3dheader read_data_header(m3source& src, std::string_view name) {
    m3dheader h;
    if (src.read(h.data(), m3dhdr_size) != m3dhdr_size) not_m3_file(name);
    return h;
}

void build_48Kimage(m3source& src, const m3dheader& h, m3memory& mem, std::string_view name) {
    const std::uint16_t screen_offset = le16(h, m3off::screen_offset);
    const std::uint16_t screen_length = le16(h, m3off::screen_length);
    mem.fill(0);
    seek_or_fail(src, m3dhdr_size, name);
    // The main block runs up to the screen block: an offset of 40992 is 211 + 40781, the raw size.
    if (screen_offset == raw_screen_offset)
        src.read_padded(mem.data() + memory_main, main_raw);
    else
        m3dcomp_image(src, mem, memory_main, main_stored_length(h));
    seek_or_fail(src, screen_offset, name);
    if (screen_length == screen_raw)
        src.read_padded(mem.data() + memory_screen, screen_raw);
    else
        m3dcomp_image(src, mem, memory_screen, screen_length);
    seek_or_fail(src, system_offset(h), name);
    src.read_padded(mem.data() + memory_system, system_raw);
}

void build_page_image(m3source& src, std::uint16_t page_length, m3memory& mem,
                    std::string_view name) {
    // `mem` still holds the block built before, which would show through where a page decodes to
    // less than 16K.
    std::fill_n(mem.begin(), bank_size, std::uint8_t{0});
    if (page_length != bank_size) {
        m3dcomp_extra_page(src, mem, 0, page_length, name);
        return;
    }
    // A raw page cut short is reported, not padded with 0xFF as the blocks in build_48Kimage are.
    if (src.read(mem.data(), bank_size) != bank_size) not_m3_file(name);
}

} // namespace m3snap

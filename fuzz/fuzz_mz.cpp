// M3 data file to .Z80 (-mz). Built four times: FUZZ_128K sets or clears the 128K flag of
// the data file; with FUZZ_LOADER the input starts with a loader file (a length word,
// then that many bytes), written beside the data file under its loader name.
#include <algorithm>

#include "harness.hpp"
#include "m3_layout.hpp"
#include "messages.hpp"
#include "z80/z80.hpp"

namespace {

namespace reg = m3layout::reg;

struct split_input {
    std::optional<hz::bytes> loader;
    hz::bytes data;
};

split_input split(const std::uint8_t* bytes, std::size_t size) {
    split_input in;
    if (FUZZ_LOADER) {
        const std::size_t length =
            size < 2 ? 0 : std::min(size - 2, std::size_t{bytes[0]} | std::size_t{bytes[1]} << 8);
        const std::size_t skip = std::min<std::size_t>(size, 2);
        in.loader = hz::bytes(bytes + skip, bytes + skip + length);
        bytes += skip + length;
        size -= skip + length;
    }
    in.data.assign(bytes, bytes + size);
    if (size > 32)
        in.data[32] = static_cast<std::uint8_t>(FUZZ_128K ? in.data[32] | 4 : in.data[32] & ~4);
    return in;
}

// Where the data file keeps its extra pages: each page found where the one before ended,
// a raw page in full or the conversion fails, a compressed one behind its own length word.
struct layout {
    std::vector<std::optional<std::size_t>> raw_at; // file offset of each raw page found
    bool complete = true;
};

layout extra_layout(const hz::bytes& data) {
    layout l;
    std::size_t pos = static_cast<std::uint16_t>(hz::word_at(data, 26) + hz::word_at(data, 28));
    pos += 1459;
    for (const m3layout::extra_bank& e : m3layout::extra_banks) {
        if (!(data[e.mask_byte] & e.mask_bit)) continue;
        const std::uint16_t length = hz::word_at(data, e.length_at);
        if (length == 16384 ? pos + 16384 > data.size() : hz::word_at(data, pos) != length) {
            l.complete = false;
            return l;
        }
        l.raw_at.push_back(length == 16384 ? std::optional<std::size_t>(pos) : std::nullopt);
        pos += length;
    }
    return l;
}

void check_header(const hz::bytes& data, const hz::bytes& z80) {
    hz::require(z80[6] == 0 && z80[7] == 0, ".Z80 version 1 PC is 0");
    hz::require(z80[30] == 23 && z80[31] == 0, ".Z80 additional header length 23");
    hz::require(z80[32] == data[reg::pc] && z80[33] == data[reg::pc + 1],
                ".Z80 PC from the data header");
    const auto sp = static_cast<std::uint16_t>(hz::word_at(data, reg::sp) + 2);
    hz::require(z80[8] == (sp & 0xFF) && z80[9] == sp >> 8, ".Z80 SP is the data header's + 2");
    hz::require(z80[34] == (FUZZ_128K ? 3 : 0), ".Z80 hardware mode by the 128K flag");
    hz::require(z80[35] == data[reg::paging], ".Z80 paging byte copied");
    hz::require(z80[38] == 0, ".Z80 selected sound register 0");
}

// The sound registers come from a loader of at least 277 bytes whose byte 276 is 0x0D;
// otherwise they are 0 and the notice says so, for a 128K snapshot only.
void check_sound(const std::optional<hz::bytes>& loader, const hz::bytes& z80,
                 const hz::outcome& r) {
    const bool usable = FUZZ_128K && loader && loader->size() >= 277 && (*loader)[276] == 0x0D;
    const bool notice = FUZZ_128K && !usable;
    hz::require(r.out == (notice ? msg::sound_notice : ""), "sound notice iff no usable loader");
    for (std::size_t i = 0; i < 16; ++i)
        hz::require(z80[39 + i] == (usable ? (*loader)[260 + i] : 0), "sound registers");
}

// Pages in their order, and the memory of raw blocks and raw pages as the file holds it.
void check_pages(const hz::bytes& data, const layout& l, const std::vector<hz::z80_page>& pages) {
    const std::uint8_t first[3] = {8, std::uint8_t(FUZZ_128K ? 5 : 4),
                                   std::uint8_t(FUZZ_128K ? 3 : 5)};
    hz::require(pages.size() == 3 + l.raw_at.size(), "one block per page present");
    for (std::size_t i = 0; i < 3; ++i)
        hz::require(pages[i].number == first[i], "48K image pages in order");
    std::size_t k = 3;
    for (const m3layout::extra_bank& e : m3layout::extra_banks)
        if (FUZZ_128K && (data[e.mask_byte] & e.mask_bit))
            hz::require(pages[k++].number == e.z80_page, "extra pages in bank order");
    for (std::size_t j = 0; j < l.raw_at.size(); ++j)
        if (l.raw_at[j])
            hz::require(hz::reads_as(data, *l.raw_at[j], pages[3 + j].memory, 0, 16384),
                        "a raw extra page is the file's bytes");
    if (hz::word_at(data, 26) != 40992 || hz::word_at(data, 28) != 6912) return;
    hz::bytes image;
    for (const hz::z80_page& p : std::vector<hz::z80_page>(pages.begin(), pages.begin() + 3))
        image.insert(image.end(), p.memory.begin(), p.memory.end());
    hz::require(hz::reads_as(data, 40992, image, 0, 6912), "raw screen block in the image");
    hz::require(hz::reads_as(data, 47904, image, 6912, 1459), "system block in the image");
    hz::require(hz::reads_as(data, 211, image, 8371, 40781), "raw main block in the image");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const split_input in = split(bytes, size);
    const hz::fs::path src = hz::sandbox() / "m3gamec";
    const hz::fs::path loader = hz::sandbox() / "m3game";
    const hz::fs::path dst = hz::sandbox() / "game.z80";
    hz::put_file(src, in.data);
    if (in.loader) hz::put_file(loader, *in.loader);
    hz::remove_file(dst);

    const hz::outcome r = hz::convert(m3snap::conversion::mz, src, dst);
    hz::require(hz::get_file(src) == in.data, "the source is unchanged");
    hz::require(hz::get_file(loader) == in.loader, "the loader file is unchanged");
    hz::require(r.err.empty(), "-mz prints nothing on standard error itself");
    const std::optional<hz::bytes> z80 = hz::get_file(dst);
    hz::require(z80.has_value(), "the .Z80 file is created");
    if (in.data.size() < 211) {
        hz::require(r.error == msg::not_m3_file(src.string()), "short data header: not_m3_file");
        hz::require(z80->empty() && r.out.empty(), "short data header leaves an empty .Z80");
        return 0;
    }
    const layout l = FUZZ_128K ? extra_layout(in.data) : layout{};
    const std::vector<hz::z80_page> pages = hz::z80_pages(*z80);
    check_header(in.data, *z80);
    check_sound(in.loader, *z80, r);
    if (!l.complete) {
        hz::require(r.error == msg::not_m3_file(src.string()), "a missing extra page: not_m3_file");
        hz::require(pages.size() == 3 + l.raw_at.size(), "the pages before it stay written");
        return 0;
    }
    hz::require(r.error.empty(), "a data file whose pages are all found converts: " + r.error);
    check_pages(in.data, l, pages);
    return 0;
}

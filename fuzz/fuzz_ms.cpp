// M3 data file to .SNA (-ms) on any bytes as the data file.
#include "harness.hpp"
#include "m3_layout.hpp"
#include "messages.hpp"
#include "sna/sna.hpp"

namespace {

namespace reg = m3layout::reg;

// The three RAM blocks add up to 6912 + 1459 + 40781 = 49152 bytes, the whole 48K, so with its
// 27-byte header a full .SNA comes to 49179.
constexpr std::size_t screen_size = 6912;
constexpr std::size_t system_size = 1459;
constexpr std::size_t main_size = 40781;
constexpr std::size_t sna_size = 27 + screen_size + system_size + main_size;

// The .SNA header bytes that come from the data header by a rule of their own.
void check_header(const hz::bytes& data, const hz::bytes& sna) {
    // Has to come first: the checks below index the .SNA up to byte 26.
    hz::require(sna.size() >= 27 + system_size, ".SNA shorter than header and system block");
    const std::uint8_t irq = data[reg::irq];
    hz::require(sna[0] == data[reg::i] && sna[20] == data[reg::r],
                ".SNA I and R are the data header's");
    hz::require(sna[23] == data[reg::sp] && sna[24] == data[reg::sp + 1],
                ".SNA SP is copied unchanged");
    // The bit is kept in its place, so the byte is 0 or 4 and never 1.
    hz::require(sna[19] == (irq & 4), ".SNA IFF2 byte is bit 2 of the interrupt byte");
    hz::require(sna[25] == 1 + (irq & 1), ".SNA interrupt mode is 1 or 2 by bit 0");
    hz::require(sna[26] == 0, ".SNA border is 0 without -B");
}

// A raw block reaches the .SNA as the data file's bytes, 0xFF past its end.
void check_memory(const hz::bytes& data, const hz::bytes& sna) {
    // The word at 26 is where the main block ends and the screen block starts; the word at 28 is
    // the length of the screen block.
    const std::uint16_t offset = hz::word_at(data, 26);
    const std::uint16_t length = hz::word_at(data, 28);
    // The sum wraps at 16 bits: 65000 + 6912 gives 6376, and the system block is then expected at
    // that place in the file.
    const auto system = static_cast<std::uint16_t>(offset + length);
    // A block counts as raw when its size is the full one: 211 + 40781 = 40992 for the end of the
    // main block, 6912 for the screen.
    const bool raw_main = offset == 211 + main_size;
    const bool raw_screen = length == screen_size;
    if (raw_screen) {
        hz::require(hz::reads_as(data, offset, sna, 27, screen_size), "raw screen block copied");
        hz::require(hz::reads_as(data, system, sna, 27 + screen_size, system_size),
                    "system block directly behind a raw screen block");
    }
    if (raw_main) {
        // Keeps the two unsigned subtractions below from wrapping round.
        hz::require(sna.size() >= main_size + system_size + 27, ".SNA too short for raw main");
        // Counted from the end, as a compressed screen block may expand to some other length than
        // 6912.
        const std::size_t main_at = sna.size() - main_size;
        hz::require(hz::reads_as(data, 211, sna, main_at, main_size), "raw main block copied");
        hz::require(hz::reads_as(data, system, sna, main_at - system_size, system_size),
                    "system block directly before the main block");
    }
    if (raw_main && raw_screen) hz::require(sna.size() == sna_size, "raw 48K gives 49179 bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const hz::bytes data(bytes, bytes + size);
    const hz::fs::path src = hz::sandbox() / "m3gamec";
    const hz::fs::path dst = hz::sandbox() / "game.sna";
    hz::put_file(src, data);
    // The sandbox outlives a single input, so a file left by an earlier one would pass for the
    // output of this run.
    hz::remove_file(dst);

    const hz::outcome r = hz::convert(m3snap::conversion::ms, src, dst);
    hz::require(hz::get_file(src) == data, "the source is unchanged");
    hz::require(r.out.empty() && r.err.empty(), "-ms prints nothing itself");
    const std::optional<hz::bytes> sna = hz::get_file(dst);
    hz::require(sna.has_value(), "the .SNA file is created");
    // The size is tested first, so that byte 32, whose bit 2 is the 128K flag, is read only from a
    // whole header.
    if (size < 211 || (data[32] & 4)) {
        hz::require(r.error == msg::not_m3_file(src.string()), "short or 128K source: not_m3_file");
        hz::require(sna->empty(), "a refused source leaves an empty .SNA");
        return 0;
    }
    hz::require(r.error.empty(), "a 48K data file with a whole header converts: " + r.error);
    check_header(data, *sna);
    check_memory(data, *sna);
    return 0;
}

// .SNA to M3 (-sm) on any bytes as the .SNA file, and the data file back to .SNA.
#include <cstring>

#include "fixtures.hpp"
#include "harness.hpp"
#include "convert/conversions.hpp"
#include "m3_layout.hpp"
#include "messages.hpp"
#include "sna/sna.hpp"

namespace {

namespace reg = m3layout::reg;

// A header of 211 bytes and 49152 bytes of RAM, all blocks raw.
constexpr std::size_t data_size = 49363;
constexpr std::size_t sna_size = 49179;
// 49179 bytes as for 48K, 4 more for PC and paging, and five banks of 16384. The larger size has
// one bank more: the format repeats the bank paged in at 0xC000 when it is 2 or 5.
constexpr std::size_t sna_128k_size = 131103;
constexpr std::size_t sna_128k_twice_size = 147487;

// A loader file that is missing fails too, since an empty optional equals no value.
void check_loader(const std::optional<hz::bytes>& loader) {
    hz::require(loader == fx::m3_loader("m3gamec"),
                "the loader file is the template with the data file name");
}

// RAM address a lies at a - 0x4000 + 27 in the .SNA, that is a - 16357: 0x60B3 is 24755 and gives
// 8398. The caller passes at least 27 bytes, so the header can be indexed; RAM missing from a
// shorter file is expected as 0xFF.
void check_data_file(const hz::bytes& sna, const hz::bytes& data, const hz::outcome& r) {
    hz::require(data.size() == data_size, "the data file is 49363 bytes");
    hz::require(hz::reads_as(sna, 8398, data, 211, 40781), "main block is RAM from 0x60B3");
    hz::require(hz::reads_as(sna, 27, data, 40992, 6912), "screen block is RAM from 0x4000");
    hz::require(hz::reads_as(sna, 6939, data, 47904, 1459), "system block is RAM from 0x5B00");
    const auto sp = static_cast<std::uint16_t>(sna[23] | sna[24] << 8);
    // The .SNA holds no memory below 0x4000, so there is no stacked PC to fetch.
    if (sp < 0x4000) {
        hz::require(r.err == msg::rom_stack_warning, "SP below 0x4000 warns");
        hz::require(data[reg::pc] == 0xFB && data[reg::pc + 1] == 0xD8,
                    "SP in ROM keeps the template PC");
    } else {
        hz::require(r.err.empty(), "no warning for SP from 0x4000 on");
        // SP 0x4000 gives offset 27, the first RAM byte. SP 0xFFFF gives 49178, the last byte of a
        // 49179-byte file, and the high byte of the PC then reads as 0xFF.
        hz::require(hz::reads_as(sna, std::size_t{sp} - 16357, data, reg::pc, 2),
                    "PC is the word at SP");
    }
    hz::require(data[reg::sp] == sna[23] && data[reg::sp + 1] == sna[24], "SP copied unchanged");
    hz::require(data[reg::paging] == 0x10, "paging byte 0x10 without -L");
    // IFF2 with interrupt mode 2 gives 0x45. A mode byte other than 2, even 0, leaves bit 0 clear,
    // which stands for mode 1.
    const int irq = (sna[19] & 4) | 0x40 | (sna[25] == 2 ? 1 : 0);
    hz::require(data[reg::irq] == irq, "interrupt byte from IFF2 and the interrupt mode");
}

// A complete .SNA whose state M3 can hold comes back byte for byte through -ms.
void check_round_trip(const hz::bytes& sna, const hz::fs::path& data_path) {
    // The size test guards the indexing. The other tests admit just the values -ms can write: 0 or
    // 4 for IFF2, mode 1 or 2, and border 0. A longer file is let in, but only its first 49179
    // bytes are compared.
    const bool representable = sna.size() >= sna_size && (sna[19] & ~4) == 0 &&
                               (sna[25] == 1 || sna[25] == 2) && sna[26] == 0;
    if (!representable) return;
    const hz::fs::path back = hz::sandbox() / "back.sna";
    const hz::outcome r = hz::convert(m3snap::conversion::ms, data_path, back);
    hz::require(r.error.empty(), "the data file written converts back");
    const std::optional<hz::bytes> again = hz::get_file(back);
    hz::require(again && again->size() == sna_size &&
                    std::memcmp(again->data(), sna.data(), sna_size) == 0,
                "round trip through M3 gives the .SNA back");
}

// A 128K .SNA goes the way of -zm: the same outcome and the same files.
void check_as_zm(const hz::fs::path& src, const hz::outcome& sm,
                 const std::optional<hz::bytes>& loader, const std::optional<hz::bytes>& data) {
    // The data file takes the loader's name with a c added, so zm brings zmc, apart from the files
    // -sm has just written.
    const hz::fs::path zloader = hz::sandbox() / "zm";
    const hz::fs::path zdata = hz::sandbox() / "zmc";
    hz::remove_file(zloader);
    hz::remove_file(zdata);
    const hz::outcome zm = hz::convert(m3snap::conversion::zm, src, zloader);
    hz::require(sm.error == zm.error && sm.err == zm.err, "-sm of a 128K .SNA reports as -zm");
    // The loaders are compared by presence alone, because each carries the name of its own data
    // file and these differ. The data files must agree in every byte, or both be absent.
    hz::require(loader.has_value() == hz::get_file(zloader).has_value() &&
                    data == hz::get_file(zdata),
                "-sm of a 128K .SNA writes the files of -zm");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const hz::bytes sna(bytes, bytes + size);
    const hz::fs::path src = hz::sandbox() / "game.sna";
    const hz::fs::path loader = hz::sandbox() / "m3game";
    const hz::fs::path data = hz::sandbox() / "m3gamec";
    hz::put_file(src, sna);
    hz::remove_file(loader);
    hz::remove_file(data);

    const hz::outcome r = hz::convert(m3snap::conversion::sm, src, loader);
    hz::require(hz::get_file(src) == sna, "the source is unchanged");
    hz::require(r.out.empty(), "-sm prints nothing on standard output");
    // Decided by size alone and before the 48K checks, which expect a data file of 49363 bytes.
    if (size == sna_128k_size || size == sna_128k_twice_size) {
        check_as_zm(src, r, hz::get_file(loader), hz::get_file(data));
        return 0;
    }
    // Stands before the test for a short source, as the loader is written even when the .SNA is
    // then refused.
    check_loader(hz::get_file(loader));
    const std::optional<hz::bytes> written = hz::get_file(data);
    hz::require(written.has_value(), "the data file is created");
    if (size < 27) {
        hz::require(r.error == msg::not_sna_file(src.string()), "short .SNA: not_sna_file");
        hz::require(written->empty() && r.err.empty(), "short .SNA leaves an empty data file");
        return 0;
    }
    hz::require(r.error.empty(), "any .SNA of 27 bytes or more converts: " + r.error);
    check_data_file(sna, *written, r);
    check_round_trip(sna, data);
    return 0;
}

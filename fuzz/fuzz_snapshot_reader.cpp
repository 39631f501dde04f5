// The snapshot readers on any bytes: a file is read into a machine state or refused with
// the one line of a bad snapshot or an unstorable machine, never anything else.
#include <string>

#include "errors/errors.hpp"
#include "harness.hpp"
#include "convert/identify.hpp"

namespace {

const std::string name = "game";

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

void check_state(const m3snap::snapshot_read& r, std::span<const std::uint8_t> file) {
    const std::size_t size = file.size();
    // The size test guards the four reads, as the input may be empty.
    const bool szx =
        size >= 4 && file[0] == 'Z' && file[1] == 'X' && file[2] == 'S' && file[3] == 'T';
    // 49179 is a 27-byte header and 49152 bytes of RAM; the other two are the 128K sizes.
    const bool sna = size == 49179 || size == 131103 || size == 147487;
    // The signature wins over the size: a file of 49179 bytes that begins with ZXST must be
    // reported as .SZX, not .SNA.
    hz::require(starts_with(r.format, szx   ? ".SZX "
                                      : sna ? ".SNA "
                                            : ".Z80 version "),
                "the format is told by the signature, then by the size: " + r.format);
    const m3snap::machine& m = r.state;
    hz::require(m.im <= 2, "interrupt mode 0-2");
    hz::require(m.border <= 7, "border colour 0-7");
    // The test runs both ways: the flag must be set for exactly this format text, and clear for a
    // 128K .SNA and for the other formats.
    hz::require(m.pc_on_stack == (r.format == ".SNA 48K"), "only a 48K .SNA keeps the PC stacked");
    // An absent port value passes; a present one must have bit 0 clear.
    hz::require(!m.port_1ffd || (*m.port_1ffd & 1) == 0, "no all-RAM paging is read");
    for (const std::string& w : r.warnings)
        hz::require(!w.empty() && w.find('\n') == std::string::npos, "a warning is one sentence");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::span<const std::uint8_t> file(bytes, size);
    try {
        check_state(m3snap::read_snapshot(file, name), file);
    } catch (const m3snap::failure& e) {
        hz::require_snapshot_refusal(e.what(), name);
    }
    return 0;
}

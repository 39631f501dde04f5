// The .SZX reader on any bytes: a file is read into a machine state or refused with the one
// line of a bad snapshot or an unstorable machine, never anything else; read_snapshot takes
// every file with the signature to it; and the state read, written again as an .SZX file
// of the same machine id by the tests' writer, reads back as the same state.
#include <string>

#include "errors/errors.hpp"
#include "harness.hpp"
#include "convert/identify.hpp"
#include "szx/szx_reader.hpp"
#include "szx_files.hpp"

namespace {

const std::string name = "game.szx";

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

void check_state(const m3snap::snapshot_read& r) {
    hz::require(r.format.size() == 16 && starts_with(r.format, ".SZX version 1.") &&
                    r.format.back() >= '0' && r.format.back() <= '5',
                "the format names a version from 1.0 to 1.5: " + r.format);
    const m3snap::machine& m = r.state;
    hz::require(m.im <= 2, "interrupt mode 0-2");
    hz::require(m.border <= 7, "border colour 0-7");
    hz::require(!m.pc_on_stack, "the PC is a register of its own");
    hz::require(m.is_128k || m.port_7ffd == 0, "a 48K machine has no paging");
    hz::require(!m.port_1ffd || (m.is_128k && (*m.port_1ffd & 1) == 0),
                "port 0x1FFD of a 128K machine alone, never in all-RAM paging");
    for (const std::string& w : r.warnings)
        hz::require(!w.empty() && w.find('\n') == std::string::npos, "a warning is one sentence");
}

bool same_state(const m3snap::machine& a, const m3snap::machine& b) {
    return a.af == b.af && a.bc == b.bc && a.de == b.de && a.hl == b.hl && a.af_alt == b.af_alt &&
           a.bc_alt == b.bc_alt && a.de_alt == b.de_alt && a.hl_alt == b.hl_alt && a.ix == b.ix &&
           a.iy == b.iy && a.sp == b.sp && a.pc == b.pc && a.i == b.i && a.r == b.r &&
           a.iff1 == b.iff1 && a.iff2 == b.iff2 && a.im == b.im && a.border == b.border &&
           a.is_128k == b.is_128k && a.port_7ffd == b.port_7ffd && a.port_1ffd == b.port_1ffd &&
           a.sound_select == b.sound_select && a.sound == b.sound && a.ram == b.ram &&
           a.other_model == b.other_model;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::span<const std::uint8_t> file(bytes, size);
    std::string line;
    try {
        const m3snap::snapshot_read r = m3snap::read_szx(file, name);
        check_state(r);
        hz::require(same_state(m3snap::read_snapshot(file, name).state, r.state),
                    "read_snapshot takes the file to the .SZX reader");
        const hz::bytes again = szx::file(r.state, file[6]);
        hz::require(same_state(m3snap::read_szx(again, name).state, r.state),
                    "the state written again reads back the same");
    } catch (const m3snap::failure& e) {
        line = e.what();
        hz::require_snapshot_refusal(line, name);
    }
    if (!line.empty() && m3snap::has_szx_signature(file)) {
        std::string by_dispatch;
        try {
            m3snap::read_snapshot(file, name);
        } catch (const m3snap::failure& e) {
            by_dispatch = e.what();
        }
        hz::require(by_dispatch == line, "read_snapshot refuses the file alike: " + by_dispatch);
    }
    return 0;
}

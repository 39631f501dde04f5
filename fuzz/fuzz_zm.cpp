// Emulator snapshot to M3 (-zm, with and without -C) on any bytes as the source: the
// source stays as it was; a failure is one line with nothing created; a success gives a
// data file that -mz converts back to the machine the source holds.
#include <algorithm>

#include "harness.hpp"
#include "convert/identify.hpp"
#include "z80/z80.hpp"

namespace {

struct paths {
    hz::fs::path source = hz::sandbox() / "game";
    hz::fs::path loader = hz::sandbox() / "m3game";
    hz::fs::path data = hz::sandbox() / "m3gamec";
    hz::fs::path back = hz::sandbox() / "back.z80";
};

void clear(const paths& p) {
    for (const hz::fs::path& f : {p.loader, p.data, p.back})
        hz::remove_file(f);
}

bool one_line(const std::string& s) {
    return !s.empty() && s.find('\n') == s.size() - 1;
}

// The registers and RAM that the -mz file of the M3 snapshot holds against the source's:
// all alike, but for the two stack bytes the PC is pushed into.
void check_machine(const m3snap::machine& src, const m3snap::machine& got) {
    hz::require(got.af == src.af && got.bc == src.bc && got.de == src.de && got.hl == src.hl,
                "main registers come back");
    hz::require(got.af_alt == src.af_alt && got.bc_alt == src.bc_alt && got.de_alt == src.de_alt &&
                    got.hl_alt == src.hl_alt,
                "alternate registers come back");
    hz::require(got.ix == src.ix && got.iy == src.iy && got.i == src.i && got.r == src.r,
                "index registers, I and R come back");
    hz::require(got.iff2 == src.iff2 && got.is_128k == src.is_128k, "IFF2 and the model come back");
    if (!src.pc_on_stack) hz::require(got.pc == src.pc && got.sp == src.sp, "PC and SP come back");
    if (src.is_128k) hz::require(got.port_7ffd == src.port_7ffd, "the paging comes back");
    std::size_t differ = 0;
    for (std::size_t b = 0; b < m3snap::bank_count; ++b)
        if (src.is_128k || b == 0 || b == 2 || b == 5)
            for (std::size_t k = 0; k < m3snap::bank_size; ++k)
                differ += got.ram[b][k] != src.ram[b][k];
    hz::require(differ <= 2, "the RAM comes back but for the pushed PC");
}

// Runs -zm with `options`; returns whether it succeeded, having checked what it left.
bool check_zm(const hz::bytes& source, const paths& p, const std::vector<std::string>& options) {
    clear(p);
    std::vector<std::string> a = {"m3snap", "-zm", p.source.string(), p.loader.string()};
    a.insert(a.end(), options.begin(), options.end());
    int status = -1;
    const hz::outcome r = hz::run_program(a, status);
    hz::require(hz::get_file(p.source) == source, "the source is unchanged");
    hz::require(r.out.empty(), "-zm prints nothing on standard output");
    if (status != 0) {
        hz::require(status == 1, "a failure ends with status 1");
        hz::require(one_line(r.err), "a failure is exactly one line: " + r.err);
        hz::require(!hz::get_file(p.loader) && !hz::get_file(p.data), "a failure creates nothing");
        return false;
    }
    const std::optional<hz::bytes> loader = hz::get_file(p.loader);
    hz::require(loader && loader->size() == 361, "the loader file is complete");
    const hz::outcome back = hz::convert(m3snap::conversion::mz, p.data, p.back);
    hz::require(back.error.empty(), "-mz converts the data file back: " + back.error);
    const std::optional<hz::bytes> z80 = hz::get_file(p.back);
    hz::require(z80.has_value(), "-mz writes its .Z80 file");
    const m3snap::machine src = m3snap::read_snapshot(source, "game").state;
    check_machine(src, m3snap::read_snapshot(*z80, "back.z80").state);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const hz::bytes source(bytes, bytes + size);
    const paths p;
    hz::put_file(p.source, source);
    const bool plain = check_zm(source, p, {});
    const bool compressed = check_zm(source, p, {"-C"});
    hz::require(plain == compressed, "-C changes nothing about what is accepted");
    return 0;
}

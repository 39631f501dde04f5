// What every fuzz target shares: a private directory for the files of one run, the
// conversions run in process with their output captured, and invariant checks that end
// the run with a report when they fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run/cli.hpp"
#include "run/run.hpp"

namespace hz {

using bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A fresh directory of this process, made on first use under $TMPDIR.
const fs::path& sandbox();
void put_file(const fs::path& p, const bytes& b);
// The file's bytes, or nothing when there is no such file.
std::optional<bytes> get_file(const fs::path& p);
void remove_file(const fs::path& p);

// A broken invariant: prints what was expected and aborts, which libFuzzer reports as a
// crash with the input that caused it.
[[noreturn]] void broken(const std::string& what);
inline void require(bool ok, const std::string& what) {
    if (!ok) broken(what);
}

// What a run printed, and the one line of its fatal error ("" on success).
struct outcome {
    std::string error;
    std::string out;
    std::string err;
};

// Breaks unless `line` is the one line of a bad snapshot or an unstorable machine, naming
// the file `name`.
void require_snapshot_refusal(const std::string& line, const std::string& name);

// Runs a conversion routine on the named files, border 0 and no lock.
outcome convert(m3snap::conversion routine, const fs::path& in, const fs::path& out);
// Runs the whole program on an argument vector; `status` receives its exit status.
outcome run_program(std::vector<std::string> args, int& status);

// The byte the converter reads at `pos` of a file: 0xFF past its end.
inline std::uint8_t at(const bytes& f, std::size_t pos) {
    return pos < f.size() ? f[pos] : std::uint8_t{0xFF};
}
inline std::uint16_t word_at(const bytes& f, std::size_t pos) {
    return static_cast<std::uint16_t>(at(f, pos) | at(f, pos + 1) << 8);
}
// True when `file` from `pos` on reads as `expected` byte for byte (0xFF past its end).
bool reads_as(const bytes& file, std::size_t pos, const bytes& expected, std::size_t from,
              std::size_t n);

// The page blocks of a .Z80 file, each expanded by the tests' .Z80 reader: page number and
// its 16384 bytes. Breaks unless the file is a 55-byte header followed by blocks whose
// lengths add up to its size and each of which expands to exactly one page.
struct z80_page {
    std::uint8_t number;
    bytes memory;
};
std::vector<z80_page> z80_pages(const bytes& file);

} // namespace hz

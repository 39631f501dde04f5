// Test-only builders of snapshot files, and helpers to run the built program.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "run/cli.hpp"
#include "run/run.hpp"

namespace fx {

using bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Deterministic pseudo-random bytes.
bytes random_bytes(std::size_t n, std::uint32_t seed);
// Memory that compresses well and badly in places: attribute-like runs, code-like bytes,
// zero runs, and the bytes 0x37, 0xED, 0xCB scattered about.
bytes mixed_bytes(std::size_t n, std::uint32_t seed);

// The M3 run-length encoder, for tests only. Runs of `min_run` or more equal bytes become
// run records, every 0x37 is a one-byte run record (so literals never form the run marker),
// and the block always ends with a run record, so its decoding never depends on the bytes
// behind it.
bytes m3_encode(const bytes& data, std::size_t min_run = 7);
// A compressed extra page as stored in a data file: the length word, then the stream whose
// first two bytes sit at the end of the block. Decodes to `page` (16384 bytes).
bytes m3_page_block(const bytes& page);

// An M3 snapshot in memory, built into a data file by data_file().
struct m3_snapshot {
    m3_snapshot(); // a 48K snapshot: template header, zero memory, all blocks raw
    std::array<std::uint8_t, 211> header;
    bytes memory; // 49152 bytes, address 0x4000 first
    bool compress_main = false;
    bool compress_screen = false;
    bool is_128k = false;
    std::array<std::optional<bytes>, 5> pages; // as m3layout::extra_banks (128K only)
    std::array<bool, 5> compress_page{};

    void set_word(std::size_t off, std::uint16_t v);
    std::uint16_t word(std::size_t off) const;
    // Fills the register block with random values (interrupt byte 0x40-0x45 style).
    void random_registers(std::uint32_t seed);
    // The data file: header with block offsets, lengths, model flags and page table set.
    bytes data_file() const;
};

// The loader file that -sm writes for the data file whose name part is `data_name`: the
// template with that name in its name field, padded with 0xFF.
bytes m3_loader(const std::string& data_name);

// A .SNA file of 49179 bytes from a 27-byte header and 48K of RAM.
bytes sna_file(const std::array<std::uint8_t, 27>& header, const bytes& ram);
// A random complete .SNA: IFF2 byte 0 or 4, interrupt mode 1 or 2, border 0-7,
// SP from 0x4000 up.
bytes random_sna(std::uint32_t seed);

// a followed by b.
bytes join(bytes a, const bytes& b);

bytes read_file(const fs::path& p);
void write_file(const fs::path& p, const bytes& b);
std::string hex(const bytes& b, std::size_t max = 64);

// A fresh empty directory, removed with everything in it at the end of the scope: under
// the system's temporary folder ($TMPDIR), or under `parent`.
class temp_dir {
  public:
    temp_dir();
    explicit temp_dir(const fs::path& parent);
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // The names of the files now in the directory, sorted.
    std::vector<std::string> files() const;

  private:
    fs::path path_;
};

// A FIFO named `name`, fed `data` by a writer thread while it lives.
class fifo_source {
  public:
    fifo_source(const fs::path& name, bytes data);
    ~fifo_source();
    fifo_source(const fifo_source&) = delete;
    fifo_source& operator=(const fifo_source&) = delete;

  private:
    void feed();
    fs::path path_;
    bytes data_;
    void (*old_)(int) = nullptr;
    std::thread writer_;
};

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// The built m3snap.
fs::path m3snap_exe();
// Runs the built m3snap with `args` in `cwd`; argument 0 is `argv0` (default "m3snap"),
// standard input is /dev/null.
run_result run_m3snap(const std::vector<std::string>& args, const fs::path& cwd,
                      const std::string& argv0 = "m3snap");
// As run_m3snap, with `in_child` run in the new process just before the program starts
// (to close a descriptor, set a limit, or replace standard output).
run_result run_m3snap_with(const std::vector<std::string>& args, const fs::path& cwd,
                           const std::function<void()>& in_child);
// Runs another program the same way, standard input /dev/null.
run_result run_other(const fs::path& program, const std::vector<std::string>& args,
                     const fs::path& cwd);
// The same with `in_child` run in the new process just before the program starts.
run_result run_other_with(const fs::path& program, const std::vector<std::string>& args,
                          const fs::path& cwd, const std::function<void()>& in_child);

// Runs a shell command in `dir`; its standard output, and its status in `status`.
std::string shell(const fs::path& dir, const std::string& command, int& status);
// The same, where any status but 0 throws.
std::string shell_ok(const fs::path& dir, const std::string& command);

// The listing fuse-emulator-utils' listbasic gives of the BASIC program `program` (no
// +3DOS header), wrapped in a .TAP file of a header block and a data block.
std::string listbasic(const fs::path& dir, const bytes& program, std::uint16_t autostart);

// The command the command line `args` after argument 0 `prog` makes.
m3snap::command parse(const std::string& prog, const std::vector<std::string>& args);

// The line of the fatal error that `f` ends with, or "" when it returns.
std::string fatal_line(const std::function<void()>& f);

// Runs a conversion routine in process on the job the command line would make. Returns
// the fatal message, or "" on success.
std::string convert_in_process(m3snap::conversion routine, const std::string& in,
                               const std::string& out, std::uint8_t border = 0,
                               std::uint8_t lock = 0);

} // namespace fx

/*
 * Builds the test inputs and runs programs on them. Seeded generators fill memory images, which
 * the M3 encoder and the snapshot object turn into data files whose header lengths match their
 * blocks, and the .SNA and .TAP builders do likewise for their formats. Programs under test run in
 * a forked child, in a given directory, with output captured in unlinked temporary files that the
 * parent reads after the child ends. A FIFO source can feed such a child from a thread of the test
 * process. Setup errors throw std::runtime_error, while a child's failure comes back as a status.
 */
#include "fixtures.hpp"

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "errors/errors.hpp"
#include "run/job.hpp"
#include "run/run.hpp"
#include "m3/header.hpp"
#include "m3/loader.hpp"
#include "m3_layout.hpp"

namespace fx {

// Keeps the low byte of each generator output. The standard fixes the sequence of mt19937, so a
// seed names the same bytes on every platform.
bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    bytes b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(gen());
    return b;
}

// Strings together stretches of 1 to 300 bytes, each of one of four kinds, so that an encoder
// meets long runs, short repeats and noise in one input. The order of the draws decides the
// result: one more or one fewer call of gen() changes all bytes that follow for a given seed.
bytes mixed_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    static constexpr std::uint8_t code[] = {0x3E, 0xED, 0xB0, 0xCB, 0x37, 0x21, 0xCD, 0xC9,
                                            0x00, 0xFF, 0x11, 0x01, 0x18, 0x28, 0x7E, 0x23};
    bytes b;
    b.reserve(n);
    while (b.size() < n) {
        const std::size_t len = 1 + gen() % 300;
        switch (gen() % 4) {
        case 0: // attribute-like runs
            b.insert(b.end(), len, static_cast<std::uint8_t>(0x38 + gen() % 8));
            break;
        case 1: // zero run
            b.insert(b.end(), len, 0);
            break;
        case 2: // code-like bytes from a small alphabet
            for (std::size_t i = 0; i < len; ++i)
                b.push_back(code[gen() % 16]);
            break;
        default: // noise
            for (std::size_t i = 0; i < len; ++i)
                b.push_back(static_cast<std::uint8_t>(gen()));
        }
    }
    // The last stretch may overshoot n by up to 299 bytes; this cuts it off.
    b.resize(n);
    return b;
}

namespace {

// The count goes low byte first and has to fit 16 bits. A run of 30000 (0x7530) zeros gives 30 75
// 00 37 ED CB.
void emit_record(bytes& out, std::size_t n, std::uint8_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), v, 0x37,
                           0xED, 0xCB});
}

} // namespace

// Turns runs into six-byte records and copies shorter ones as they are. With min_run 7, the bytes
// 05 05 37 become 05 05, then 01 00 37 37 ED CB. Empty input gives empty output.
bytes m3_encode(const bytes& data, std::size_t min_run) {
    constexpr std::size_t max_record = 30000;
    bytes out;
    std::size_t i = 0;
    while (i < data.size()) {
        const std::uint8_t b = data[i];
        std::size_t run = 1;
        // A longer run is split here: 70000 equal bytes are taken as 30000, 30000 and 10000, and
        // each piece is judged by itself against min_run.
        while (i + run < data.size() && data[i + run] == b && run < max_record)
            ++run;
        const bool last = i + run == data.size();
        // A 0x37 is put in a record even when alone, so copied bytes can never start the 37 ED CB
        // that marks a record. The final run is a record whatever its length, so non-empty output
        // always ends in that marker.
        if (run >= min_run || b == 0x37 || last)
            emit_record(out, run, b);
        else
            out.insert(out.end(), run, b);
        i += run;
    }
    return out;
}

// Makes room for a length word in front by moving the first two encoded bytes to the end. For 100
// encoded bytes the block is 102 long: 66 00, then encoded bytes 2 to 99, then bytes 0 and 1. The
// page must not be empty, as those two bytes have to exist.
bytes m3_page_block(const bytes& page) {
    const bytes e = m3_encode(page);
    const std::size_t length = e.size() + 2;
    // The length counts itself and must fit its word. 16384 is refused because it is the size of a
    // raw 16K page, and the length could then not tell the two apart.
    if (length > 0xFFFF || length == 16384) throw std::runtime_error("page block length");
    bytes block(length);
    block[0] = static_cast<std::uint8_t>(length);
    block[1] = static_cast<std::uint8_t>(length >> 8);
    std::copy(e.begin() + 2, e.end(), block.begin() + 2);
    block[length - 2] = e[0];
    block[length - 1] = e[1];
    return block;
}

// Starts from the program's own header template and 48K of zeros, so a test sets only what it
// cares about.
m3_snapshot::m3_snapshot() : memory(49152, 0) {
    std::copy(m3snap::m3dtemplate.begin(), m3snap::m3dtemplate.end(), header.begin());
}

// Low byte first, as on the Z80: 0x1234 is stored as 34 12.
void m3_snapshot::set_word(std::size_t off, std::uint16_t v) {
    header[off] = static_cast<std::uint8_t>(v);
    header[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t m3_snapshot::word(std::size_t off) const {
    return static_cast<std::uint16_t>(header[off] | header[off + 1] << 8);
}

// Fills 28 header bytes from the PC field on. The irq byte is set after the copy, so the copy
// cannot overwrite it; it ends up as 0x40, 0x41, 0x44 or 0x45.
void m3_snapshot::random_registers(std::uint32_t seed) {
    const bytes r = random_bytes(28, seed);
    std::copy(r.begin(), r.end(), header.begin() + m3layout::reg::pc);
    header[m3layout::reg::irq] = static_cast<std::uint8_t>(0x40 | (r[20] & 0x05));
}

// Splits the 48K into 6912 bytes of screen, 1459 of system area and 40781 of main memory, encodes
// what the flags ask for, and puts the blocks behind a header that describes them.
bytes m3_snapshot::data_file() const {
    const bytes screen(memory.begin(), memory.begin() + 6912);
    const bytes system(memory.begin() + 6912, memory.begin() + 8371);
    const bytes main(memory.begin() + 8371, memory.end());
    const bytes main_stored = compress_main ? m3_encode(main) : main;
    const bytes screen_stored = compress_screen ? m3_encode(screen) : screen;
    if (main_stored.size() + 211 > 0xFFFF || screen_stored.size() > 0xFFFF)
        throw std::runtime_error("block too long for its length field");
    // The stored size alone shows whether a block is compressed, so a compressed block that
    // happens to have the raw size is refused, and so is a raw block of any other size.
    if (compress_main == (main_stored.size() == 40781) ||
        compress_screen == (screen_stored.size() == 6912))
        throw std::runtime_error("compressed block has its raw size");

    // The lengths and flags go into a copy, so the object stays as the test set it and can be
    // written again with other options.
    m3_snapshot s = *this;
    // This length includes 211 bytes besides the main block: an uncompressed one gives 211 + 40781
    // = 40992.
    s.set_word(26, static_cast<std::uint16_t>(211 + main_stored.size()));
    s.set_word(28, static_cast<std::uint16_t>(screen_stored.size()));
    s.header[32] = static_cast<std::uint8_t>((header[32] & ~0x04) | (is_128k ? 0x04 : 0));
    bytes tail;
    if (is_128k) {
        for (std::size_t k = 0; k < pages.size(); ++k) {
            if (!pages[k]) continue;
            const m3layout::extra_bank& e = m3layout::extra_banks[k];
            const bytes stored = compress_page[k] ? m3_page_block(*pages[k]) : *pages[k];
            // Bits are only added: a bank bit already set in the header stays set even if its page
            // is absent.
            s.header[e.mask_byte] |= e.mask_bit;
            s.set_word(e.length_at, static_cast<std::uint16_t>(stored.size()));
            tail.insert(tail.end(), stored.begin(), stored.end());
        }
    }
    bytes out(s.header.begin(), s.header.end());
    // The file order is not the memory order: main memory comes before the screen, the system area
    // follows both, and the extra pages come last, in table order.
    for (const bytes* b :
         std::initializer_list<const bytes*>{&main_stored, &screen_stored, &system, &tail})
        out.insert(out.end(), b->begin(), b->end());
    return out;
}

bytes m3_loader(const std::string& data_name) {
    bytes l(m3snap::m3loader_template.begin(), m3snap::m3loader_template.end());
    // The name field is nine bytes at offset 233, padded with 0xFF: "game" is followed by five of
    // them. A longer name is cut without an error.
    for (std::size_t j = 0; j < 9; ++j)
        l[233 + j] = j < data_name.size() ? static_cast<std::uint8_t>(data_name[j]) : 0xFF;
    return l;
}

bytes sna_file(const std::array<std::uint8_t, 27>& header, const bytes& ram) {
    bytes out(header.begin(), header.end());
    out.insert(out.end(), ram.begin(), ram.end());
    return out;
}

bytes random_sna(std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::array<std::uint8_t, 27> h{};
    for (auto& x : h)
        x = static_cast<std::uint8_t>(gen());
    // These bytes are narrowed to values a 48K .SNA can hold: IFF2 in bit 2, interrupt mode 1 or
    // 2, and a border colour from 0 to 7.
    h[19] = (gen() & 1) ? 4 : 0;
    h[25] = static_cast<std::uint8_t>(1 + gen() % 2);
    h[26] = static_cast<std::uint8_t>(gen() % 8);
    // Keeps SP in RAM, from 0x4000 to 0xFFFF.
    const auto sp = static_cast<std::uint16_t>(0x4000 + gen() % 0xC000);
    h[23] = static_cast<std::uint8_t>(sp);
    h[24] = static_cast<std::uint8_t>(sp >> 8);
    // The memory gets a seed of its own, so it does not repeat the generator sequence used for the
    // header.
    return sna_file(h, mixed_bytes(49152, seed ^ 0x5A5A5A5Au));
}

bytes join(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Shows at most max bytes, for failure messages: 01 02 03 with max 2 gives "01 02 ...".
std::string hex(const bytes& b, std::size_t max) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < b.size() && i < max; ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", b[i]);
        s += buf;
    }
    if (b.size() > max) s += "...";
    return s;
}

temp_dir::temp_dir() : temp_dir(fs::temp_directory_path()) {}

temp_dir::temp_dir(const fs::path& parent) {
    std::string tmpl = (parent / "m3snap-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

temp_dir::~temp_dir() {
    // The error_code form is used because a destructor must not throw; a directory that cannot be
    // removed is left behind.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> temp_dir::files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_))
        names.push_back(e.path().filename());
    // Directory iteration has no set order, so the names are sorted to be comparable with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

fifo_source::fifo_source(const fs::path& name, bytes data) : path_(name), data_(std::move(data)) {
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    // SIGPIPE is ignored before the thread starts, so a reader that closes early makes write fail
    // instead of killing the test process. The setting is process-wide, so overlapping sources
    // must end in reverse order of creation.
    old_ = std::signal(SIGPIPE, SIG_IGN);
    writer_ = std::thread([this] { feed(); });
}

fifo_source::~fifo_source() {
    // Releases the writer should the program not have opened the FIFO.
    const int release = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    writer_.join();
    if (release >= 0) close(release);
    // Only after the join: a writer still running could otherwise raise SIGPIPE with its old
    // action restored.
    std::signal(SIGPIPE, old_);
}

void fifo_source::feed() {
    // Blocks until a reader opens the FIFO, which is why this runs in its own thread.
    const int fd = open(path_.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (std::size_t done = 0; done < data_.size();) {
        // A pipe may take only part of the data, so the loop continues from what was accepted.
        // Errors end it quietly, and the close then gives the reader its end of file.
        const ssize_t n = write(fd, data_.data() + done, data_.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

fs::path m3snap_exe() {
    return M3SNAP_EXE;
}

namespace {

std::string slurp_fd(int fd) {
    std::string s;
    // The child wrote through a duplicate of this descriptor and shares its file offset, which now
    // stands at the end of the output.
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return s;
}

int capture_fd() {
    char name[] = "/tmp/m3snap-out-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    // The file lives on until its last descriptor closes, so nothing is left on disk. Being a file
    // and not a pipe, it takes output of any length while the parent only waits.
    unlink(name);
    return fd;
}

// Program path and argv[0] are separate, so a test can choose the name the program sees. A
// relative path would be looked up from cwd, since the child changes directory before execv.
run_result run_program(const fs::path& program, const std::vector<std::string>& args,
                       const fs::path& cwd, const std::string& argv0,
                       const std::function<void()>& in_child) {
    const std::string exe = program.string();
    std::vector<std::string> all{argv0};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, which must not change from here on.
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = capture_fd();
    const int err = capture_fd();
    // Empties the stdio buffers so that the child does not inherit pending text that could be
    // written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Runs after the redirection and just before execv, so what it changes, such as resource
        // limits, applies to the program alone and its output is captured.
        if (in_child) in_child();
        execv(exe.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and destructors that belong
        // to the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run_result r;
    // Death by a signal is reported as a shell does: SIGSEGV, 11, gives 139.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp_fd(out);
    r.err = slurp_fd(err);
    return r;
}

} // namespace

run_result run_m3snap(const std::vector<std::string>& args, const fs::path& cwd,
                      const std::string& argv0) {
    return run_program(m3snap_exe(), args, cwd, argv0, {});
}

run_result run_m3snap_with(const std::vector<std::string>& args, const fs::path& cwd,
                           const std::function<void()>& in_child) {
    return run_program(m3snap_exe(), args, cwd, "m3snap", in_child);
}

run_result run_other(const fs::path& program, const std::vector<std::string>& args,
                     const fs::path& cwd) {
    return run_program(program, args, cwd, program.filename().string(), {});
}

run_result run_other_with(const fs::path& program, const std::vector<std::string>& args,
                          const fs::path& cwd, const std::function<void()>& in_child) {
    return run_program(program, args, cwd, program.filename().string(), in_child);
}

std::string shell(const fs::path& dir, const std::string& command, int& status) {
    const fs::path out = dir / "shell.out";
    status = std::system(
        ("cd '" + dir.string() + "' && " + command + " >'" + out.string() + "' 2>/dev/null")
            .c_str());
    const bytes b = fs::exists(out) ? read_file(out) : bytes{};
    return std::string(b.begin(), b.end());
}

std::string shell_ok(const fs::path& dir, const std::string& command) {
    int status = 0;
    std::string out = shell(dir, command, status);
    if (status != 0) throw std::runtime_error("failed: " + command);
    return out;
}

namespace {

// A .TAP block: its length, then the flag byte, the data and their XOR.
bytes tap_block(std::uint8_t flag, const bytes& data) {
    // The length counts the flag and the check byte too: the 17-byte header below gives 19, stored
    // as 13 00.
    bytes block = {static_cast<std::uint8_t>(data.size() + 2),
                   static_cast<std::uint8_t>((data.size() + 2) >> 8), flag};
    std::uint8_t check = flag;
    for (const std::uint8_t b : data) {
        block.push_back(b);
        check ^= b;
    }
    block.push_back(check);
    return block;
}

} // namespace

// Wraps the BASIC program as a tape file, a header block and a data block, since that is what the
// listbasic tool reads. Throws if the tool fails.
std::string listbasic(const fs::path& dir, const bytes& program, std::uint16_t autostart) {
    bytes header = {0x00, 'D', 'I', 'S', 'K', ' ', ' ', ' ', ' ', ' ', ' '};
    // The third word, where the variables start, equals the program length, so the whole block
    // counts as program.
    for (const std::uint16_t word : {static_cast<std::uint16_t>(program.size()), autostart,
                                     static_cast<std::uint16_t>(program.size())}) {
        header.push_back(static_cast<std::uint8_t>(word));
        header.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    write_file(dir / "program.tap", join(tap_block(0x00, header), tap_block(0xFF, program)));
    return shell_ok(dir, "listbasic program.tap");
}

m3snap::command parse(const std::string& prog, const std::vector<std::string>& args) {
    std::vector<std::string> storage{prog};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    // The closing null is part of argv but not of the count passed on, as in main.
    argv.push_back(nullptr);
    return m3snap::parse_command_line(static_cast<int>(storage.size()), argv.data());
}

// An empty result means that no m3snap::failure was thrown; other exceptions pass through to the
// test.
std::string fatal_line(const std::function<void()>& f) {
    try {
        f();
    } catch (const m3snap::failure& e) {
        return e.line_for("m3snap");
    }
    return "";
}

// Runs a conversion without a child process and returns its error line, empty on success. Any
// non-zero lock counts as set.
std::string convert_in_process(m3snap::conversion routine, const std::string& in,
                               const std::string& out, std::uint8_t border, std::uint8_t lock) {
    const m3snap::job j{in, out, {border, lock != 0, false}};
    return fatal_line([&] { m3snap::run_conversion(routine, j); });
}

} // namespace fx

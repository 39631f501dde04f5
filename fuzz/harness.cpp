/*
 * Gives the fuzz targets their file access, in-process converter runs and checks. Each failed
 * check goes through broken, which aborts, so callers need no error path. convert and run_program
 * both run inside captured, which swaps the process-wide stdout and stderr, so two runs must not
 * overlap. convert turns the exceptions it expects into the outcome's error text, while
 * run_program leaves reporting to the program and hands back its status. put_file and get_file
 * work on raw descriptors and never touch the swapped streams.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "run/cli.hpp"
#include "errors/errors.hpp"
#include "run/job.hpp"
#include "run/run.hpp"
#include "z80_reader.hpp"

namespace hz {

const fs::path& sandbox() {
    static const fs::path dir = [] {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // string, and the finished name is read back from it.
        std::string tmpl = (fs::temp_directory_path() / "m3snap-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) broken("cannot make the sandbox directory");
        return fs::path(tmpl);
    }();
    return dir;
}

void put_file(const fs::path& p, const bytes& b) {
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    require(fd >= 0, "cannot write " + p.string());
    // An empty vector may have a null data pointer, so write is skipped for it. A short write
    // counts as a failure, since a truncated source would make later comparisons meaningless.
    const bool ok = b.empty() || write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
    close(fd);
    require(ok, "cannot write " + p.string());
}

std::optional<bytes> get_file(const fs::path& p) {
    const int fd = open(p.c_str(), O_RDONLY);
    if (fd < 0) return std::nullopt;
    bytes b;
    std::uint8_t buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        b.insert(b.end(), buf, buf + n);
    close(fd);
    return b;
}

void remove_file(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

void broken(const std::string& what) {
    std::fprintf(stderr, "\nBROKEN INVARIANT: %s\n", what.c_str());
    std::abort();
}

void require_snapshot_refusal(const std::string& line, const std::string& name) {
    require(line.rfind("Bad snapshot file " + name + ": ", 0) == 0 ||
                line.rfind("Cannot store " + name + " as an M3 snapshot: ", 0) == 0,
            "a refusal names the file and says why: " + line);
    require(line.size() > 1 && line.back() == '\n' && line.find('\n') == line.size() - 1,
            "a refusal is one line: " + line);
}

namespace {

// Points stdout and stderr (assignable streams in glibc) at memory while `body` runs.
template <class Body> outcome captured(Body body) {
    char* out_buf = nullptr;
    char* err_buf = nullptr;
    std::size_t out_len = 0;
    std::size_t err_len = 0;
    std::FILE* out = open_memstream(&out_buf, &out_len);
    std::FILE* err = open_memstream(&err_buf, &err_len);
    require(out && err, "cannot capture the output");
    std::FILE* saved_out = stdout;
    std::FILE* saved_err = stderr;
    stdout = out;
    stderr = err;
    outcome r;
    body(r);
    stdout = saved_out;
    stderr = saved_err;
    // A memory stream settles its buffer pointer and length only when flushed or closed, so both
    // are closed before the text is copied. The buffers belong to the caller and are freed
    // afterwards.
    std::fclose(out);
    std::fclose(err);
    r.out.assign(out_buf, out_len);
    r.err.assign(err_buf, err_len);
    std::free(out_buf);
    std::free(err_buf);
    return r;
}

} // namespace

outcome convert(m3snap::conversion routine, const fs::path& in, const fs::path& out) {
    const m3snap::job j{in.string(), out.string()};
    return captured([&](outcome& r) {
        try {
            m3snap::run_conversion(routine, j);
        } catch (const m3snap::failure& e) {
            r.error = e.line_for("m3snap");
        } catch (const std::bad_alloc&) {
            r.error = m3snap::out_of_memory_line;
        }
    });
}

outcome run_program(std::vector<std::string> args, int& status) {
    // The pointers lead into the strings of args, which is this function's own copy and outlives
    // the run. The closing null is not counted in the argument count.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return captured(
        [&](outcome&) { status = m3snap::run(static_cast<int>(args.size()), argv.data()); });
}

bool reads_as(const bytes& file, std::size_t pos, const bytes& expected, std::size_t from,
              std::size_t n) {
    if (from + n > expected.size()) return false;
    // With a 10-byte file, pos 8 and n 4, present is 2: two bytes are compared and the other two
    // expected bytes must be 0xFF.
    const std::size_t present = pos < file.size() ? std::min(n, file.size() - pos) : 0;
    if (present > 0 && std::memcmp(file.data() + pos, expected.data() + from, present) != 0)
        return false;
    const auto tail = expected.begin() + static_cast<std::ptrdiff_t>(from + present);
    return std::all_of(tail, tail + static_cast<std::ptrdiff_t>(n - present),
                       [](std::uint8_t b) { return b == 0xFF; });
}

std::vector<z80_page> z80_pages(const bytes& file) {
    std::vector<z80_page> pages;
    try {
        for (const z80r::block& b : z80r::blocks(file)) {
            z80_page p{b.page, z80r::decode_block(b.data)};
            require(p.memory.size() == 16384, ".Z80 block does not expand to 16384 bytes");
            pages.push_back(std::move(p));
        }
    } catch (const std::runtime_error& e) {
        broken(std::string("unreadable .Z80 file: ") + e.what());
    }
    return pages;
}

} // namespace hz

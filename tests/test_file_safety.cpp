// Files the program must not lose and failures it must not hide: a destination that is the
// loader file of the snapshot being read, a same-file check that cannot be made, closed
// standard descriptors, a file-size limit and a pipe that no one reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "m3/loader.hpp"
#include "support/fixtures.hpp"
#include "support/messages.hpp"

namespace {

using fx::bytes;
namespace fs = fx::fs;

// Every file in a directory with its contents.
std::map<std::string, bytes> contents(const fx::temp_dir& dir) {
    std::map<std::string, bytes> all;
    for (const std::string& name : dir.files())
        all[name] = fx::read_file(dir / name);
    return all;
}

bytes data_file(bool is_128k) {
    fx::m3_snapshot s;
    s.random_registers(7);
    s.memory = fx::random_bytes(49152, 11);
    s.is_128k = is_128k;
    if (is_128k) s.pages[2] = fx::mixed_bytes(16384, 13);
    return s.data_file();
}

// The loader file, with sound registers of its own.
bytes loader_file() {
    bytes b(m3snap::m3loader_template.begin(), m3snap::m3loader_template.end());
    for (std::size_t i = 0; i < 16; ++i)
        b[m3snap::loader_field::sound + i] = static_cast<std::uint8_t>(0xA0 + i);
    return b;
}

// A directory holding the data file m3gamec and its loader file m3game.
void put_snapshot(const fx::temp_dir& dir, bool is_128k) {
    fx::write_file(dir / "m3gamec", data_file(is_128k));
    fx::write_file(dir / "m3game", loader_file());
}

// ---- A .Z80 destination that is the loader file ---------------------------------------

struct loader_spelling {
    const char* name;
    std::string destination;
    void (*make)(const fx::temp_dir&); // makes the other name of the loader, if any
};

TEST(LoaderIsKept, DestinationThatIsTheLoaderIsRefusedAndTheLoaderStays) {
    const std::vector<loader_spelling> spellings = {
        {"its name", "m3game", [](const fx::temp_dir&) {}},
        {"dot slash", "./m3game", [](const fx::temp_dir&) {}},
        {"upper-case data name", "m3game",
         [](const fx::temp_dir& dir) { fs::rename(dir / "m3gamec", dir / "m3gameC"); }},
        {"symlink", "link",
         [](const fx::temp_dir& dir) { fs::create_symlink("m3game", dir / "link"); }},
        {"hard link", "hard",
         [](const fx::temp_dir& dir) { fs::create_hard_link(dir / "m3game", dir / "hard"); }},
    };
    for (const bool is_128k : {false, true}) {
        for (const loader_spelling& s : spellings) {
            SCOPED_TRACE(std::string(s.name) + (is_128k ? ", 128K" : ", 48K"));
            fx::temp_dir dir;
            put_snapshot(dir, is_128k);
            s.make(dir);
            const auto before = contents(dir);
            const std::string source = fs::exists(dir / "m3gameC") ? "m3gameC" : "m3gamec";
            const fx::run_result r = fx::run_m3snap({"-mz", source, s.destination}, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, msg::cannot_create("m3snap", s.destination));
            EXPECT_EQ(contents(dir), before);
        }
    }
}

TEST(LoaderIsKept, OtherDestinationStillGetsTheLoadersSoundRegisters) {
    fx::temp_dir dir;
    put_snapshot(dir, true);
    const fx::run_result r = fx::run_m3snap({"-mz", "m3gamec", "game.z80"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const bytes z80 = fx::read_file(dir / "game.z80");
    const bytes loader = loader_file();
    EXPECT_TRUE(std::equal(z80.begin() + 39, z80.begin() + 55, loader.begin() + 260));
}

TEST(LoaderIsKept, LoaderThatIsAFifoDoesNotHoldUpA48KConversion) {
    fx::temp_dir dir;
    fx::write_file(dir / "m3gamec", data_file(false));
    ASSERT_EQ(mkfifo((dir / "m3game").c_str(), 0600), 0);
    const fx::run_result r = fx::run_m3snap({"-mz", "m3gamec", "game.z80"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "game.z80"));
}

// ---- A same-file check that cannot be made ---------------------------------------------

// The lines strace writes about the paths it was given, taken out of standard error.
std::string without_strace_notes(const std::string& err) {
    std::string kept;
    for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
        if (err.compare(at, 8, "strace: ") != 0) kept += err.substr(at, end - at);
        at = end;
    }
    return kept;
}

// With every status query of the file failing, the program cannot tell whether the
// destination is the source, so it refuses it and leaves it as it is.
TEST(SameFileCheck, RefusesWhenTheFilesCannotBeCompared) {
    ASSERT_TRUE(fs::exists("/usr/bin/strace")) << "strace is missing (scripts/test.sh installs it)";
    struct row {
        std::vector<std::string> args;
        std::string refused;
    };
    const std::vector<row> rows = {
        {{"-ms", "m3gamec", "m3gamec"}, "m3gamec"},
        {{"-ms", "m3gamec", "./m3gamec"}, "./m3gamec"},
        {{"-mz", "m3gamec", "m3gamec"}, "m3gamec"},
        {{"-sm", "game.sna", "game.sna"}, "game.sna"},
        {{"-zm", "game.sna", "game.sna"}, "game.sna"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        fx::temp_dir dir;
        put_snapshot(dir, false);
        fx::write_file(dir / "game.sna", fx::random_sna(5));
        const auto before = contents(dir);
        // Only the status queries of the file itself fail, through any name or handle.
        const std::string file = (dir / c.refused).lexically_normal().string();
        // strace matches a path as it is written, and a handle by the absolute name of
        // its file, so the file is named each way.
        std::vector<std::string> args = {
            "-f", "-qq",     "-o", "/dev/null", "-P", c.args[1],
            "-P", c.refused, "-P", file,        "-e", "inject=fstat,newfstatat:error=EIO"};
        // A sanitizer build's leak checker cannot run under strace.
        const char* asan = std::getenv("ASAN_OPTIONS");
        args.push_back("-E");
        args.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
        args.push_back(fx::m3snap_exe().string());
        args.insert(args.end(), c.args.begin(), c.args.end());
        const fx::run_result r = fx::run_other("/usr/bin/strace", args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(without_strace_notes(r.err),
                  msg::cannot_create(fx::m3snap_exe().string(), c.refused));
        EXPECT_EQ(contents(dir), before);
    }
}

// ---- Closed standard descriptors --------------------------------------------------------

struct conversion_case {
    const char* name;
    std::vector<std::string> args;
};

// Conversions that write a warning on standard error or a notice on standard output.
std::vector<conversion_case> talking_conversions() {
    return {
        {"-sm, stack in the ROM", {"-sm", "rom.sna", "m3rom"}},
        {"-mz, 128K without loader", {"-mz", "lonec", "lone.z80"}},
        {"-ms", {"-ms", "m3gamec", "game.sna"}},
        {"-mz", {"-mz", "m3gamec", "game.z80"}},
    };
}

void put_talking_inputs(const fx::temp_dir& dir) {
    put_snapshot(dir, false);
    bytes rom = fx::random_sna(3);
    rom[23] = 0xFF; // SP 0x3FFF
    rom[24] = 0x3F;
    fx::write_file(dir / "rom.sna", rom);
    fx::write_file(dir / "lonec", data_file(true));
}

TEST(ClosedStandardDescriptors, NoOutputFileTakesTheirPlace) {
    for (const conversion_case& c : talking_conversions()) {
        fx::temp_dir reference;
        put_talking_inputs(reference);
        ASSERT_EQ(fx::run_m3snap(c.args, reference.path()).status, 0) << c.name;
        // The files the program opens take the lowest free descriptors, so a set of closed
        // ones puts the source, the destination or both where a message would go.
        const std::vector<std::vector<int>> closed_sets = {{0}, {1}, {2}, {1, 2}, {0, 1, 2}};
        for (const std::vector<int>& closed : closed_sets) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(closed.size()) +
                         " closed from " + std::to_string(closed.front()));
            fx::temp_dir dir;
            put_talking_inputs(dir);
            const fx::run_result r = fx::run_m3snap_with(c.args, dir.path(), [&closed] {
                for (const int fd : closed)
                    close(fd);
            });
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(contents(dir), contents(reference));
        }
    }
}

// ---- Writes that fail without a signal --------------------------------------------------

// The signals take their default action in the program unless it sets them aside itself.
void default_signals() {
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
}

// What is left in the pipe whose read end is `fd`, which is then closed.
std::string drain(int fd) {
    std::string s;
    char buf[256];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return s;
}

TEST(FailedWrites, FileSizeLimitGivesWriteError) {
    struct row {
        std::vector<std::string> args;
        std::vector<std::string> outputs; // in the order they are written
    };
    const std::vector<row> rows = {
        {{"-ms", "m3gamec", "game.sna"}, {"game.sna"}},
        {{"-mz", "lonec", "lone.z80"}, {"lone.z80"}},
        {{"-sm", "game.sna", "m3new"}, {"m3new", "m3newc"}},
        {{"-zm", "game.sna", "m3new"}, {"m3new", "m3newc"}},
        {{"-zm", "game.sna", "m3new", "-C"}, {"m3new", "m3newc"}},
    };
    for (const row& c : rows) {
        fx::temp_dir reference;
        put_talking_inputs(reference);
        fx::write_file(reference / "game.sna", fx::random_sna(9));
        ASSERT_EQ(fx::run_m3snap(c.args, reference.path()).status, 0);
        std::uintmax_t written = 0; // by the outputs before the one that fails
        for (const std::string& out : c.outputs) {
            const std::uintmax_t size = fs::file_size(reference / out);
            for (const std::uintmax_t limit :
                 {std::uintmax_t{0}, std::uintmax_t{1}, std::uintmax_t{27}, std::uintmax_t{4096},
                  size / 2, size - 1}) {
                if (limit >= size) continue;
                SCOPED_TRACE(c.args[0] + " with limit " + std::to_string(limit) + " on " + out);
                fx::temp_dir dir;
                put_talking_inputs(dir);
                fx::write_file(dir / "game.sna", fx::random_sna(9));
                // Each output is there before, longer than it will be.
                for (const std::string& old : c.outputs)
                    fx::write_file(dir / old, bytes(200000, 0x55));
                const rlim_t bytes_allowed = static_cast<rlim_t>(std::max(limit, written));
                // The limit holds for every file the program writes, so standard error
                // goes to a pipe, which it does not limit.
                int err[2];
                ASSERT_EQ(pipe(err), 0);
                const fx::run_result r = fx::run_m3snap_with(c.args, dir.path(), [=] {
                    default_signals();
                    dup2(err[1], 2);
                    const rlimit lim{bytes_allowed, bytes_allowed};
                    setrlimit(RLIMIT_FSIZE, &lim);
                });
                close(err[1]);
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(drain(err[0]), msg::write_error(out));
                // The outputs before the failing one are whole, it holds what was written
                // of it, and those after it are empty: nothing of the old files is left.
                bool before = true;
                for (const std::string& o : c.outputs) {
                    const bytes want = fx::read_file(reference / o);
                    const std::size_t kept = o == out ? static_cast<std::size_t>(bytes_allowed)
                                             : before ? want.size()
                                                      : 0;
                    EXPECT_EQ(fx::read_file(dir / o),
                              bytes(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(kept)))
                        << o;
                    before = before && o != out;
                }
            }
            written = size;
        }
    }
}

// Standard output is a small pipe whose reader takes the first 100 bytes and leaves.
TEST(FailedWrites, PipeWhoseReaderLeavesGivesWriteError) {
    for (const char* sw : {"-ms", "-mz"}) {
        SCOPED_TRACE(sw);
        fx::temp_dir dir;
        put_snapshot(dir, false);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        fcntl(ends[0], F_SETPIPE_SZ, 4096);
        std::thread reader([&ends] {
            char buf[100];
            std::size_t got = 0;
            for (ssize_t n = 1; got < sizeof buf && n > 0; got += static_cast<std::size_t>(n))
                n = std::max<ssize_t>(read(ends[0], buf + got, sizeof buf - got), 0);
            close(ends[0]);
        });
        const fx::run_result r =
            fx::run_m3snap_with({sw, "m3gamec", "/dev/stdout"}, dir.path(), [&ends] {
                default_signals();
                dup2(ends[1], 1);
                close(ends[0]);
            });
        reader.join();
        close(ends[1]);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, msg::write_error("/dev/stdout"));
    }
}

} // namespace

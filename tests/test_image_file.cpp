// Disk image files changed as safely as a version-control system changes its files: runs
// take turns at an image, the new image arrives whole with the old one's owner, group and
// permission bits, a link stays a link, and no file of the program's own is left beside
// the image, whatever step fails and whichever signal ends the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dsk/container.hpp"
#include "dsk/disk.hpp"
#include "io/cleanup.hpp"
#include "io/image_file.hpp"
#include "dsk/name.hpp"
#include "fixtures.hpp"
#include "messages.hpp"

namespace {

namespace fs = fx::fs;
using names = std::vector<std::string>;
using std::chrono::milliseconds;

const std::string prog = "m3snap";

std::string bad_image(const std::string& name, const std::string& reason) {
    return "Bad disk image " + name + ": " + reason + "\n";
}

// Limits the size of files this process writes while it lives, so that a write fails.
class file_size_limit {
  public:
    explicit file_size_limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = old_;
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~file_size_limit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

  private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

// A process of its own running `body`, which reports by bytes written to `ready`, waits
// for a byte on `go` and exits 0.
class child_process {
  public:
    template <class Body> explicit child_process(Body body) {
        if (pipe(ready_) != 0 || pipe(go_) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready_[0]);
            close(go_[1]);
            body(ready_[1], go_[0]);
            _exit(0);
        }
        close(ready_[1]);
        close(go_[0]);
    }
    ~child_process() {
        close(ready_[0]);
        close(go_[1]);
        if (pid_ > 0) finish();
    }
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // Waits for the child's report; false when it ended without one.
    bool wait_ready() {
        char c;
        return read(ready_[0], &c, 1) == 1;
    }
    void go() { (void)!write(go_[1], "g", 1); }
    void kill_with(int sig) { kill(pid_, sig); }
    // The child's wait status.
    int finish() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

  private:
    int ready_[2]{};
    int go_[2]{};
    pid_t pid_ = -1;
};

void tell(int fd) {
    (void)!write(fd, "r", 1);
}
void wait_for(int fd) {
    char c;
    (void)!read(fd, &c, 1);
}

m3snap::plus3_name name_of(const std::string& n) {
    return m3snap::plus3_name_of(n, "img.dsk");
}

bool holds(const fs::path& image, const std::string& name) {
    const m3snap::disk_image disk(fx::read_file(image), image.string());
    return disk.read(0, name_of(name)).has_value();
}

// A directory holding game.sna and, unless `image` is empty, img.dsk holding it.
void put_inputs(const fx::temp_dir& dir, const fx::bytes& image) {
    fx::write_file(dir / "game.sna", fx::random_sna(5));
    if (!image.empty()) fx::write_file(dir / "img.dsk", image);
}

names files_in(const fs::path& folder) {
    names all;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        all.push_back(e.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
}

fx::bytes image_holding(const std::string& name) {
    m3snap::disk_image disk = m3snap::disk_image::blank("img.dsk");
    disk.write(0, name_of(name), fx::random_bytes(3000, 6));
    return disk.serialised();
}

// ---- Reading and replacing ------------------------------------------------------------

TEST(ImageFile, ReadsAWholeFileOrNothing) {
    fx::temp_dir dir;
    const fx::bytes image = fx::random_bytes(200000, 1);
    fx::write_file(dir / "a.dsk", image);
    EXPECT_EQ(m3snap::read_image_file((dir / "a.dsk").string()), image);
    fx::write_file(dir / "empty.dsk", {});
    EXPECT_EQ(m3snap::read_image_file((dir / "empty.dsk").string()), fx::bytes{});
    EXPECT_FALSE(m3snap::read_image_file((dir / "none.dsk").string()).has_value());
}

TEST(ImageFile, UpdateReadsThenReplacesOrCreatesTheFileWhole) {
    fx::temp_dir dir;
    const std::string path = (dir / "a.dsk").string();
    for (std::uint32_t seed : {2u, 3u}) {
        std::optional<m3snap::image_update> u = m3snap::image_update::open(path);
        ASSERT_TRUE(u.has_value());
        if (seed == 2)
            EXPECT_FALSE(u->bytes().has_value());
        else
            EXPECT_EQ(u->bytes(), fx::random_bytes(194816, 2));
        EXPECT_EQ(m3snap::commit_images({{&*u, fx::random_bytes(194816, seed)}}), names{});
    }
    EXPECT_EQ(fx::read_file(path), fx::random_bytes(194816, 3));
    EXPECT_EQ(dir.files(), names{"a.dsk"});
}

TEST(ImageFile, FailureAtEveryStepLeavesTheOldFileAndNoTemporary) {
    fx::temp_dir dir;
    const fx::bytes old = fx::random_bytes(194816, 4);
    const fx::bytes replacement = fx::random_bytes(194816, 5);
    fx::write_file(dir / "a.dsk", old);

    // Taking the turn: the folder does not exist.
    EXPECT_FALSE(m3snap::image_update::open((dir / "none" / "a.dsk").string()).has_value());
    // Writing: the file size limit is reached half way.
    {
        std::optional<m3snap::image_update> u =
            m3snap::image_update::open((dir / "a.dsk").string());
        ASSERT_TRUE(u.has_value());
        const file_size_limit limit(100000);
        EXPECT_EQ(fx::fatal_line([&] { m3snap::commit_images({{&*u, replacement}}); }),
                  msg::write_error((dir / "a.dsk").string()));
    }
    EXPECT_EQ(fx::read_file(dir / "a.dsk"), old);
    // Renaming: a folder has taken the place of the new image.
    {
        std::optional<m3snap::image_update> u =
            m3snap::image_update::open((dir / "d.dsk").string());
        ASSERT_TRUE(u.has_value());
        fs::create_directory(dir / "d.dsk");
        EXPECT_EQ(fx::fatal_line([&] { m3snap::commit_images({{&*u, replacement}}); }),
                  msg::write_error((dir / "d.dsk").string()));
    }
    EXPECT_TRUE(fs::is_directory(dir / "d.dsk"));
    EXPECT_EQ(dir.files(), (names{"a.dsk", "d.dsk"}));
}

TEST(ImageFile, ImagesCommittedTogetherStayAsTheyWereWhenOneCannotBeWritten) {
    fx::temp_dir dir;
    const std::string a = (dir / "a.dsk").string();
    const std::string b = (dir / "b.dsk").string();
    fx::write_file(a, fx::random_bytes(194816, 4));
    fx::write_file(b, fx::random_bytes(194816, 5));
    {
        std::optional<m3snap::image_update> ua = m3snap::image_update::open(a);
        std::optional<m3snap::image_update> ub = m3snap::image_update::open(b);
        ASSERT_TRUE(ua.has_value() && ub.has_value());
        const fx::bytes small = fx::random_bytes(1000, 6);
        const fx::bytes large = fx::random_bytes(194816, 7);
        const file_size_limit limit(100000); // a's new image fits, b's does not
        EXPECT_EQ(fx::fatal_line([&] { m3snap::commit_images({{&*ua, small}, {&*ub, large}}); }),
                  msg::write_error(b));
    }
    EXPECT_EQ(fx::read_file(a), fx::random_bytes(194816, 4));
    EXPECT_EQ(fx::read_file(b), fx::random_bytes(194816, 5));
    EXPECT_EQ(dir.files(), (names{"a.dsk", "b.dsk"}));
}

// Committed each on its own, an image that cannot be written (too large for the file-size
// limit, or a folder in its place at the rename) or made (its change throws) is left as it
// was, saying why, one that stays as it is is not written, and the others are written.
TEST(ImageFile, ImagesCommittedEachOnTheirOwnAreWrittenButTheOneThatCannotBe) {
    fx::temp_dir dir;
    std::vector<std::string> paths;
    for (const char* name : {"a.dsk", "b.dsk", "c.dsk", "d.dsk", "e.dsk", "f.dsk"})
        paths.push_back((dir / name).string());
    for (std::uint32_t k = 0; k < paths.size(); ++k)
        if (k != 3) fx::write_file(paths[k], fx::random_bytes(194816, 20 + k));
    std::vector<fx::bytes> next = {fx::random_bytes(1000, 30), fx::random_bytes(194816, 31),
                                   fx::random_bytes(2000, 32), fx::random_bytes(3000, 33)};
    std::vector<m3snap::image_commit> done;
    {
        std::vector<m3snap::image_update> updates;
        for (const std::string& p : paths)
            updates.push_back(*m3snap::image_update::open(p));
        fs::create_directory(paths[3]);
        const file_size_limit limit(100000); // b's new image does not fit
        done = m3snap::images_being_written(paths.size(), [&](std::size_t k) -> std::optional<m3snap::image_change> {
                   if (k == 4) throw m3snap::failure("e cannot be made\n");
                   if (k == 5) return std::nullopt;
                   return m3snap::image_change{&updates[k], next[k]};
               }).put_in_place();
    }
    ASSERT_EQ(done.size(), 6u);
    const auto why = [](const m3snap::image_commit& c) {
        try {
            std::rethrow_exception(c.failed);
        } catch (const m3snap::failure& e) {
            return std::string(e.what()) + " (" + e.cause() + ")";
        }
    };
    EXPECT_FALSE(done[0].failed);
    EXPECT_EQ(fx::read_file(paths[0]), next[0]);
    ASSERT_TRUE(done[1].failed);
    EXPECT_EQ(why(done[1]), "Write error: " + paths[1] + "\n (File too large)");
    EXPECT_EQ(fx::read_file(paths[1]), fx::random_bytes(194816, 21));
    EXPECT_FALSE(done[2].failed);
    EXPECT_EQ(fx::read_file(paths[2]), next[2]);
    ASSERT_TRUE(done[3].failed);
    EXPECT_NE(why(done[3]).find("Write error: " + paths[3]), std::string::npos) << why(done[3]);
    EXPECT_TRUE(fs::is_directory(paths[3]));
    ASSERT_TRUE(done[4].failed);
    EXPECT_EQ(why(done[4]), "e cannot be made\n ()");
    EXPECT_EQ(fx::read_file(paths[4]), fx::random_bytes(194816, 24));
    EXPECT_FALSE(done[5].failed);
    EXPECT_EQ(fx::read_file(paths[5]), fx::random_bytes(194816, 25));
    EXPECT_EQ(dir.files(), (names{"a.dsk", "b.dsk", "c.dsk", "d.dsk", "e.dsk", "f.dsk"}));
}

TEST(ImageFile, AFileLargerThanAnyImageIsNotRead) {
    fx::temp_dir dir;
    const std::string path = (dir / "a.dsk").string();
    fx::write_file(path, {});
    fs::resize_file(path, 256 + 2 * 255 * 65535 + 1);
    EXPECT_EQ(fx::fatal_line([&] { m3snap::image_update::open(path); }),
              bad_image(path, "larger than any disk image"));
    EXPECT_EQ(dir.files(), names{"a.dsk"});
}

TEST(ImageFile, SameImageIsToldByTheFileItself) {
    fx::temp_dir dir;
    fx::write_file(dir / "a.dsk", {1});
    fx::write_file(dir / "b.dsk", {1});
    fs::create_directory(dir / "sub");
    fs::create_hard_link(dir / "a.dsk", dir / "hard.dsk");
    fs::create_symlink("../a.dsk", dir / "sub" / "link.dsk");
    const std::string a = (dir / "a.dsk").string();
    const struct {
        std::string other;
        bool same;
    } cases[] = {
        {(dir / "sub" / ".." / "a.dsk").string(), true},
        {(dir / "hard.dsk").string(), true},
        {(dir / "sub" / "link.dsk").string(), true},
        {(dir / "b.dsk").string(), false},
        {(dir / "new.dsk").string(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m3snap::same_image_file(a, c.other), c.same) << c.other;
    EXPECT_TRUE(m3snap::same_image_file((dir / "new.dsk").string(),
                                        (dir / "sub" / ".." / "new.dsk").string()));
    EXPECT_FALSE(m3snap::same_image_file((dir / "new.dsk").string(), (dir / "n.dsk").string()));
}

// ---- Taking turns ---------------------------------------------------------------------

TEST(ImageTurns, ARunWaitsForTheOneChangingTheImageAndGetsItsImage) {
    fx::temp_dir dir;
    const std::string path = (dir / "a.dsk").string();
    fx::write_file(path, fx::random_bytes(1000, 7));
    child_process other([&](int ready, int go) {
        std::optional<m3snap::image_update> u = m3snap::image_update::open(path);
        tell(ready);
        wait_for(go);
        m3snap::commit_images({{&*u, fx::random_bytes(2000, 8)}});
    });
    ASSERT_TRUE(other.wait_ready());
    EXPECT_EQ(fx::fatal_line([&] { m3snap::image_update::open(path, milliseconds(50)); }),
              bad_image(path, "another run is changing it"));
    EXPECT_EQ(fx::read_file(path), fx::random_bytes(1000, 7));
    other.go();
    std::optional<m3snap::image_update> u = m3snap::image_update::open(path);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->bytes(), fx::random_bytes(2000, 8));
    EXPECT_EQ(other.finish(), 0);
    u.reset();
    EXPECT_EQ(dir.files(), names{"a.dsk"});
}

// A .SNA file whose compressed M3 snapshot is small, so that many fit on one disk.
fx::bytes small_sna() {
    std::array<std::uint8_t, 27> header{};
    const fx::bytes registers = fx::random_sna(6);
    std::copy_n(registers.begin(), header.size(), header.begin());
    header[26] = 0; // border black, which an M3 snapshot keeps
    return fx::sna_file(header, fx::bytes(49152, 0));
}

// Runs writing into one image at once, each its own snapshot: every snapshot arrives.
TEST(ImageTurns, ConcurrentWritersLoseNoUpdate) {
    constexpr int rounds = 20;
    constexpr int writers = 4;
    for (const bool exists : {true, false}) {
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE((exists ? "existing image, round " : "new image, round ") +
                         std::to_string(round));
            fx::temp_dir dir;
            put_inputs(dir, exists ? m3snap::blank_plus3_image() : fx::bytes{});
            fx::write_file(dir / "small.sna", small_sna());
            const std::string command = "cd '" + dir.path().string() + "' && for i in $(seq 0 " +
                                        std::to_string(writers - 1) + "); do '" +
                                        fx::m3snap_exe().string() +
                                        "' -zm small.sna img.dsk:m3a$i -C & done; wait";
            ASSERT_EQ(std::system(command.c_str()), 0);
            for (int i = 0; i < writers; ++i) {
                EXPECT_TRUE(holds(dir / "img.dsk", "m3a" + std::to_string(i))) << i;
                EXPECT_TRUE(holds(dir / "img.dsk", "m3a" + std::to_string(i) + "c")) << i;
            }
            EXPECT_EQ(dir.files(), (names{"game.sna", "img.dsk", "small.sna"}));
        }
    }
}

// ---- What the new image is ------------------------------------------------------------

TEST(ImageKinds, WhatIsNotARegularFileIsRefusedAndStays) {
    const struct {
        const char* what;
        void (*make)(const fx::temp_dir&);
        fs::file_type type;
    } cases[] = {
        {"folder", [](const fx::temp_dir& d) { fs::create_directory(d / "x.dsk"); },
         fs::file_type::directory},
        {"device", [](const fx::temp_dir& d) { fs::create_symlink("/dev/null", d / "x.dsk"); },
         fs::file_type::character},
        {"FIFO", nullptr, fs::file_type::fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fx::temp_dir dir;
        put_inputs(dir, {});
        // Fed (less than a pipe holds), so that a run that reads it does not wait for a writer.
        std::optional<fx::fifo_source> fifo;
        if (c.make)
            c.make(dir);
        else
            fifo.emplace(dir / "x.dsk", fx::random_bytes(1000, 9));
        const fx::run_result r = fx::run_m3snap({"-sm", "game.sna", "x.dsk:m3game"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, bad_image("x.dsk", "not a regular file"));
        EXPECT_EQ(fs::status(dir / "x.dsk").type(), c.type);
        fifo.reset();
        EXPECT_EQ(dir.files(), (names{"game.sna", "x.dsk"}));
    }
}

// Root may write any file, so that a run as root goes as nobody, who must reach the program:
// a build in a private folder (root's home is 0700) is out of reach, so the run starts a
// copy (the program is linked statically) in a folder of its own under /tmp, which anyone
// may enter. The run's own folder needs no more: it starts there before it is nobody.
void become_nobody() {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
}

// As a read-only loose destination is: the folder being writable does not matter.
TEST(ImageKinds, ReadOnlyImageIsRefused) {
    const bool as_root = geteuid() == 0;
    fx::temp_dir bin("/tmp");
    fs::path program = fx::m3snap_exe();
    if (as_root) {
        program = bin / "m3snap";
        fs::copy_file(fx::m3snap_exe(), program);
        fs::permissions(bin.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        const fx::run_result probe = fx::run_other_with(program, {"-h"}, bin.path(), become_nobody);
        if (probe.status == 127)
            GTEST_SKIP() << "nobody cannot reach " << bin.path()
                         << ", a folder closed to others on this system, so no run as nobody "
                            "can start the program";
        ASSERT_EQ(probe.status, 0) << probe.err;
    }
    fx::temp_dir dir;
    const fx::bytes image = m3snap::blank_plus3_image();
    put_inputs(dir, image);
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir / "img.dsk",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const fx::run_result r = fx::run_other_with(program, {"-sm", "game.sna", "img.dsk:m3game"},
                                                dir.path(), [as_root] {
                                                    if (as_root) become_nobody();
                                                });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, msg::cannot_create(prog, "img.dsk:m3game"));
    EXPECT_EQ(fx::read_file(dir / "img.dsk"), image);
    EXPECT_EQ(dir.files(), (names{"game.sna", "img.dsk"}));
}

TEST(ImageKinds, OwnerGroupAndPermissionBitsAreKept) {
    fx::temp_dir dir;
    put_inputs(dir, m3snap::blank_plus3_image());
    const std::string image = (dir / "img.dsk").string();
    chmod(image.c_str(), 0664);
    // Only root may give a file away; anyone may give it a group of their own.
    const uid_t owner = geteuid() == 0 ? 1234 : geteuid();
    const gid_t group = geteuid() == 0 ? 5678 : getegid();
    ASSERT_EQ(chown(image.c_str(), owner, group), 0);
    const fx::run_result r =
        fx::run_m3snap_with({"-sm", "game.sna", "img.dsk:m3game"}, dir.path(), [] { umask(077); });
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_TRUE(holds(image, "m3game"));
}

TEST(ImageKinds, OtherHardLinksKeepTheOldImageAndAreWarnedOf) {
    fx::temp_dir dir;
    const fx::bytes image = m3snap::blank_plus3_image();
    put_inputs(dir, image);
    fs::create_hard_link(dir / "img.dsk", dir / "other.dsk");
    const fx::run_result r = fx::run_m3snap({"-sm", "game.sna", "img.dsk:m3game"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning: img.dsk has other names (hard links), which keep the old image\n");
    EXPECT_TRUE(holds(dir / "img.dsk", "m3game"));
    EXPECT_EQ(fx::read_file(dir / "other.dsk"), image);
}

// The new image goes where the links lead, and the links stay.
TEST(ImageKinds, SymbolicLinksStayLinks) {
    const struct {
        const char* what;
        bool exists;
    } cases[] = {{"image there", true}, {"no image yet", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fx::temp_dir dir;
        put_inputs(dir, {});
        fs::create_directory(dir / "sub");
        if (c.exists) fx::write_file(dir / "sub" / "real.dsk", image_holding("old"));
        fs::create_symlink("sub/real.dsk", dir / "link.dsk");
        fs::create_symlink(dir / "link.dsk", dir / "link2.dsk");
        const fx::run_result r =
            fx::run_m3snap({"-sm", "game.sna", "link2.dsk:m3game"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(dir / "link.dsk"));
        EXPECT_TRUE(fs::is_symlink(dir / "link2.dsk"));
        EXPECT_TRUE(holds(dir / "sub" / "real.dsk", "m3game"));
        EXPECT_EQ(holds(dir / "sub" / "real.dsk", "old"), c.exists);
        EXPECT_EQ(dir.files(), (names{"game.sna", "link.dsk", "link2.dsk", "sub"}));
        EXPECT_EQ(files_in(dir / "sub"), names{"real.dsk"});
    }
}

// The new image is made with the old one's permission bits, not the umask's, and forced to
// the disk before it is renamed over the old one, and the rename after it: a crash leaves
// the old image or the new one.
TEST(ImageKinds, NewImageHasItsBitsFromTheStartAndReachesTheDiskBeforeAndAfterTheRename) {
    fx::temp_dir dir;
    put_inputs(dir, m3snap::blank_plus3_image());
    chmod((dir / "img.dsk").c_str(), 0604);
    // A sanitizer build's leak checker cannot run under strace.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const fx::run_result r = fx::run_other(
        "/usr/bin/strace",
        {"-o", "trace.txt", "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2", "-E",
         std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
         fx::m3snap_exe().string(), "-sm", "game.sna", "img.dsk:m3game"},
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const fx::bytes trace = fx::read_file(dir / "trace.txt");
    std::istringstream lines(std::string(trace.begin(), trace.end()));
    // The calls in order: "new N BITS" for the temporary file of the image opened as N with
    // BITS, "sync N", "rename", "folder N".
    const std::regex temporary(
        R"(openat\(.*\.img\.dsk\.m3snap-.*\.tmp".*O_NOFOLLOW[^,]*, (0\d+)\) = (\d+))");
    const std::regex folder(R"(openat\(AT_FDCWD, "\.", .*O_DIRECTORY.* = (\d+))");
    const std::regex sync(R"(^f(?:data)?sync\((\d+)\))");
    const std::regex rename(R"(^rename.*\.tmp", .*"img\.dsk"\) = 0)");
    std::vector<std::string> calls;
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, m, temporary))
            calls.push_back("new " + m[2].str() + " " + m[1].str());
        else if (std::regex_search(line, m, folder))
            calls.push_back("folder " + m[1].str());
        else if (std::regex_search(line, m, sync))
            calls.push_back("sync " + m[1].str());
        else if (std::regex_search(line, rename))
            calls.push_back("rename");
    }
    const auto renamed = std::find(calls.begin(), calls.end(), "rename");
    ASSERT_NE(renamed, calls.end()) << std::string(trace.begin(), trace.end());
    const auto made = std::find_if(calls.begin(), renamed,
                                   [](const std::string& c) { return c.starts_with("new "); });
    ASSERT_NE(made, renamed);
    const std::size_t space = made->rfind(' ');
    EXPECT_EQ(made->substr(space + 1), "0604");
    EXPECT_NE(std::find(made, renamed, "sync " + made->substr(4, space - 4)), renamed);
    const auto opened = std::find_if(renamed, calls.end(),
                                     [](const std::string& c) { return c.starts_with("folder "); });
    ASSERT_NE(opened, calls.end());
    EXPECT_NE(std::find(opened, calls.end(), "sync " + opened->substr(7)), calls.end());
}

// The temporary file's name fits in a file name however long the image's name is.
TEST(ImageKinds, LongImageNamesCanBeWritten) {
    for (std::size_t length = 243; length <= 255; ++length) {
        SCOPED_TRACE(length);
        fx::temp_dir dir;
        put_inputs(dir, {});
        const std::string name = std::string(length - 4, 'n') + ".dsk";
        const fx::run_result r = fx::run_m3snap({"-sm", "game.sna", name + ":m3game"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(holds(dir / name, "m3game"));
        EXPECT_EQ(dir.files(), (names{"game.sna", name}));
    }
}

// ---- The lock on its own ------------------------------------------------------------------

TEST(ImageLock, IsTakenAndReleasedOnItsOwnAroundOneImagesChange) {
    fx::temp_dir dir;
    const std::string path = (dir / "a.dsk").string();
    fx::write_file(path, fx::random_bytes(1000, 10));
    std::optional<m3snap::image_lock> lock = m3snap::image_lock::take(path);
    ASSERT_TRUE(lock.has_value() && lock->held());
    EXPECT_EQ(dir.files(), (names{".a.dsk.m3snap.lock", "a.dsk"}));
    // Another open of the lock file is another run's: it waits, then gives up.
    EXPECT_EQ(fx::fatal_line([&] { m3snap::image_lock::take(path, milliseconds(50)); }),
              bad_image(path, "another run is changing it"));
    lock->release();
    EXPECT_FALSE(lock->held());
    EXPECT_EQ(dir.files(), names{"a.dsk"});
    // Taken again, then handed to the update that reads and commits under it.
    lock = m3snap::image_lock::take(path);
    ASSERT_TRUE(lock.has_value());
    std::optional<m3snap::image_update> u = m3snap::image_update::open(std::move(*lock));
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->bytes(), fx::random_bytes(1000, 10));
    EXPECT_EQ(fx::fatal_line([&] { m3snap::image_lock::take(path, milliseconds(50)); }),
              bad_image(path, "another run is changing it"));
    EXPECT_EQ(m3snap::commit_images({{&*u, fx::random_bytes(2000, 11)}}), names{});
    u.reset();
    EXPECT_EQ(fx::read_file(path), fx::random_bytes(2000, 11));
    EXPECT_EQ(dir.files(), names{"a.dsk"});
    EXPECT_TRUE(m3snap::image_lock::take(path, milliseconds(50)).has_value());
}

// Runs `body` in a process of its own with at most `files` open descriptors; its exit
// status, 0 when it ended as it should.
template <class Body> int with_open_file_limit(rlim_t files, Body body) {
    child_process run([&](int ready, int) {
        const rlimit limit{files, files};
        int status = 1;
        try {
            if (setrlimit(RLIMIT_NOFILE, &limit) == 0 && body()) status = 0;
        } catch (...) {
        }
        tell(ready);
        _exit(status);
    });
    run.wait_ready();
    const int status = run.finish();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The way a caller changes a series without holding a descriptor for each image: one
// image's lock, read, new copy, rename and release after another.
TEST(ImageLock, ImagesChangedOneAfterAnotherNeedAFewDescriptors) {
    constexpr int images = 300;
    fx::temp_dir dir;
    const auto image = [&](int k) { return (dir / ("s-" + std::to_string(k) + ".dsk")).string(); };
    EXPECT_EQ(with_open_file_limit(16,
                                   [&] {
                                       for (int k = 0; k < images; ++k) {
                                           std::optional<m3snap::image_lock> lock =
                                               m3snap::image_lock::take(image(k));
                                           if (!lock) return false;
                                           std::optional<m3snap::image_update> u =
                                               m3snap::image_update::open(std::move(*lock));
                                           if (!u) return false;
                                           const fx::bytes b = fx::random_bytes(
                                               100, static_cast<std::uint32_t>(k));
                                           m3snap::commit_images({{&*u, b}});
                                       }
                                       return true;
                                   }),
              0);
    for (int k = 0; k < images; ++k)
        ASSERT_EQ(fx::read_file(image(k)), fx::random_bytes(100, static_cast<std::uint32_t>(k)))
            << k;
    EXPECT_EQ(dir.files().size(), static_cast<std::size_t>(images));
}

// Images committed together hold their locks, but their new copies are written a few at a
// time: 300 images need their 300 locks and a few more descriptors, not 600.
TEST(ImageLock, ImagesCommittedTogetherOpenAFewTemporaryFilesAtOnce) {
    constexpr int images = 300;
    fx::temp_dir dir;
    const auto image = [&](int k) { return (dir / ("s-" + std::to_string(k) + ".dsk")).string(); };
    EXPECT_EQ(with_open_file_limit(images + 100,
                                   [&] {
                                       std::vector<m3snap::image_update> updates;
                                       for (int k = 0; k < images; ++k) {
                                           std::optional<m3snap::image_update> u =
                                               m3snap::image_update::open(image(k));
                                           if (!u) return false;
                                           updates.push_back(std::move(*u));
                                       }
                                       const fx::bytes b = fx::random_bytes(100, 12);
                                       std::vector<m3snap::image_change> changes;
                                       for (m3snap::image_update& u : updates)
                                           changes.push_back({&u, b});
                                       m3snap::commit_images(changes);
                                       return true;
                                   }),
              0);
    for (int k = 0; k < images; ++k)
        ASSERT_EQ(fx::read_file(image(k)), fx::random_bytes(100, 12)) << k;
    EXPECT_EQ(dir.files().size(), static_cast<std::size_t>(images));
}

// ---- Files left behind ----------------------------------------------------------------

// Temporary files of the program's own beside the image, left by runs that were killed,
// are removed by the next run; another image's and other files of similar names stay.
TEST(LeftBehind, StaleTemporaryFilesAreRemovedAndBlockNothing) {
    fx::temp_dir dir;
    put_inputs(dir, m3snap::blank_plus3_image());
    names kept = {"game.sna", "img.dsk", ".other.dsk.m3snap-1-00000000.tmp", "img.dsk.tmp"};
    for (int i = 0; i < 150; ++i) {
        fx::write_file(dir / (".img.dsk.m3snap-" + std::to_string(1000 + i) + "-0000abcd.tmp"),
                       {1});
        kept.push_back("img.dsk.m3snap-" + std::to_string(i) + ".tmp");
    }
    for (const std::string& name : kept)
        if (!fs::exists(dir / name)) fx::write_file(dir / name, {2});
    const fx::run_result r = fx::run_m3snap({"-sm", "game.sna", "img.dsk:m3game"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(holds(dir / "img.dsk", "m3game"));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(dir.files(), kept);
}

// A run ended by a signal while it holds its turn removes the file it made beside the
// image, then ends by that signal.
TEST(LeftBehind, ARunEndedByASignalRemovesItsFiles) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        fx::temp_dir dir;
        const std::string path = (dir / "a.dsk").string();
        fx::write_file(path, {3});
        child_process run([&](int ready, int) {
            std::optional<m3snap::image_update> u = m3snap::image_update::open(path);
            tell(ready);
            for (;;)
                pause();
        });
        ASSERT_TRUE(run.wait_ready());
        EXPECT_EQ(dir.files().size(), 2u); // the image and the lock
        run.kill_with(sig);
        const int status = run.finish();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(dir.files(), names{"a.dsk"});
        EXPECT_EQ(fx::read_file(path), fx::bytes{3});
    }
}

// The clean-up list grows with the files entered, however many: more than any fixed table
// held, and those dropped from it stay.
TEST(LeftBehind, EveryLiveFileIsRemovedOnASignalHoweverMany) {
    constexpr int live = 5000;
    fx::temp_dir dir;
    const auto name = [&](const std::string& what, int k) {
        return (dir / (what + std::to_string(k))).string();
    };
    child_process run([&](int ready, int) {
        std::vector<m3snap::cleanup_entry> entries;
        for (int k = 0; k < live; ++k) {
            const m3snap::interrupts_held held;
            entries.emplace_back(name("live-", k));
            fx::write_file(name("live-", k), {1});
        }
        for (int k = 0; k < 3; ++k) {
            const m3snap::cleanup_entry dropped(name("kept-", k));
            fx::write_file(name("kept-", k), {2});
        }
        entries.erase(entries.begin() + 10, entries.begin() + 20); // these stay too
        tell(ready);
        for (;;)
            pause();
    });
    ASSERT_TRUE(run.wait_ready());
    run.kill_with(SIGTERM);
    const int status = run.finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    names kept = {"kept-0", "kept-1", "kept-2"};
    for (int k = 10; k < 20; ++k)
        kept.push_back("live-" + std::to_string(k));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(dir.files(), kept);
}

} // namespace

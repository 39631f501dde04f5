#include "io/image_file.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

#include "errors/errors.hpp"
#include "io/parallel.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace m3snap {

namespace fs = std::filesystem;

namespace {

// ---- Names of the program's own files beside an image NAME ----------------------------
// A temporary file ".NAME.m3snap-PID-RANDOM.tmp" and the file holding the turn at the
// image, ".NAME.m3snap.lock". A NAME too long for such a name to fit in a file name of
// longest_name bytes is cut short and ends in a hash of the whole.

constexpr std::string_view own_mark = ".m3snap-";
constexpr std::string_view temporary_end = ".tmp";
constexpr std::string_view lock_end = ".m3snap.lock";
constexpr std::size_t longest_name = 255;
constexpr std::size_t pid_digits = 10;
constexpr std::size_t hex_digits = 8;
constexpr std::size_t longest_base =
    longest_name - 1 - own_mark.size() - pid_digits - 1 - hex_digits - temporary_end.size();

std::string hex(std::uint32_t v) {
    std::array<char, hex_digits + 1> text{};
    std::snprintf(text.data(), text.size(), "%08x", static_cast<unsigned>(v));
    return text.data();
}

std::uint32_t fnv1a(std::string_view s) {
    std::uint32_t h = 2166136261u;
    for (const char c : s)
        h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
    return h;
}

std::string base_of(const std::string& image_name) {
    if (image_name.size() <= longest_base) return image_name;
    return image_name.substr(0, longest_base - 1 - hex_digits) + "~" + hex(fnv1a(image_name));
}

// The file `path` leads to through its symbolic links: `path` itself when it is none.
fs::path final_target(const fs::path& path) {
    constexpr int most_links = 40;
    fs::path p = path;
    std::error_code ec;
    for (int n = 0; n < most_links && fs::is_symlink(p, ec); ++n) {
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p;
}

// ---- Files to remove should the run be interrupted ------------------------------------
// A table that the interrupt handler reads wherever the program is: a slot's name is
// written while the slot is reserved, and only an armed slot is looked at.

enum slot_state : int { slot_free, slot_reserved, slot_armed };

struct cleanup_slot {
    std::atomic<int> state{slot_free};
    std::array<char, 4096> name{};
};

// One slot for each image a run holds its turn at (a -zd run holds a whole series) and
// for the temporary file of each being written; zero-filled, so untouched until used.
std::array<cleanup_slot, 4096> cleanup_table;

void remove_name(const char* name);

void remove_armed() {
    for (cleanup_slot& s : cleanup_table)
        if (s.state.load() == slot_armed) remove_name(s.name.data());
}

#if defined(_WIN32)

void remove_name(const char* name) {
    DeleteFileA(name);
}

// On Ctrl-C, Ctrl-Break and the closing of the console; the default handler then ends
// the program.
BOOL WINAPI remove_on_console_event(DWORD) {
    remove_armed();
    return FALSE;
}

void install_interrupt_handlers() {
    static const bool installed = SetConsoleCtrlHandler(remove_on_console_event, TRUE) != 0;
    (void)installed;
}

// The console handler runs on a thread of its own: there is nothing to hold.
struct signals_held {
    signals_held() { install_interrupt_handlers(); }
};

#else

void remove_name(const char* name) {
    unlink(name);
}

void remove_on_signal(int sig) {
    remove_armed();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

constexpr std::array<int, 3> interrupt_signals = {SIGINT, SIGTERM, SIGHUP};

// A signal the program was started ignoring stays ignored.
bool install_signal_handlers() {
    struct sigaction act {};
    act.sa_handler = remove_on_signal;
    sigemptyset(&act.sa_mask);
    for (const int sig : interrupt_signals)
        sigaddset(&act.sa_mask, sig);
    for (const int sig : interrupt_signals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(sig, &act, nullptr);
    }
    return true;
}

void install_interrupt_handlers() {
    static const bool installed = install_signal_handlers();
    (void)installed;
}

// The interrupt signals wait while this lives, so that a file is made and entered in the
// cleanup table as one step.
class signals_held {
  public:
    signals_held() {
        install_interrupt_handlers();
        sigset_t held;
        sigemptyset(&held);
        for (const int sig : interrupt_signals)
            sigaddset(&held, sig);
        sigprocmask(SIG_BLOCK, &held, &old_);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

  private:
    sigset_t old_{};
};

#endif

// A name in the cleanup table while this lives.
class cleanup_entry {
  public:
    // Nothing when the table is full or the name too long for it.
    static std::optional<cleanup_entry> enter(const std::string& name) {
        for (cleanup_slot& s : cleanup_table) {
            if (name.size() >= s.name.size()) return std::nullopt;
            int expected = slot_free;
            if (!s.state.compare_exchange_strong(expected, slot_reserved)) continue;
            std::memcpy(s.name.data(), name.c_str(), name.size() + 1);
            s.state.store(slot_armed);
            return cleanup_entry(&s);
        }
        return std::nullopt;
    }
    cleanup_entry(cleanup_entry&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    cleanup_entry& operator=(cleanup_entry&& other) noexcept {
        leave();
        slot_ = std::exchange(other.slot_, nullptr);
        return *this;
    }
    cleanup_entry(const cleanup_entry&) = delete;
    cleanup_entry& operator=(const cleanup_entry&) = delete;
    ~cleanup_entry() { leave(); }

  private:
    explicit cleanup_entry(cleanup_slot* s) : slot_(s) {}
    void leave() {
        if (slot_) slot_->state.store(slot_free);
        slot_ = nullptr;
    }
    cleanup_slot* slot_ = nullptr;
};

// A file of the program's own, removed when this goes unless it was kept.
class own_file {
  public:
    own_file(std::string name, cleanup_entry entry)
        : name_(std::move(name)), entry_(std::move(entry)) {}
    own_file(own_file&& other) noexcept
        : name_(std::move(other.name_)), entry_(std::exchange(other.entry_, std::nullopt)) {}
    own_file& operator=(own_file&& other) noexcept {
        if (this != &other) {
            remove();
            name_ = std::move(other.name_);
            entry_ = std::exchange(other.entry_, std::nullopt);
        }
        return *this;
    }
    own_file(const own_file&) = delete;
    own_file& operator=(const own_file&) = delete;
    ~own_file() { remove(); }
    const std::string& name() const { return name_; }
    // The file has gone under another name: nothing to remove.
    void keep() { entry_.reset(); }

  private:
    void remove() {
        if (entry_) remove_name(name_.c_str());
        entry_.reset();
    }
    std::string name_;
    std::optional<cleanup_entry> entry_;
};

// ---- The host's files -----------------------------------------------------------------

// What the program needs to know of an open file.
struct file_facts {
    bool regular = false;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t links = 1;
    std::uint32_t mode = 0;
    std::int64_t owner = -1;
    std::int64_t group = -1;
};

#if !defined(_WIN32)
// A Windows lock file goes with its last handle, so only POSIX checks the name after locking.
bool same_file(const file_facts& a, const file_facts& b) {
    return a.volume == b.volume && a.index == b.index;
}
#endif

enum class open_result { opened, missing, refused };
enum class turn_result { taken, busy, refused };

#if defined(_WIN32)

using native = HANDLE;
const native no_file = INVALID_HANDLE_VALUE;

void close_native(native h) {
    CloseHandle(h);
}

#else

using native = int;
constexpr native no_file = -1;

void close_native(native fd) {
    ::close(fd);
}

#endif

// An open file of the host's, closed when this goes.
class handle {
  public:
    handle() = default;
    explicit handle(native n) : n_(n) {}
    handle(handle&& other) noexcept : n_(std::exchange(other.n_, no_file)) {}
    handle& operator=(handle&& other) noexcept {
        if (this != &other) {
            if (n_ != no_file) close_native(n_);
            n_ = std::exchange(other.n_, no_file);
        }
        return *this;
    }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle() {
        if (n_ != no_file) close_native(n_);
    }
    explicit operator bool() const { return n_ != no_file; }
    native get() const { return n_; }
    // False when closing fails.
    bool close();

  private:
    native n_ = no_file;
};

// What came of making a file under a new name.
enum class creation { made, name_taken, failed };

#if defined(_WIN32)

bool handle::close() {
    return CloseHandle(std::exchange(n_, no_file)) != 0;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::optional<file_facts> facts_of(const handle& h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
    file_facts f;
    f.regular = GetFileType(h.get()) == FILE_TYPE_DISK &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    f.volume = info.dwVolumeSerialNumber;
    f.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    f.links = info.nNumberOfLinks;
    return f;
}

std::optional<file_facts> facts_of_name(const std::string& name) {
    const handle h(CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return std::nullopt;
    return facts_of(h);
}

open_result open_for_update(const std::string& name, handle& out) {
    out = handle(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (out) return open_result::opened;
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND ? open_result::missing : open_result::refused;
}

// The bytes read, 0 at the end; nothing on a read error.
std::optional<std::size_t> read_some(const handle& h, std::uint8_t* buf, std::size_t n) {
    DWORD done = 0;
    if (!ReadFile(h.get(), buf, static_cast<DWORD>(n), &done, nullptr)) return std::nullopt;
    return done;
}

creation create_exclusive(const std::string& name, const std::optional<file_facts>&, handle& out) {
    out = handle(CreateFileA(name.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (out) return creation::made;
    const DWORD e = GetLastError();
    return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? creation::name_taken
                                                               : creation::failed;
}

bool write_all(const handle& h, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t chunk = 1 << 20;
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), chunk);
        DWORD done = 0;
        if (!WriteFile(h.get(), bytes.data(), static_cast<DWORD>(n), &done, nullptr) || done == 0)
            return false;
        bytes = bytes.subspan(done);
    }
    return true;
}

bool force_to_disk(const handle& h) {
    return FlushFileBuffers(h.get()) != 0;
}

void start_writeback(const handle&) {}

// The rename itself goes to the disk before MoveFileEx returns.
bool rename_over(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void force_folder(const fs::path&) {}

void pause_briefly() {
    Sleep(10);
}

unsigned long process_id() {
    return GetCurrentProcessId();
}

// The lock file is opened by every run that wants the turn and goes with the last handle
// to it, so no run can lock a file that has left its name.
turn_result take_turn(const std::string& name, std::chrono::steady_clock::time_point deadline,
                      handle& out, std::optional<cleanup_entry>&) {
    for (;;) {
        handle h(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                             nullptr));
        // A lock file that its last run is closing cannot be opened for a moment.
        if (!h && GetLastError() != ERROR_ACCESS_DENIED) return turn_result::refused;
        if (h) {
            OVERLAPPED at{};
            if (LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                           &at)) {
                out = std::move(h);
                return turn_result::taken;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return h ? turn_result::busy : turn_result::refused;
        pause_briefly();
    }
}

void give_up_turn(const std::string&, handle& lock, std::optional<cleanup_entry>&) {
    lock = handle();
}

#else

bool handle::close() {
    return ::close(std::exchange(n_, no_file)) == 0;
}

file_facts facts_from(const struct stat& st) {
    file_facts f;
    f.regular = S_ISREG(st.st_mode);
    f.volume = static_cast<std::uint64_t>(st.st_dev);
    f.index = static_cast<std::uint64_t>(st.st_ino);
    f.links = static_cast<std::uint64_t>(st.st_nlink);
    f.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    f.owner = st.st_uid;
    f.group = st.st_gid;
    return f;
}

std::optional<file_facts> facts_of(const handle& h) {
    struct stat st;
    if (fstat(h.get(), &st) != 0) return std::nullopt;
    return facts_from(st);
}

std::optional<file_facts> facts_of_name(const std::string& name) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return std::nullopt;
    return facts_from(st);
}

// Opened without waiting, should a FIFO have taken the image's place.
open_result open_for_update(const std::string& name, handle& out) {
    out = handle(::open(name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (out) return open_result::opened;
    return errno == ENOENT ? open_result::missing : open_result::refused;
}

std::optional<std::size_t> read_some(const handle& h, std::uint8_t* buf, std::size_t n) {
    ssize_t r;
    do
        r = ::read(h.get(), buf, n);
    while (r < 0 && errno == EINTR);
    if (r < 0) return std::nullopt;
    return static_cast<std::size_t>(r);
}

// With the owner, group and permission bits of `like` from the start, as far as this run
// may give them; with those of a new file when there is no `like`.
creation create_exclusive(const std::string& name, const std::optional<file_facts>& like,
                          handle& out) {
    const mode_t mode = like ? static_cast<mode_t>(like->mode) : 0666;
    out = handle(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out) return errno == EEXIST ? creation::name_taken : creation::failed;
    if (like) {
        const auto owner = static_cast<uid_t>(like->owner);
        const auto group = static_cast<gid_t>(like->group);
        if (fchown(out.get(), owner, group) != 0)
            (void)!fchown(out.get(), static_cast<uid_t>(-1), group);
        fchmod(out.get(), mode);
    }
    return creation::made;
}

bool write_all(const handle& h, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(h.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool force_to_disk(const handle& h) {
    return fsync(h.get()) == 0;
}

// Sets the file's way to the disk going, so that forcing many files waits for them once.
void start_writeback(const handle& h) {
#if defined(__linux__)
    sync_file_range(h.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)h;
#endif
}

bool rename_over(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// So that the rename outlives a crash. A folder that cannot be forced is left as it is:
// the new image is in place either way.
void force_folder(const fs::path& folder) {
    const handle h(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (h) fsync(h.get());
}

void pause_briefly() {
    const timespec ten_ms{0, 10'000'000};
    nanosleep(&ten_ms, nullptr);
}

unsigned long process_id() {
    return static_cast<unsigned long>(getpid());
}

// The lock file may lose its name to a run giving up its turn between this run's opening
// and locking it: then the lock is on a file no other run can find, and this run tries
// again.
turn_result take_turn(const std::string& name, std::chrono::steady_clock::time_point deadline,
                      handle& out, std::optional<cleanup_entry>& entry) {
    for (;;) {
        const signals_held held_back;
        handle h(::open(name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!h) return turn_result::refused;
        if (flock(h.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return turn_result::refused;
            if (std::chrono::steady_clock::now() >= deadline) return turn_result::busy;
            pause_briefly();
            continue;
        }
        const std::optional<file_facts> held = facts_of(h);
        const std::optional<file_facts> named = facts_of_name(name);
        if (held && named && same_file(*held, *named)) {
            entry = cleanup_entry::enter(name);
            if (!entry) {
                ::unlink(name.c_str()); // no room to remove it on a signal: not taken
                return turn_result::refused;
            }
            out = std::move(h);
            return turn_result::taken;
        }
    }
}

// The name goes while the lock is held, so the next run finds no file locked by none.
void give_up_turn(const std::string& name, handle& lock, std::optional<cleanup_entry>& entry) {
    const signals_held held_back;
    entry.reset();
    unlink(name.c_str());
    lock = handle();
}

#endif

// The whole of a file, read by `read(buf, n)`, which gives the bytes it read, 0 at the
// end, or nothing on a read error. Ends the run via bad_image past the largest image.
template <class Read>
std::optional<std::vector<std::uint8_t>> read_whole(const std::string& path, Read read) {
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t chunk = 65536;
    for (std::size_t got = chunk; got > 0;) {
        if (bytes.size() > largest_file) bad_image(path, "larger than any disk image");
        const std::size_t at = bytes.size();
        bytes.resize(at + chunk);
        const std::optional<std::size_t> n = read(bytes.data() + at, chunk);
        if (!n) return std::nullopt;
        got = *n;
        bytes.resize(at + got);
    }
    return bytes;
}

std::string temporary_prefix(const std::string& base) {
    return "." + base + std::string(own_mark);
}

// A name for a temporary file beside the image that no file has had, as far as chance goes.
std::string temporary_name(const fs::path& folder, const std::string& base) {
    thread_local std::random_device random;
    const std::string name = temporary_prefix(base) + std::to_string(process_id()) + "-" +
                             hex(random()) + std::string(temporary_end);
    return (folder / name).string();
}

// The names in `folder`, as the run first found them there. A temporary file of an image
// is left behind only by a run that ended while it held its turn at the image; one left
// after this look is left for a later run, and one that went since is not missed. So a
// run that changes many images in one folder reads the folder once.
const std::vector<std::string>& names_in(const fs::path& folder) {
    static std::map<fs::path, std::vector<std::string>> listed;
    const auto [at, added] = listed.try_emplace(folder);
    if (added) {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
            at->second.push_back(e.path().filename().string());
    }
    return at->second;
}

} // namespace

// ---- Reading ------------------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> read_image_file(const std::string& path) {
    stream in = stream::open_read(path.c_str());
    if (!in) return std::nullopt;
    // A read error ends the file, as it always has for the readers of images.
    file_bytes got = read_up_to(in, largest_file + 1);
    if (got.bytes.size() > largest_file) bad_image(path, "larger than any disk image");
    return std::move(got.bytes);
}

image_key image_key::of(const std::string& path) {
    image_key k;
    if (const std::optional<file_facts> f = facts_of_name(path)) {
        k.there = true;
        k.volume = f->volume;
        k.index = f->index;
        return k;
    }
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(final_target(path), ec), ec);
    if (!ec) k.place = p.string();
    return k;
}

bool image_key::same(const image_key& other) const {
    if (there || other.there)
        return there && other.there && volume == other.volume && index == other.index;
    return !place.empty() && place == other.place;
}

bool same_image_file(const std::string& a, const std::string& b) {
    return a == b || image_key::of(a).same(image_key::of(b));
}

// ---- Changing -----------------------------------------------------------------------------

struct image_update::state {
    std::string path; // as given
    fs::path target;  // the file it leads to
    fs::path folder;  // the target's
    std::string base; // of the names of the program's files beside it
    handle lock;
    std::optional<cleanup_entry> lock_entry;
    std::optional<file_facts> old;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::optional<own_file> temporary; // the new image while it is not in place
    handle temporary_file;

    // A new image not put in place goes, closed first as Windows wants, before the turn.
    ~state() {
        temporary_file = handle();
        temporary.reset();
        if (lock) give_up_turn(lock_name(), lock, lock_entry);
    }
    std::string lock_name() const {
        return (folder / ("." + base + std::string(lock_end))).string();
    }
    // Temporary files that no run is using while this one holds the turn.
    void remove_left_behind() const {
        const std::string prefix = temporary_prefix(base);
        std::error_code ec;
        for (const std::string& name : names_in(folder))
            if (name.starts_with(prefix) && name.ends_with(temporary_end))
                fs::remove(folder / name, ec);
    }
    // Reads the image; false when this run may not write it.
    bool read() {
        handle image;
        const open_result opened = open_for_update(target.string(), image);
        if (opened != open_result::opened) return opened == open_result::missing;
        old = facts_of(image);
        if (!old) return false;
        if (!old->regular) bad_image(path, "not a regular file");
        bytes = read_whole(
            path, [&](std::uint8_t* buf, std::size_t n) { return read_some(image, buf, n); });
        return bytes.has_value();
    }
    // Writes `contents` to a new file beside the image and starts their way to the disk.
    void write_beside(std::span<const std::uint8_t> contents) {
        temporary = create_beside(
            [&](const std::string& name) { return create_exclusive(name, old, temporary_file); });
        if (!temporary || !write_all(temporary_file, contents)) write_error(path);
        start_writeback(temporary_file);
    }
    // Waits until the new file is on the disk, and closes it.
    void force_beside() {
        const bool forced = force_to_disk(temporary_file);
        if (!temporary_file.close() || !forced) write_error(path);
    }
    // Renames the new file over the image.
    void put_in_place() {
        if (!rename_over(temporary->name(), target.string())) write_error(path);
        temporary->keep();
        temporary.reset();
    }
    // A new file beside the image, made by `create(name)`, which tells a `creation`. The
    // name is in the cleanup table before the file is made, and signals wait meanwhile.
    template <class Create> std::optional<own_file> create_beside(Create create) const {
        for (;;) {
            const signals_held held_back;
            std::string name = temporary_name(folder, base);
            std::optional<cleanup_entry> entry = cleanup_entry::enter(name);
            if (!entry) return std::nullopt;
            switch (create(name)) {
            case creation::made:
                return own_file(std::move(name), std::move(*entry));
            case creation::failed:
                return std::nullopt;
            case creation::name_taken:
                break;
            }
        }
    }
};

image_update::image_update(std::unique_ptr<state> s) : s_(std::move(s)) {}
image_update::image_update(image_update&&) noexcept = default;
image_update& image_update::operator=(image_update&&) noexcept = default;
image_update::~image_update() = default;

std::optional<image_update> image_update::open(const std::string& path,
                                               std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto s = std::make_unique<state>();
    s->path = path;
    s->target = final_target(path);
    std::error_code ec;
    const fs::file_status status = fs::status(s->target, ec);
    if (ec && status.type() != fs::file_type::not_found) return std::nullopt;
    if (fs::exists(status) && !fs::is_regular_file(status)) bad_image(path, "not a regular file");
    s->folder = s->target.has_parent_path() ? s->target.parent_path() : fs::path(".");
    s->base = base_of(s->target.filename().string());
    switch (take_turn(s->lock_name(), deadline, s->lock, s->lock_entry)) {
    case turn_result::taken:
        break;
    case turn_result::busy:
        bad_image(path, "another run is changing it");
    case turn_result::refused:
        return std::nullopt;
    }
    s->remove_left_behind();
    if (!s->read()) return std::nullopt;
    return image_update(std::move(s));
}

const std::optional<std::vector<std::uint8_t>>& image_update::bytes() const {
    return s_->bytes;
}

const std::string& image_update::path() const {
    return s_->path;
}

std::optional<std::string> image_update::commit(std::span<const std::uint8_t> bytes) {
    const std::vector<std::string> warnings = commit_images({{this, bytes}});
    if (warnings.empty()) return std::nullopt;
    return warnings.front();
}

std::vector<std::string> commit_images(const std::vector<image_change>& changes) {
    // Every write is made before the first waits for the disk, so that the waits overlap.
    rethrow_first(on_each(changes.size(), [&](std::size_t k) {
        changes[k].update->s_->write_beside(changes[k].bytes);
    }));
    rethrow_first(
        on_each(changes.size(), [&](std::size_t k) { changes[k].update->s_->force_beside(); }));
    // Each folder is forced once after its renames, also those before a rename that fails.
    std::vector<fs::path> folders;
    const auto force_folders = [&folders] {
        for (const fs::path& folder : folders)
            force_folder(folder);
    };
    std::vector<std::string> warnings;
    try {
        for (const image_change& c : changes) {
            image_update::state& s = *c.update->s_;
            if (std::find(folders.begin(), folders.end(), s.folder) == folders.end())
                folders.push_back(s.folder);
            s.put_in_place();
            if (s.old && s.old->links > 1)
                warnings.push_back(s.path +
                                   " has other names (hard links), which keep the old image");
        }
    } catch (...) {
        force_folders();
        throw;
    }
    force_folders();
    return warnings;
}

} // namespace m3snap

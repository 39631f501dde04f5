// The host calls of io/platform.hpp on Windows. Every name is UTF-8 text, given to the
// wide-character calls, so that a name outside the ANSI code page is kept.

#include <algorithm>
#include <limits>
#include <utility>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "io/host.hpp"
#include "io/parallel.hpp"
#include "io/platform.hpp"

namespace m3snap {

namespace {

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// The last part of a name: after its last slash, backslash or drive colon.
std::string_view last_part(std::string_view name) {
    const std::size_t sep = name.find_last_of("/\\:");
    return sep == std::string_view::npos ? name : name.substr(sep + 1);
}

HANDLE win(host::native n) {
    return reinterpret_cast<HANDLE>(n);
}

host::native native_of(HANDLE h) {
    return reinterpret_cast<host::native>(h);
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE create_file(const std::string& name, DWORD access, DWORD share, DWORD how, DWORD flags) {
    return CreateFileW(wide(name).c_str(), access, share, nullptr, how, flags, nullptr);
}

HANDLE handle_of(std::FILE* f) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
}

// Wraps an open handle in a stream, or closes it when that fails.
std::FILE* wrap_handle(HANDLE h, int flags, const char* mode) {
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, mode);
    if (!f) _close(fd);
    return f;
}

void (*interrupt_clean_up)() = nullptr;

// On Ctrl-C, Ctrl-Break and the closing of the console; the default handler then ends
// the program.
BOOL WINAPI clean_up_on_console_event(DWORD) {
    if (interrupt_clean_up) interrupt_clean_up();
    return FALSE;
}

} // namespace

namespace host {

bool close_native(native n) {
    return CloseHandle(win(n)) != 0;
}

std::optional<file_facts> facts_of(const handle& h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(win(h.get()), &info)) return std::nullopt;
    file_facts f;
    f.regular = GetFileType(win(h.get())) == FILE_TYPE_DISK &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    f.volume = info.dwVolumeSerialNumber;
    f.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    f.links = info.nNumberOfLinks;
    return f;
}

std::optional<file_facts> facts_of_name(const std::string& name) {
    const handle h(native_of(create_file(name, FILE_READ_ATTRIBUTES, share_all, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS)));
    if (!h) return std::nullopt;
    return facts_of(h);
}

open_result open_for_update(const std::string& name, handle& out) {
    out = handle(native_of(create_file(name, GENERIC_READ | GENERIC_WRITE, share_all,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL)));
    if (out) return open_result::opened;
    return GetLastError() == ERROR_FILE_NOT_FOUND ? open_result::missing : open_result::refused;
}

std::optional<std::size_t> read_some(const handle& h, std::uint8_t* buf, std::size_t n) {
    DWORD done = 0;
    if (!ReadFile(win(h.get()), buf, static_cast<DWORD>(n), &done, nullptr)) return std::nullopt;
    return done;
}

creation create_exclusive(const std::string& name, const std::optional<file_facts>&,
                          handle& out) {
    if (is_reserved_device_name(last_part(name))) return creation::failed;
    out = handle(native_of(
        create_file(name, GENERIC_WRITE, share_all, CREATE_NEW, FILE_ATTRIBUTE_NORMAL)));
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
        if (!WriteFile(win(h.get()), bytes.data(), static_cast<DWORD>(n), &done, nullptr) ||
            done == 0)
            return false;
        bytes = bytes.subspan(done);
    }
    return true;
}

void start_writeback(const handle&) {}

bool force_to_disk(const handle& h) {
    return FlushFileBuffers(win(h.get())) != 0;
}

// The rename itself goes to the disk before MoveFileEx returns.
// Windows refuses to replace a file that any process has open, even for a moment (another
// run asking which file an image is before its turn): the rename is tried again for a
// while before it counts as failed.
bool rename_over(const std::string& from, const std::string& to) {
    constexpr int tries = 100;
    for (int i = 0;; ++i) {
        if (MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
            return true;
        const DWORD error = GetLastError();
        if (i == tries || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            return false;
        Sleep(10);
    }
}

void force_folder(const std::string&) {}

void remove_file(const char* name) {
    DeleteFileW(wide(name).c_str());
}

void pause_briefly() {
    Sleep(10);
}

unsigned long process_id() {
    return GetCurrentProcessId();
}

// The program's runtime on Windows starts no threads: one after the other.
void run_together(std::size_t, const std::function<void()>& work) {
    work();
}

// No thread of its own: the work is done now.
struct work_beside::thread {};

work_beside::work_beside(const std::function<void()>& work) {
    work();
}

work_beside::~work_beside() = default;

// The lock file is opened by every run that wants the lock and goes with the last handle
// to it, so no run can lock a file that has left its name. A lock file that its last run
// is closing cannot be opened for a moment: busy too.
lock_attempt try_lock(const std::string& name, handle& out) {
    handle h(native_of(create_file(name, GENERIC_READ | GENERIC_WRITE, share_all, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE)));
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED ? lock_attempt::busy : lock_attempt::refused;
    OVERLAPPED at{};
    if (!LockFileEx(win(h.get()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at))
        return lock_attempt::busy;
    out = std::move(h);
    return lock_attempt::taken;
}

bool lock_still_named(const handle&, const std::string&) {
    return true;
}

void drop_lock(const std::string&, handle& lock) {
    lock = handle();
}

void on_interrupt(void (*clean_up)()) {
    static const bool installed = [clean_up] {
        interrupt_clean_up = clean_up;
        return SetConsoleCtrlHandler(clean_up_on_console_event, TRUE) != 0;
    }();
    (void)installed;
}

// The console handler runs on a thread of its own: there is nothing to hold.
void hold_interrupts() {}
void release_interrupts() {}
bool interrupt_waiting() {
    return false;
}

// Opened so that another run may rename its new image over the file meanwhile: a run
// that only looks at an image (or asks which file it is) before its turn would otherwise
// make the rename of the run whose turn it is fail.
std::FILE* open_read(const char* name) {
    return wrap_handle(create_file(name, GENERIC_READ, share_all, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL),
                       _O_RDONLY, "rb");
}

std::FILE* open_read_at_once(const char* name) {
    return open_read(name);
}

std::FILE* open_untruncated(const char* name) {
    return wrap_handle(create_file(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                                            FILE_SHARE_DELETE,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL),
                       _O_WRONLY, "wb");
}

std::FILE* open_new(const char* name) {
    if (is_reserved_device_name(last_part(name))) return nullptr;
    return wrap_handle(create_file(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL),
                       _O_WRONLY, "wb");
}

std::optional<stream_identity> identity_of(std::FILE* f) {
    const HANDLE h = handle_of(f);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    if (GetFileType(h) != FILE_TYPE_DISK) return stream_identity{{0, 0, false}, false};
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
    const std::uint64_t index =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return stream_identity{{info.dwVolumeSerialNumber, index, true}, true};
}

bool cut_here(std::FILE* f) {
    return SetEndOfFile(handle_of(f)) != 0;
}

std::optional<std::int64_t> size_of_regular(std::FILE* f) {
    const HANDLE h = handle_of(f);
    LARGE_INTEGER size;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size))
        return std::nullopt;
    return size.QuadPart;
}

std::filesystem::path path_of(const std::string& name) {
    return wide(name);
}

std::string name_of(const std::filesystem::path& path) {
    return utf8(path.wstring());
}

std::string last_error_text() {
    const DWORD error = GetLastError();
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, text, sizeof text, nullptr);
    std::string reason(text, n);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason.empty() ? "error " + std::to_string(error) : reason;
}

const std::string_view folder_ends = "/\\:";

} // namespace host

std::vector<std::string> program_arguments(int argc, char** argv) {
    int n = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!words) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int k = 0; k < n; ++k)
        args.push_back(utf8(words[k]));
    LocalFree(words);
    return args;
}

std::vector<std::string> matching_files(const std::string& pattern) {
    if (last_part(pattern).find_first_of("*?") == std::string_view::npos) return {};
    const std::string folder(pattern, 0, pattern.size() - last_part(pattern).size());
    std::vector<std::string> found;
    WIN32_FIND_DATAW data;
    const HANDLE h = FindFirstFileW(wide(pattern).c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return found;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            found.push_back(folder + utf8(data.cFileName));
    } while (FindNextFileW(h, &data));
    FindClose(h);
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> names_in_folder(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    const HANDLE h = FindFirstFileW(wide(folder + "\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    const struct closed {
        HANDLE h;
        ~closed() { FindClose(h); }
    } closed{h};
    do {
        const std::string name = utf8(data.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(h, &data));
    return names;
}

// Windows sets no such limits that a run comes near.
std::size_t open_files_allowed() {
    return std::numeric_limits<std::size_t>::max();
}

std::size_t address_space_allowed() {
    return std::numeric_limits<std::size_t>::max();
}

// No thread of its own: each step is done as it is given.
struct steps_in_turn::queue {
    std::exception_ptr thrown = nullptr; // by a step, since the last wait
};

steps_in_turn::steps_in_turn() : queue_(std::make_unique<queue>()) {}
steps_in_turn::~steps_in_turn() = default;

void steps_in_turn::add(std::function<void()> step) {
    try {
        step();
    } catch (...) {
        if (!queue_->thrown) queue_->thrown = std::current_exception();
    }
}

void steps_in_turn::when_idle(std::chrono::milliseconds, std::function<void()> step) {
    add(std::move(step));
}

bool steps_in_turn::done() const {
    return true;
}

void steps_in_turn::wait() {
    if (queue_->thrown) std::rethrow_exception(std::exchange(queue_->thrown, nullptr));
}

// One thread: nothing to take turns at.
struct shared_turn::lock {};

shared_turn::shared_turn() = default;
shared_turn::~shared_turn() = default;
shared_turn::held::held(shared_turn& turn) : turn_(turn) {}
shared_turn::held::~held() = default;

} // namespace m3snap

#include "io/file.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace m3snap {

namespace {

// What tells one open file from another, and what opening it for writing does.
struct file_identity {
    file_id id;
    bool truncatable = false; // a regular file, which holds just what is written to it
};

#if defined(_WIN32)

HANDLE handle_of(std::FILE* f) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
}

std::optional<file_identity> identity_of(std::FILE* f) {
    const HANDLE h = handle_of(f);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    if (GetFileType(h) != FILE_TYPE_DISK) return file_identity{{0, 0, false}, false};
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
    const std::uint64_t index =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return file_identity{{info.dwVolumeSerialNumber, index, true}, true};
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

// Opens or creates `name` for writing, leaving its contents as they are.
std::FILE* open_untruncated(const char* name) {
    return wrap_handle(CreateFileA(name, GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                       _O_WRONLY, "wb");
}

// Ends the file where its handle stands: after what was written to it.
bool cut_here(std::FILE* f) {
    return SetEndOfFile(handle_of(f)) != 0;
}

std::FILE* open_read_without_waiting(const char* name) {
    return std::fopen(name, "rb");
}

std::optional<std::int64_t> size_of_regular(std::FILE* f) {
    const HANDLE h = handle_of(f);
    LARGE_INTEGER size;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size))
        return std::nullopt;
    return size.QuadPart;
}

std::FILE* open_new(const char* name) {
    return wrap_handle(CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
                       _O_WRONLY, "wb");
}

#else

std::optional<file_identity> identity_of(std::FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return std::nullopt;
    return file_identity{
        {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true},
        S_ISREG(st.st_mode)};
}

// Wraps an open descriptor in a stream, or closes it when that fails.
std::FILE* wrap(int fd, const char* mode) {
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}

// Opens or creates `name` for writing, leaving its contents as they are.
std::FILE* open_untruncated(const char* name) {
    return wrap(open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666), "wb");
}

// Ends the file where its descriptor stands: after what was written to it.
bool cut_here(std::FILE* f) {
    const off_t at = lseek(fileno(f), 0, SEEK_CUR);
    return at >= 0 && ftruncate(fileno(f), at) == 0;
}

std::optional<std::int64_t> size_of_regular(std::FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st.st_size;
}

std::FILE* open_new(const char* name) {
    return wrap(open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666), "wb");
}

// A FIFO is opened without waiting for a writer, then read as any other file.
std::FILE* open_read_without_waiting(const char* name) {
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    return wrap(fd, "rb");
}

#endif

} // namespace

stream& stream::operator=(stream&& other) noexcept {
    if (this != &other) {
        if (f_) finish();
        f_ = other.f_;
        cut_ = other.cut_;
        other.f_ = nullptr;
    }
    return *this;
}

stream::~stream() {
    if (f_) finish();
}

stream stream::open_read(const char* name) {
    return stream(std::fopen(name, "rb"));
}

stream stream::open_read_at_once(const char* name) {
    return stream(open_read_without_waiting(name));
}

stream stream::create(const char* name, const std::vector<std::optional<file_id>>& keep) {
    stream s(open_untruncated(name));
    if (!s) return s;
    const std::optional<file_identity> id = identity_of(s.f_);
    if (!id) return stream();
    for (const std::optional<file_id>& kept : keep)
        if (!kept || kept->same(id->id)) return stream();
    s.cut_ = id->truncatable;
    return s;
}

std::optional<file_id> stream::identity() const {
    const std::optional<file_identity> mine = identity_of(f_);
    if (!mine) return std::nullopt;
    return mine->id;
}

bool stream::is_standard_output() const {
    const std::optional<file_identity> mine = identity_of(f_);
    const std::optional<file_identity> out = identity_of(stdout);
    return mine && out && mine->id.same(out->id);
}

bool stream::positionable() const {
    return std::fseek(f_, 0, SEEK_CUR) == 0;
}

std::optional<std::int64_t> stream::regular_size() const {
    return size_of_regular(f_);
}

stream stream::create_new(const char* name) {
    return stream(open_new(name));
}

bool stream::close() {
    return finish();
}

bool stream::finish() {
    std::FILE* f = f_;
    f_ = nullptr;
    const bool had_error = std::ferror(f) != 0;
    const bool flushed = !cut_ || std::fflush(f) == 0;
    const bool cut = !cut_ || cut_here(f);
    return std::fclose(f) == 0 && flushed && cut && !had_error;
}

} // namespace m3snap

namespace m3snap {

file_bytes read_up_to(stream& in, std::size_t limit) {
    file_bytes out;
    // A regular file is read in one piece of its size, and one byte more to see its end;
    // anything else in pieces. Each piece is read straight into the bytes.
    std::size_t piece = 65536;
    if (const std::optional<std::int64_t> size = in.regular_size())
        piece = std::max(piece, static_cast<std::size_t>(*size) + 1);
    while (out.bytes.size() < limit) {
        const std::size_t have = out.bytes.size();
        const std::size_t want = std::min(piece, limit - have);
        out.bytes.resize(have + want);
        const std::size_t got = in.read(out.bytes.data() + have, want);
        out.bytes.resize(have + got);
        if (got < want) break;
    }
    out.failed = in.failed();
    return out;
}

} // namespace m3snap

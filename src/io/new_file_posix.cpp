#include "io/new_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors/errors.hpp"

namespace m3snap {

namespace {

[[noreturn]] void fail(const std::string& path, int error, const std::string& temp) {
    if (!temp.empty()) ::unlink(temp.c_str());
    write_error(path, std::strerror(error));
}

[[noreturn]] void not_made(const std::string& path, int error) {
    cannot_create(path, std::strerror(error));
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// Gives the temporary file `temp` the name `path` unless a file has it: by a rename that
// does not replace, where the file system has one, else by a second link.
int name_it(const std::string& temp, const std::string& path) {
#if defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    if (::link(temp.c_str(), path.c_str()) != 0) return errno;
    ::unlink(temp.c_str());
    return 0;
}

void force_folder(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

new_file publish_new_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::filesystem::path p(path);
    // Made before the file is named, after which nothing here takes memory.
    const std::string folder = p.parent_path().string();
    std::string hidden(".");
    hidden.append(p.filename().string()).append(".m3snap-XXXXXX");
    std::string temp = (p.parent_path() / hidden).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) not_made(path, errno);
    // The file gets the bits a new file gets, not mkstemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const bool written = ::fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) != 0 || !written) fail(path, written ? errno : error, temp);
    if (const int e = name_it(temp, path); e != 0) {
        ::unlink(temp.c_str());
        if (e == EEXIST) return new_file::taken;
        fail(path, e, "");
    }
    force_folder(folder);
    return new_file::made;
}

} // namespace m3snap

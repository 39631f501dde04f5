#include "run/process.hpp"

#include <cstdlib> // tells __GLIBC__
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if !defined(_WIN32)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace m3snap {

void keep_freed_memory() {
#if defined(__GLIBC__)
    constexpr int kept = 256 << 20;
    mallopt(M_TRIM_THRESHOLD, kept);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TOP_PAD, 4 << 20);
#endif
}

#if defined(_WIN32)

// A Windows program gets its standard handles from the system and has neither signal.
void prepare_process() {}

#else

namespace {

bool is_closed(int fd) {
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// open returns the lowest free descriptor, which is `fd` while the ones below it are open.
void open_on_null_device(int fd) {
    const int got = open("/dev/null", O_RDWR);
    if (got >= 0 && got != fd) close(got);
}

// A -zd run holds a file open for each image of its series until it writes them all, so a
// series may be as long as the hard limit on open files allows, not the soft one.
void raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd)
        if (is_closed(fd)) open_on_null_device(fd);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    raise_open_file_limit();
}

#endif

} // namespace m3snap

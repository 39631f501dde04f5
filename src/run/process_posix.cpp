#include "run/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib> // tells __GLIBC__
#include <fcntl.h>
#include <unistd.h>

#include "io/host.hpp"
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace m3snap {

namespace {

bool is_closed(int fd) {
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// open returns the lowest free descriptor, which is `fd` while the ones below it are open.
void open_on_null_device(int fd) {
    const int got = open("/dev/null", O_RDWR);
    if (got >= 0 && got != fd) close(got);
}

} // namespace

void keep_freed_memory() {
#if defined(__GLIBC__)
    constexpr int kept = 256 << 20;
    mallopt(M_TRIM_THRESHOLD, kept);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TOP_PAD, 4 << 20);
    // A heap for each thread that a run over many files starts (about twenty), so that the
    // placing thread never waits for its heap while a reading thread holds it. Each heap
    // keeps what was freed in it; the run reads fewer large sources ahead to pay for that.
    // Each also takes 64 MB of address space: under a lower limit, a heap that could not
    // be made would leave its thread a mapping of its own for every block, so the threads
    // share eight heaps there.
    constexpr std::uint64_t space_for_heaps = std::uint64_t{4} << 30; // with room to spare
    mallopt(M_ARENA_MAX, std::uint64_t{address_space_allowed()} >= space_for_heaps ? 24 : 8);
    // Small blocks freed are kept for each thread alone, not also in lists that a large
    // block freed makes the heap sort again: the placing thread frees an image's at a time.
    mallopt(M_MXFAST, 0);
#endif
}

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd)
        if (is_closed(fd)) open_on_null_device(fd);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace m3snap

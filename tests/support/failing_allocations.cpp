// m3snap with one allocation that fails: run as m3snap is, it makes the allocation numbered
// M3SNAP_FAIL_ALLOCATION (from 0, counted over every thread from the start of main) throw
// std::bad_alloc, as a run out of memory would meet it there. With M3SNAP_ALLOCATIONS_TO
// set to a file name, it writes there how many allocations the run made. Tests run it over
// the allocations of a run to see what each failure leaves.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "run/run.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> made{0};
long failing = -1;

void tell_allocations() {
    const char* to = std::getenv("M3SNAP_ALLOCATIONS_TO");
    if (!to) return;
    if (std::FILE* f = std::fopen(to, "w")) {
        std::fprintf(f, "%ld\n", made.load());
        std::fclose(f);
    }
}

} // namespace

void* operator new(std::size_t n) {
    if (counting.load(std::memory_order_relaxed) &&
        made.fetch_add(1, std::memory_order_relaxed) == failing)
        throw std::bad_alloc();
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

int main(int argc, char** argv) {
    if (const char* at = std::getenv("M3SNAP_FAIL_ALLOCATION")) failing = std::atol(at);
    std::atexit(tell_allocations);
    counting = true;
    return m3snap::run_program(argc, argv);
}

#include "io/memory.hpp"

#include <cstdint>
#include <cstdlib> // tells __GLIBC__
#include <vector>

#if defined(__linux__) && defined(__GLIBC__)
#include <sys/mman.h>
#endif

namespace m3snap {

#if defined(__linux__) && defined(__GLIBC__)

// The C library hands out memory from its heap, which it keeps when it is freed (the
// process sets it so at start). Pieces below its threshold for a mapping of their own are
// taken from the heap, marked for large pages, and freed again: the next allocations reuse
// that memory, untouched so far.
void prefer_large_pages(std::size_t bytes) {
    constexpr std::size_t piece = std::size_t{16} << 20;
    constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
    std::vector<void*> pieces;
    for (std::size_t taken = 0; taken < bytes; taken += piece) {
        void* p = std::malloc(piece);
        if (!p) break;
        pieces.push_back(p);
        const auto start =
            (reinterpret_cast<std::uintptr_t>(p) + large_page - 1) & ~(large_page - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(p) + piece) & ~(large_page - 1);
        if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
    for (void* p : pieces)
        std::free(p);
}

#else

void prefer_large_pages(std::size_t) {}

#endif

} // namespace m3snap

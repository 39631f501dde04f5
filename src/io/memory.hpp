// How the program asks the system for memory.
#pragma once

#include <cstddef>

namespace m3snap {

// Asks that the memory the C library gives out next, about `bytes` of it, be backed by the
// system's large pages (2 MB on a PC) where it has them: a run that builds hundreds of disk
// images in memory then takes a page fault for every 2 MB it fills, not for every 4K. Does
// nothing where the system or the C library offers no such thing.
void prefer_large_pages(std::size_t bytes);

} // namespace m3snap

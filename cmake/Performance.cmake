# How m3snap is linked for speed. A conversion is over in about a millisecond, so most of
# its cost is the start of the process: a static program has no shared libraries to map
# and no symbols to bind at start-up, and dropping the unreferenced sections of the
# static runtime halves the pages that it touches. It is not a position-independent
# executable: a static PIE relocates itself at every start and measured 2 to 11% slower
# start-ups (README, Install). AddressSanitizer needs the shared runtime, so a sanitizer
# build keeps the default linking.
if(NOT M3SNAP_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_link_options(m3snap PRIVATE -static -Wl,--gc-sections)
endif()

# How m3snap is linked for speed. A conversion is over in about a millisecond, so most of
# its cost is the start of the process: a static program has no shared libraries to map
# and no symbols to bind at start-up, and dropping the unreferenced sections of the
# static runtime halves the pages that it touches. On Linux it is a static
# position-independent executable, loaded at a random address like every Debian program:
# relocating itself costs about 24,000 instructions at start-up and no measurable time
# (README, Install). A Windows program is relocatable as it is. AddressSanitizer needs
# the shared runtime, so a sanitizer build keeps the default linking.
if(NOT M3SNAP_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  if(WIN32)
    target_link_options(m3snap PRIVATE -static -Wl,--gc-sections)
  else()
    target_compile_options(m3snap_core PUBLIC -fPIE)
    target_link_options(m3snap PRIVATE -static-pie -Wl,--gc-sections)
  endif()
endif()

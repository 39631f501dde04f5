# How m3snap is linked for speed. A conversion is over in about a millisecond, so most of
# its cost is the start of the process: a static program has no shared libraries to map
# and no symbols to bind at start-up, and dropping the unreferenced sections of the
# static runtime halves the pages that it touches. On Linux it is a static
# position-independent executable, loaded at a random address like every Debian program:
# relocating itself costs about 24,000 instructions at start-up and no measurable time
# (README, Install). Its segments are aligned to 64K, so that the kernel puts it at a
# 64K boundary: the pages of the file mapped around each page fault are then the same in
# every run, and its peak memory is constant (at a random 4K boundary it varied by 150 KB
# from run to run). A Windows program is relocatable as it is. AddressSanitizer needs the
# shared runtime, so a sanitizer build keeps the default linking.
if(NOT M3SNAP_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  if(WIN32)
    target_link_options(m3snap PRIVATE -static -Wl,--gc-sections)
  else()
    target_compile_options(m3snap_core PUBLIC -fPIE)
    target_link_options(m3snap PRIVATE -static-pie -Wl,--gc-sections -Wl,-z,max-page-size=0x10000)
  endif()
endif()

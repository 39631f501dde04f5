# Cross-compiles the Windows console program m3snap.exe with Debian's mingw-w64
# (package g++-mingw-w64-x86-64):
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DM3SNAP_TESTS=OFF
# The C and C++ runtimes (libgcc, libstdc++, winpthread) are linked in statically, so the
# .exe runs on its own, needing no DLL beyond those of Windows itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(m3snap_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${m3snap_mingw_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${m3snap_mingw_prefix}-g++)
set(CMAKE_RC_COMPILER ${m3snap_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${m3snap_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The test suite runs the Linux build; it is not cross-compiled.
set(M3SNAP_TESTS OFF CACHE BOOL "Build the test suite")

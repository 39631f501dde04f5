# -DM3SNAP_FUZZ=ON adds the libFuzzer targets of fuzz/. It goes with clang and the
# sanitizer build (-DM3SNAP_SANITIZE=ON), and adds coverage instrumentation to the
# converter's code so that the fuzzer sees which paths an input reaches. Comparisons are
# not traced: the converter compares every byte it moves, which would make each run three
# times slower, and the seed corpus already holds the formats' magic values.
option(M3SNAP_FUZZ "Build the libFuzzer targets in fuzz/ (clang, with M3SNAP_SANITIZE)" OFF)

if(M3SNAP_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT M3SNAP_SANITIZE)
    message(FATAL_ERROR "M3SNAP_FUZZ needs -DCMAKE_CXX_COMPILER=clang++ -DM3SNAP_SANITIZE=ON")
  endif()
  target_compile_options(m3snap_core PRIVATE -fsanitize=fuzzer-no-link -fno-sanitize-coverage=trace-cmp)
  add_subdirectory(fuzz)
endif()

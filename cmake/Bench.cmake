# Benchmarks (bench/): never part of the tests, built only when asked.
option(M3SNAP_BENCH "Build the benchmarks in bench/" OFF)
if(M3SNAP_BENCH)
  add_subdirectory(bench)
endif()

#include "run/process.hpp"

namespace m3snap {

// The C library of Windows keeps what is freed as it is.
void keep_freed_memory() {}

// A Windows program gets its standard handles from the system and has neither signal.
void prepare_process() {}

} // namespace m3snap

// Steps that do not depend on each other, run on a few threads.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace m3snap {

// Runs `step(0)` ... `step(n - 1)`, on up to `threads` threads where the system gives the
// program threads (on Windows one after the other), and returns what each step threw:
// empty for a step that ended as it should.
std::vector<std::exception_ptr> on_each(std::size_t n, const std::function<void(std::size_t)>& step,
                                        std::size_t threads = 8);

// The first of the exceptions of `thrown`, thrown again; nothing when there is none.
void rethrow_first(const std::vector<std::exception_ptr>& thrown);

} // namespace m3snap

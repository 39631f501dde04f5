// Steps that do not depend on each other, run on a few threads.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace m3snap {

// Runs `step(0)` ... `step(n - 1)`, on up to `threads` threads where the system gives the
// program threads (on Windows one after the other), and returns what each step threw:
// empty for a step that ended as it should.
std::vector<std::exception_ptr> on_each(std::size_t n, const std::function<void(std::size_t)>& step,
                                        std::size_t threads = 8);

// The same steps, run while the caller goes on: on threads of their own, interrupts held
// there (on Windows, and where the system gives no thread, at once, on this thread).
class steps_beside {
  public:
    steps_beside(std::size_t n, std::function<void(std::size_t)> step, std::size_t threads = 8);
    ~steps_beside();
    steps_beside(const steps_beside&) = delete;
    steps_beside& operator=(const steps_beside&) = delete;
    // Waits until every step has ended; what each threw, as on_each returns it.
    std::vector<std::exception_ptr> wait();

  private:
    struct running;
    std::unique_ptr<running> running_;
};

// The first of the exceptions of `thrown`, thrown again; nothing when there is none.
void rethrow_first(const std::vector<std::exception_ptr>& thrown);

} // namespace m3snap

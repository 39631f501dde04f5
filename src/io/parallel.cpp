/*
 * Hands out step numbers from a shared atomic counter and keeps each step's exception in its own
 * slot, so one failure does not stop the others. steps_beside runs the same loop through a
 * work_beside, whose destruction is the wait for the end.
 */
#include "io/parallel.hpp"

#include <atomic>
#include <optional>

#include "io/platform.hpp"

namespace m3snap {

std::vector<std::exception_ptr> on_each(std::size_t n, const std::function<void(std::size_t)>& step,
                                        std::size_t threads) {
    std::vector<std::exception_ptr> thrown(n);
    std::atomic<std::size_t> next{0};
    host::run_together(std::min(threads, n), [&] {
        // Each thread stops at its first number past the end: 3 steps on 2 threads leave next at
        // 5.
        for (std::size_t k; (k = next++) < n;) {
            try {
                step(k);
            } catch (...) {
                thrown[k] = std::current_exception();
            }
        }
    });
    return thrown;
}

struct steps_beside::running {
    running(std::function<void(std::size_t)> s, std::size_t n) : step(std::move(s)), thrown(n) {}
    std::function<void(std::size_t)> step;
    std::vector<std::exception_ptr> thrown;
    // Declared last, so destroyed first: it waits while step and thrown still exist.
    std::optional<host::work_beside> beside = std::nullopt;
};

steps_beside::steps_beside(std::size_t n, std::function<void(std::size_t)> step,
                           std::size_t threads)
    : running_(std::make_unique<running>(std::move(step), n)) {
    running* r = running_.get();
    // Captures the heap object, whose address stays put; the work may already run inside emplace.
    r->beside.emplace([r, n, threads] {
        try {
            r->thrown = on_each(n, r->step, threads);
        } catch (...) {
            // Out of memory for the steps themselves: none is taken to have ended well.
            for (std::exception_ptr& e : r->thrown)
                if (!e) e = std::current_exception();
        }
    });
}

steps_beside::~steps_beside() = default;

std::vector<std::exception_ptr> steps_beside::wait() {
    // A second call finds nothing to wait for and returns the same results.
    running_->beside.reset();
    return running_->thrown;
}

void rethrow_first(const std::vector<std::exception_ptr>& thrown) {
    // First by step number, not by time.
    for (const std::exception_ptr& e : thrown)
        if (e) std::rethrow_exception(e);
}

} // namespace m3snap

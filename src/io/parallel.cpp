#include "io/parallel.hpp"

#include <atomic>

#include "io/platform.hpp"

namespace m3snap {

std::vector<std::exception_ptr> on_each(std::size_t n, const std::function<void(std::size_t)>& step,
                                        std::size_t threads) {
    std::vector<std::exception_ptr> thrown(n);
    std::atomic<std::size_t> next{0};
    host::run_together(std::min(threads, n), [&] {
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

void rethrow_first(const std::vector<std::exception_ptr>& thrown) {
    for (const std::exception_ptr& e : thrown)
        if (e) std::rethrow_exception(e);
}

} // namespace m3snap

// Steps that do not depend on each other, run on a few threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <thread>
#endif

namespace m3snap {

// Runs `step(0)` ... `step(n - 1)`, on up to eight threads where the system gives the
// program threads (on Windows one after the other), and returns what each step threw:
// empty for a step that ended as it should.
template <class Step> std::vector<std::exception_ptr> on_each(std::size_t n, Step step) {
    std::vector<std::exception_ptr> thrown(n);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k; (k = next++) < n;) {
            try {
                step(k);
            } catch (...) {
                thrown[k] = std::current_exception();
            }
        }
    };
#if !defined(_WIN32)
    constexpr std::size_t most_threads = 8;
    const std::size_t threads_wanted =
        std::min({most_threads, n, std::max<std::size_t>(1, std::thread::hardware_concurrency())});
    std::vector<std::thread> threads;
    try {
        for (std::size_t t = 1; t < threads_wanted; ++t)
            threads.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had (a process limit): the ones there do the rest.
    }
    work();
    for (std::thread& t : threads)
        t.join();
#else
    work();
#endif
    return thrown;
}

// The first of the exceptions of `thrown`, thrown again; nothing when there is none.
inline void rethrow_first(const std::vector<std::exception_ptr>& thrown) {
    for (const std::exception_ptr& e : thrown)
        if (e) std::rethrow_exception(e);
}

} // namespace m3snap

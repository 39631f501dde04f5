// A turn at something a few threads change, held while a spin_turn lives: a spin lock,
// for the few steps of a change (a mutex is not in every Windows runtime), which a signal
// handler never takes.
#pragma once

#include <atomic>

namespace m3snap {

class spin_turn {
  public:
    explicit spin_turn(std::atomic_flag& flag) : flag_(flag) {
        while (flag_.test_and_set(std::memory_order_acquire))
            ;
    }
    ~spin_turn() { flag_.clear(std::memory_order_release); }
    spin_turn(const spin_turn&) = delete;
    spin_turn& operator=(const spin_turn&) = delete;

  private:
    std::atomic_flag& flag_;
};

} // namespace m3snap

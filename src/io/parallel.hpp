// Steps that do not depend on each other, run on a few threads.
#pragma once

#include <chrono>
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

// Steps done one after another, in the order given, on a thread of their own while the
// caller goes on, interrupts held there (on Windows, and where the system gives no thread,
// each at once, on this thread, as it is given). What goes waits for the steps to end.
class steps_in_turn {
  public:
    steps_in_turn();
    ~steps_in_turn();
    steps_in_turn(const steps_in_turn&) = delete;
    steps_in_turn& operator=(const steps_in_turn&) = delete;
    void add(std::function<void()> step);
    // Gives `step` to be done once no step has come for `after` since the last one ended
    // (at once where steps are done as they are given). Given again before it is done, the
    // new one takes its place; it is not done should the steps end first, and what goes
    // waits for it no more than wait() does.
    void when_idle(std::chrono::milliseconds after, std::function<void()> step);
    // Waits until every step given has ended, and throws again the first exception that a
    // step threw since the last wait (the steps after it are still done).
    void wait();
    // True when every step given has ended and no step when idle is being done: until the
    // next is given, as no step gives one, or the step when idle begins.
    bool done() const;

  private:
    struct queue; // of the system (platform_*.cpp)
    std::unique_ptr<queue> queue_;
};

// A turn at what a thread and the steps beside it change, taken by one thread at a time:
// a mutex (on Windows, where the steps beside are done on the thread that gives them,
// there is nothing to take).
class shared_turn {
  public:
    shared_turn();
    ~shared_turn();
    shared_turn(const shared_turn&) = delete;
    shared_turn& operator=(const shared_turn&) = delete;

    // Holds the turn while it lives.
    class held {
      public:
        explicit held(shared_turn& turn);
        ~held();
        held(const held&) = delete;
        held& operator=(const held&) = delete;

      private:
        shared_turn& turn_;
    };

  private:
    struct lock; // of the system (platform_*.cpp)
    std::unique_ptr<lock> lock_;
};

// The first of the exceptions of `thrown`, thrown again; nothing when there is none.
void rethrow_first(const std::vector<std::exception_ptr>& thrown);

} // namespace m3snap

// Steps run on threads: every step's outcome comes back, however often threads are asked
// for (the threads are kept and given the next work), a step runs with interrupts held
// exactly where its caller's are, or on a thread of its own, where they always are, a
// forked child has threads of its own, steps in turn keep their order, a step when idle
// comes after them, and an interrupt waits for a thread beside that holds interrupts.

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "io/cleanup.hpp"
#include "io/parallel.hpp"

namespace {

TEST(Parallel, EveryStepsOutcomeComesBackRoundAfterRound) {
    constexpr std::size_t steps = 16;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::size_t> squares(steps);
        m3snap::steps_beside beside(steps, [&](std::size_t k) {
            if (k == 5) throw std::runtime_error("step 5");
            squares[k] = k * k;
        });
        const std::vector<std::exception_ptr> thrown = beside.wait();
        ASSERT_EQ(thrown.size(), steps);
        for (std::size_t k = 0; k < steps; ++k) {
            EXPECT_EQ(thrown[k] != nullptr, k == 5) << k;
            if (k != 5) {
                EXPECT_EQ(squares[k], k * k) << k;
            }
        }
    }
}

bool interrupts_wait_here() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGINT) == 1;
}

// How many of `n` steps run together saw interrupts held.
std::size_t steps_seeing_interrupts_held(std::size_t n) {
    std::atomic<std::size_t> held{0};
    const std::vector<std::exception_ptr> thrown =
        m3snap::on_each(n, [&](std::size_t) { held += interrupts_wait_here(); });
    for (const std::exception_ptr& e : thrown)
        EXPECT_EQ(e, nullptr);
    return held;
}

TEST(Parallel, AStepHoldsInterruptsWhereItsCallerDoesAndBesideAlways) {
    ASSERT_FALSE(interrupts_wait_here());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Work beside leaves its threads, which held interrupts there, for the next work.
        std::atomic<std::size_t> held_beside{0};
        m3snap::steps_beside beside(8, [&](std::size_t) { held_beside += interrupts_wait_here(); });
        beside.wait();
        EXPECT_EQ(held_beside, 8u);
        EXPECT_EQ(steps_seeing_interrupts_held(8), 0u);
        {
            const m3snap::interrupts_held held;
            EXPECT_EQ(steps_seeing_interrupts_held(8), 8u);
        }
        EXPECT_FALSE(interrupts_wait_here());
    }
}

// A process forked after threads were kept has none of them: its steps run on threads of
// its own.
TEST(Parallel, AForkedChildRunsItsStepsOnThreadsOfItsOwn) {
    m3snap::steps_beside warm(8, [](std::size_t) {});
    warm.wait();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10); // a child waiting for a thread it does not have ends here
        std::atomic<std::size_t> ran{0};
        m3snap::steps_beside beside(8, [&](std::size_t) { ++ran; });
        beside.wait();
        _exit(ran == 8 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Steps in turn are done in the order given, beside the caller, and what one throws comes
// back at the next wait, the steps after it done all the same.
TEST(Parallel, StepsInTurnAreDoneInOrderAndTheirFailureComesBackAtTheWait) {
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        std::vector<int> done;
        m3snap::steps_in_turn steps;
        for (int k = 0; k < 20; ++k)
            steps.add([&done, k] {
                if (k == 7) throw std::runtime_error("step 7");
                done.push_back(k);
            });
        EXPECT_THROW(steps.wait(), std::runtime_error);
        steps.add([&done] { done.push_back(20); });
        steps.wait(); // the failure came back once
        std::vector<int> wanted;
        for (int k = 0; k <= 20; ++k)
            if (k != 7) wanted.push_back(k);
        EXPECT_EQ(done, wanted);
    }
}

// A step given to be done when the steps are idle comes once none came for as long, the
// last one given in place of those before; should the steps end first, it is not done.
TEST(Parallel, AStepWhenIdleComesAfterTheStepsGivenAndOnlyTheLast) {
    std::vector<int> done;
    std::atomic<bool> idle_done{false};
    {
        m3snap::steps_in_turn steps;
        steps.when_idle(std::chrono::milliseconds(20), [&done] { done.push_back(-1); });
        steps.when_idle(std::chrono::milliseconds(20), [&] {
            done.push_back(100);
            idle_done = true;
        });
        for (int k = 0; k < 5; ++k)
            steps.add([&done, k] { done.push_back(k); });
        steps.wait();
        for (int i = 0; i < 1000 && !idle_done; ++i)
            usleep(10'000);
        ASSERT_TRUE(idle_done);
    }
    EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4, 100}));
    std::atomic<bool> late{false};
    {
        m3snap::steps_in_turn steps;
        steps.when_idle(std::chrono::hours(1), [&] { late = true; });
    }
    EXPECT_FALSE(late);
}

// An interrupt that comes while a step beside holds interrupts waits until the step lets
// go of them: what the step does meanwhile is done, the step sees it waiting, and then the
// run ends by the signal.
TEST(Parallel, AnInterruptWaitsForAStepBesideThatHoldsThem) {
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);
        close(ready[0]);
        close(go[1]);
        m3snap::steps_in_turn steps;
        steps.add([&] {
            const m3snap::interrupts_held held;
            (void)!write(ready[1], "r", 1);
            char c;
            (void)!read(go[0], &c, 1);
            // Done, still holding them, and seeing the interrupt wait for them.
            (void)!write(ready[1], m3snap::interrupts_held::interrupt_waiting() ? "w" : "d", 1);
        });
        steps.wait();
        _exit(3); // the interrupt did not end the run
    }
    // Only the child writes what is ready: its end, closed, is the end of those lines.
    close(ready[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(child, SIGTERM);
    usleep(100'000);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "ended while a step held interrupts";
    (void)!write(go[1], "g", 1);
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'w');
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    close(ready[0]);
    close(go[1]);
}

} // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "scanner/fault_mutex.hpp"

namespace quorvane {
namespace {

TEST(FaultMutex, ExceptionWhileHeldLeavesMark) {
    FaultMutex m;
    { FaultGuard g(m); }
    EXPECT_FALSE(m.faulted());
    try {
        FaultGuard g(m);
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(m.faulted());
    FaultGuard again(m);  // still usable
}

TEST(FaultMutex, LockedStepMarksOnlyAFailedStep) {
    FaultMutex m;
    EXPECT_EQ(locked_step(m, [] { return 7; }), 7);
    EXPECT_FALSE(m.faulted());
    EXPECT_THROW(locked_step(m, []() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_TRUE(m.faulted());
    EXPECT_EQ(locked_step(m, [] { return 8; }), 8);  // released after the throw
}

TEST(FaultMutex, KeptWakeIsCalledOnceWhenTheLockIsLetGo) {
    FaultMutex m;
    int wakes = 0;
    bool faulted_when_woken = false;
    try {
        FaultGuard holder(m);
        EXPECT_FALSE(m.lock_or_wake([&] {
            ++wakes;
            faulted_when_woken = m.faulted();
        }));
        EXPECT_EQ(wakes, 0);
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(wakes, 1);
    // The mark is set before the waiting side is told, so it sees why the holder let go.
    EXPECT_TRUE(faulted_when_woken);
    ASSERT_TRUE(m.lock_or_wake([&] { ++wakes; }));  // free: taken at once, nothing kept
    m.unlock();
    { FaultGuard again(m); }
    EXPECT_EQ(wakes, 1);
}

// Threads that block and threads that wait to be woken share one counter under the lock.
TEST(FaultMutex, BlockingAndWokenLockersExcludeEachOther) {
    FaultMutex m;
    std::uint64_t counter = 0;  // guarded by m
    constexpr int kThreads = 6;
    constexpr int kRounds = 20000;
    std::atomic<int> lost{0};
    std::atomic<int> ready{0};
    auto worker = [&](bool woken) {
        // All start together, so that they meet at the lock.
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            if (!woken) {
                std::lock_guard<FaultMutex> hold(m);
                ++counter;
                continue;
            }
            for (;;) {
                auto wake = std::make_shared<std::promise<void>>();
                std::future<void> told = wake->get_future();
                if (m.lock_or_wake([wake] { wake->set_value(); })) break;
                if (told.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                    ++lost;
                    return;
                }
            }
            ++counter;
            m.unlock();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t % 2 == 0);
    for (auto& t : threads) t.join();
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(counter, std::uint64_t{kThreads} * kRounds);
}

}  // namespace
}  // namespace quorvane

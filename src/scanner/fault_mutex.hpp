// A mutex that remembers a region that ended by an exception while holding it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvane {

// A mutex with a fault mark: a region that ends by an exception while holding it leaves the mark,
// which is never cleared. The mutex keeps working.
//
// Besides blocking, a caller may ask to be told when the lock is let go (lock_or_wake), so that a
// task waiting for a lock held for long (a batch on a file system that stopped answering) holds no
// thread meanwhile. Taking and letting go of a free lock costs one atomic exchange each.
class FaultMutex {
public:
    FaultMutex() = default;
    FaultMutex(const FaultMutex&) = delete;
    FaultMutex& operator=(const FaultMutex&) = delete;
    ~FaultMutex() {
        // Nobody can hold a lock that is being destroyed; a wake left behind is called all the same.
        for (auto& wake : wakes_) wake();
    }

    void lock() {
        std::uint32_t free = 0;
        if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) lock_slow();
    }
    void unlock() {
        std::uint32_t held = kHeld;
        if (!state_.compare_exchange_strong(held, 0, std::memory_order_release, std::memory_order_relaxed)) unlock_slow();
    }
    // Takes the lock when it is free and answers true. Otherwise keeps `wake`, answers false, and
    // calls `wake` once, on the thread that next lets the lock go and outside every lock: it must
    // not throw, and should only hand the work on (the caller then tries again).
    bool lock_or_wake(std::function<void()> wake) {
        std::uint32_t free = 0;
        if (state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) return true;
        std::lock_guard<std::mutex> hold(waiting_);
        for (std::uint32_t s = state_.load(std::memory_order_relaxed);;) {
            if (!(s & kHeld)) {
                if (state_.compare_exchange_weak(s, s | kHeld, std::memory_order_acquire, std::memory_order_relaxed)) return true;
            } else if ((s & kWaiters) ||
                       state_.compare_exchange_weak(s, s | kWaiters, std::memory_order_relaxed, std::memory_order_relaxed)) {
                // Seen by the holder's unlock, which takes `waiting_` before it looks at the wakes.
                wakes_.push_back(std::move(wake));
                return false;
            }
        }
    }

    bool faulted() const { return faulted_.load(std::memory_order_acquire); }
    void mark_fault() { faulted_.store(true, std::memory_order_release); }

private:
    static constexpr std::uint32_t kHeld = 1;
    // Someone sleeps in lock() or a wake is kept: the unlock must take the slow path.
    static constexpr std::uint32_t kWaiters = 2;

    void lock_slow() {
        std::unique_lock<std::mutex> hold(waiting_);
        ++sleepers_;
        for (std::uint32_t s = state_.load(std::memory_order_relaxed);; s = state_.load(std::memory_order_relaxed)) {
            if (!(s & kHeld)) {
                if (state_.compare_exchange_weak(s, s | kHeld, std::memory_order_acquire, std::memory_order_relaxed)) break;
                continue;
            }
            if (!(s & kWaiters) &&
                !state_.compare_exchange_weak(s, s | kWaiters, std::memory_order_relaxed, std::memory_order_relaxed)) {
                continue;
            }
            // The holder's unlock takes `waiting_` before it lets go, so it finds this sleeper waiting.
            woken_.wait(hold);
        }
        --sleepers_;
        // kWaiters stays; the next unlock takes the slow path once and clears it when nobody is left.
    }

    void unlock_slow() {
        std::vector<std::function<void()>> wakes;
        {
            std::lock_guard<std::mutex> hold(waiting_);
            wakes.swap(wakes_);
            state_.store(sleepers_ != 0 ? kWaiters : 0, std::memory_order_release);
            if (sleepers_ != 0) woken_.notify_one();
        }
        for (auto& wake : wakes) wake();
    }

    std::atomic<std::uint32_t> state_{0};
    std::mutex waiting_;  // guards sleepers_ and wakes_
    std::condition_variable woken_;
    std::size_t sleepers_ = 0;
    std::vector<std::function<void()>> wakes_;
    std::atomic<bool> faulted_{false};
};

// Holds a FaultMutex for a scope; leaving the scope by an exception sets the fault mark.
class FaultGuard {
public:
    explicit FaultGuard(FaultMutex& m) : mutex_(&m), exceptions_(std::uncaught_exceptions()) { m.lock(); }
    // Takes over a lock the caller already holds.
    FaultGuard(FaultMutex& m, std::adopt_lock_t) : mutex_(&m), exceptions_(std::uncaught_exceptions()) {}
    ~FaultGuard() {
        if (!mutex_) return;
        if (std::uncaught_exceptions() > exceptions_) mutex_->mark_fault();
        mutex_->unlock();
    }
    FaultGuard(const FaultGuard&) = delete;
    FaultGuard& operator=(const FaultGuard&) = delete;
    // Lets go early (the scope then no longer owns the lock).
    void unlock() {
        if (std::uncaught_exceptions() > exceptions_) mutex_->mark_fault();
        mutex_->unlock();
        mutex_ = nullptr;
    }

private:
    FaultMutex* mutex_;
    int exceptions_;
};

// Runs `step` holding the mutex, with the same fault mark as FaultGuard. For the walk's step per
// entry: it costs nothing on the way through, where a guard must count uncaught exceptions twice.
template <class Step>
decltype(auto) locked_step(FaultMutex& m, Step&& step) {
    std::lock_guard<FaultMutex> hold(m);
    try {
        return step();
    } catch (...) {
        m.mark_fault();
        throw;
    }
}

}  // namespace quorvane

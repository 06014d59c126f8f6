// A mutex that remembers a region that ended by an exception while holding it.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace quorvane {

// A mutex with a fault mark: a region that ends by an exception while holding it leaves the mark,
// which is never cleared. The mutex keeps working.
class FaultMutex {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool faulted() const { return faulted_.load(std::memory_order_acquire); }
    void mark_fault() { faulted_.store(true, std::memory_order_release); }

private:
    std::mutex mutex_;
    std::atomic<bool> faulted_{false};
};

// Holds a FaultMutex for a scope; leaving the scope by an exception sets the fault mark.
class FaultGuard {
public:
    explicit FaultGuard(FaultMutex& m) : mutex_(&m), exceptions_(std::uncaught_exceptions()) { m.lock(); }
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

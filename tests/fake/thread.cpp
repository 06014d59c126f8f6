/*
 * Starts real std::threads for start_thread, logging every request and refusing all of them while
 * a RefuseThreads guard lives. The guard, the log and start_thread share one mutex-guarded static
 * record, and the lock is released before any thread starts.
 */
#include <mutex>
#include <system_error>
#include <thread>

#include "fake/fake_thread.hpp"

namespace quorvane {

namespace {

struct Threads {
    std::mutex mutex;
    std::optional<std::uint32_t> refusal;
    std::vector<fake::ThreadRequest> requests;
};

Threads& threads() {
    static Threads t;
    return t;
}

}  // namespace

namespace fake {

RefuseThreads::RefuseThreads(std::uint32_t error) {
    const std::lock_guard lock(threads().mutex);
    threads().refusal = error;
}

RefuseThreads::~RefuseThreads() {
    const std::lock_guard lock(threads().mutex);
    threads().refusal.reset();
}

std::vector<ThreadRequest> thread_requests() {
    const std::lock_guard lock(threads().mutex);
    return threads().requests;
}

}  // namespace fake

std::optional<SystemError> start_thread(std::size_t stack_bytes, ThreadEnd end, std::function<void()> body,
                                        std::string_view name) {
    {
        const std::lock_guard lock(threads().mutex);
        // Recorded before the refusal check, so refused requests show in thread_requests too.
        threads().requests.push_back({stack_bytes, end, std::string(name)});
        if (threads().refusal) return SystemError{*threads().refusal};
    }
    std::thread thread;
    try {
        // stack_bytes is only recorded; the thread gets the library's default stack, and an
        // exception escaping body calls std::terminate.
        thread = std::thread([body = std::move(body)]() noexcept { body(); });
    } catch (const std::system_error&) {
        return SystemError{fake::kErrorNotEnoughMemory};
    }
    if (end == ThreadEnd::joined) {
        // Joined threads run to their end here, so start_thread returns only after body finishes.
        thread.join();
    } else {
        thread.detach();
    }
    return std::nullopt;
}

// Fake threads are the test's own: their priority stays the system's.
void lower_this_thread_priority() {}

}  // namespace quorvane

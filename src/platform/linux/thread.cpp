#include "platform/thread.hpp"

#include <pthread.h>

#include <memory>
#include <string>

namespace quorvane {

namespace {

struct ThreadStart {
    std::function<void()> body;
    std::string name;
};

void* thread_entry(void* arg) noexcept {
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.c_str());
    start->body();
    return nullptr;
}

}  // namespace

std::optional<SystemError> start_thread(std::size_t stack_bytes, ThreadEnd end, std::function<void()> body,
                                        std::string_view name) {
    pthread_attr_t attr;
    if (const int rc = pthread_attr_init(&attr); rc != 0) return SystemError{static_cast<std::uint32_t>(rc)};
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0 && end == ThreadEnd::detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (rc == 0) {
        auto* start = new ThreadStart{std::move(body), std::string(name)};  // the thread's own from here
        rc = pthread_create(&thread, &attr, thread_entry, start);
        if (rc != 0) delete start;  // never started: the body goes unrun
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) return SystemError{static_cast<std::uint32_t>(rc)};
    if (end == ThreadEnd::joined) pthread_join(thread, nullptr);
    return std::nullopt;
}

}  // namespace quorvane

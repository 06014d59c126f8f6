#include "platform/thread.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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

void lower_this_thread_priority() {
    // Linux keeps a nice value per thread: given the thread's own id, setpriority leaves the
    // rest of the process as it is. Raising it needs no right; a refusal leaves it unchanged.
    constexpr int kGiveWay = 10;
    const auto self = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0 && now < kGiveWay) (void)::setpriority(PRIO_PROCESS, self, kGiveWay);
}

}  // namespace quorvane

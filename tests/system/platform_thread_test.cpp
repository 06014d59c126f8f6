// The Linux layer's threads: stack size, name, joined or detached, and a refused start.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <string>

#include "platform/thread.hpp"

namespace quorvane {
namespace {

// What a thread learns about itself; the defaults (stack 0, detach state -1) stay when the
// attributes can't be read, so the checks on them fail.
struct Seen {
    std::size_t stack = 0;
    int detach_state = -1;
    std::string name;
};

// Must run on the thread being examined, since it reads the attributes and name of pthread_self().
Seen look_at_this_thread() {
    Seen seen;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &seen.stack);
        pthread_attr_getdetachstate(&attr, &seen.detach_state);
        pthread_attr_destroy(&attr);
    }
    // Linux thread names hold at most 15 characters plus the terminating null, so 16 bytes fit any
    // name.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.name = name;
    return seen;
}

// 3 MiB, three shifted left by 20 bits.
constexpr std::size_t kStack = std::size_t{3} << 20;

TEST(PlatformThread, JoinedRunsTheBodyBeforeReturning) {
    Seen seen;
    const auto failed = start_thread(kStack, ThreadEnd::joined, [&seen] { seen = look_at_this_thread(); }, "quorvane-test");
    ASSERT_FALSE(failed);
    EXPECT_GE(seen.stack, kStack);
    // The stack may be rounded up, but by less than 1 MiB.
    EXPECT_LT(seen.stack, kStack + (std::size_t{1} << 20));
    EXPECT_EQ(seen.detach_state, PTHREAD_CREATE_JOINABLE);
    EXPECT_EQ(seen.name, "quorvane-test");
}

TEST(PlatformThread, DetachedRunsOnItsOwn) {
    std::promise<Seen> seen;
    auto result = seen.get_future();
    const auto failed = start_thread(kStack, ThreadEnd::detached, [&seen] { seen.set_value(look_at_this_thread()); });
    ASSERT_FALSE(failed);
    // Bounds the wait so a body that never runs fails the test instead of hanging it.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const Seen s = result.get();
    EXPECT_GE(s.stack, kStack);
    EXPECT_EQ(s.detach_state, PTHREAD_CREATE_DETACHED);
}

TEST(PlatformThread, RefusedStartReportsAndDropsTheBody) {
    for (ThreadEnd end : {ThreadEnd::joined, ThreadEnd::detached}) {
        auto token = std::make_shared<int>(0);
        std::atomic<bool> ran{false};
        // A stack of half the address range cannot be allocated, so the start is refused.
        const auto failed = start_thread(std::numeric_limits<std::size_t>::max() / 2, end, [token, &ran] { ran = true; });
        ASSERT_TRUE(failed);
        EXPECT_NE(failed->code, 0u);
        // A count of one means the copy of the lambda holding token was destroyed rather than
        // kept.
        EXPECT_EQ(token.use_count(), 1);
        EXPECT_FALSE(ran.load());
    }
}

int priority_of(long thread) {
    // getpriority can legitimately return -1, so only errno tells a failure apart.
    errno = 0;
    // On Linux, PRIO_PROCESS with a thread id reads that one thread's nice value.
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    EXPECT_EQ(errno, 0);
    return nice;
}

// Read-ahead's helpers give way to the walk: the walk's own priority, and the process's, stay.
TEST(PlatformThread, LowerPriorityIsTheCallingThreadsAlone) {
    const long self = ::syscall(SYS_gettid);
    const int before = priority_of(self);
    int lowered = before;
    int again = before;
    const auto failed = start_thread(kStack, ThreadEnd::joined, [&] {
        const long helper = ::syscall(SYS_gettid);
        lower_this_thread_priority();
        lowered = priority_of(helper);
        lower_this_thread_priority();  // already lowered: stays
        again = priority_of(helper);
    });
    ASSERT_FALSE(failed);
    EXPECT_GT(lowered, before);
    EXPECT_EQ(again, lowered);
    // The caller's nice value is unchanged, so only the helper thread was lowered.
    EXPECT_EQ(priority_of(self), before);
}

}  // namespace
}  // namespace quorvane

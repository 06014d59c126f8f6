// Preloaded into the program by the end-to-end flows that must see a scan in progress: every
// directory read under QUORVANE_SLOW_LISTING_UNDER waits QUORVANE_SLOW_LISTING_US microseconds
// first, so the walk outlasts several status polls however fast the machine is.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Getdents = ssize_t (*)(int, void*, size_t);

struct Slowdown {
    Getdents real = reinterpret_cast<Getdents>(::dlsym(RTLD_NEXT, "getdents64"));
    const char* under = std::getenv("QUORVANE_SLOW_LISTING_UNDER");
    useconds_t wait_us = 0;

    Slowdown() {
        if (const char* us = std::getenv("QUORVANE_SLOW_LISTING_US")) wait_us = static_cast<useconds_t>(std::atol(us));
        if (under && *under == '\0') under = nullptr;
    }

    bool applies_to(int fd) const {
        if (!under || wait_us == 0) return false;
        // The calling thread's own table: a walk may read with descriptors private to its thread.
        char link[40];
        std::snprintf(link, sizeof link, "/proc/thread-self/fd/%d", fd);
        char target[4096];
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n <= 0) return false;
        const size_t len = std::strlen(under);
        // The folder itself or one below it, not a sibling that shares the prefix.
        return static_cast<size_t>(n) >= len && std::memcmp(target, under, len) == 0 &&
               (static_cast<size_t>(n) == len || target[len] == '/');
    }
};

const Slowdown& slowdown() {
    static const Slowdown s;
    return s;
}

}  // namespace

extern "C" ssize_t getdents64(int fd, void* buffer, size_t size) {
    const Slowdown& s = slowdown();
    if (s.applies_to(fd)) ::usleep(s.wait_us);
    return s.real(fd, buffer, size);
}

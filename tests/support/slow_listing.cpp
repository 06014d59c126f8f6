// Preloaded into the program by the end-to-end flows that must see a scan in progress: every
// directory read under QUORVANE_SLOW_LISTING_UNDER waits QUORVANE_SLOW_LISTING_US microseconds
// first, so the walk outlasts several status polls however fast the machine is. With
// QUORVANE_SLOW_METADATA_US, every metadata query of an entry there (statx relative to a folder
// under it) waits that long too, as on a slow or network file system. While the file that
// QUORVANE_SLOW_LISTING_GATE names exists, reading a folder below the slowed one (not that folder
// itself), or measuring an entry of one, waits for it to go: a test can hold every listing but the
// first where it wants it.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Getdents = ssize_t (*)(int, void*, size_t);
using Statx = int (*)(int, const char*, int, unsigned, struct statx*);

struct Slowdown {
    Getdents real = reinterpret_cast<Getdents>(::dlsym(RTLD_NEXT, "getdents64"));
    Statx real_statx = reinterpret_cast<Statx>(::dlsym(RTLD_NEXT, "statx"));
    const char* under = std::getenv("QUORVANE_SLOW_LISTING_UNDER");
    const char* gate = std::getenv("QUORVANE_SLOW_LISTING_GATE");
    useconds_t wait_us = 0;
    useconds_t metadata_us = 0;

    Slowdown() {
        if (const char* us = std::getenv("QUORVANE_SLOW_LISTING_US")) wait_us = static_cast<useconds_t>(std::atol(us));
        if (const char* us = std::getenv("QUORVANE_SLOW_METADATA_US")) metadata_us = static_cast<useconds_t>(std::atol(us));
        if (under && *under == '\0') under = nullptr;
    }

    bool under_folder(const char* target, size_t n) const {
        const size_t len = std::strlen(under);
        // The folder itself or one below it, not a sibling that shares the prefix.
        return n >= len && std::memcmp(target, under, len) == 0 && (n == len || target[len] == '/');
    }

    // The folder an open descriptor reads, by the calling thread's own table (a walk may read with
    // descriptors private to its thread); 0 when it cannot be told.
    size_t target_of(int fd, char (&target)[4096]) const {
        char link[40];
        std::snprintf(link, sizeof link, "/proc/thread-self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }

    bool below_under(int fd) const {
        char target[4096];
        const size_t n = under ? target_of(fd, target) : 0;
        return n > std::strlen(under) && under_folder(target, n);
    }

    void wait_at_gate(int fd) const {
        if (!gate || !*gate || !below_under(fd)) return;
        while (::access(gate, F_OK) == 0) ::usleep(1000);
    }

    bool applies_to(int fd) const {
        if (!under) return false;
        char target[4096];
        const size_t n = target_of(fd, target);
        return n > 0 && under_folder(target, n);
    }
};

const Slowdown& slowdown() {
    static const Slowdown s;
    return s;
}

}  // namespace

extern "C" ssize_t getdents64(int fd, void* buffer, size_t size) {
    const Slowdown& s = slowdown();
    if (s.wait_us != 0 && s.applies_to(fd)) ::usleep(s.wait_us);
    s.wait_at_gate(fd);
    return s.real(fd, buffer, size);
}

extern "C" int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* out) {
    const Slowdown& s = slowdown();
    // Entries named relative to a folder of the tree (as the walk asks), not the folder itself.
    if (dirfd != AT_FDCWD && *path && *path != '/') {
        if (s.metadata_us != 0 && s.applies_to(dirfd)) ::usleep(s.metadata_us);
        // Read-ahead's helpers list with raw system calls, past the gate, but measure what they
        // listed here: they too wait, and cannot read a folder ahead before the test has changed it.
        s.wait_at_gate(dirfd);
    }
    return s.real_statx(dirfd, path, flags, mask, out);
}
